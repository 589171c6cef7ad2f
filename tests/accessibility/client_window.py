#!/usr/bin/python3
"""The configuration client's window as a screen reader finds it on the accessibility bus: the
tabs, the frame bar's titles, each frame bar page opened by pressing its title, the service and
stress buttons, every control named.

The program runs as root (as a user it would ask for elevation instead), beside a settings file
of its own, with its service control on a private system bus served by the stand-in systemd.
Runs inside tests/fixtures/desktop-session.sh:  client_window.py PROGRAM STANDIN_SYSTEMD
Exits 77 (skipped) when not run as root."""

import os
import shutil
import subprocess
import sys
import tempfile

import pyatspi

import atspi_tree as t

BUS_CONFIG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures",
                          "private-system-bus.conf")

UNIT = """[Unit]
Description=Vigilon

[Service]
ExecStart=/bin/true

[Install]
WantedBy=multi-user.target
"""

FRAME_BAR_TITLES = ["Behaviour", "Service start", "Memory overflow", "Remote control"]


def first_line(process, what):
    line = process.stdout.readline().strip()
    if not line:
        raise RuntimeError(f"{what} did not start")
    return line


def main():
    if os.geteuid() != 0:
        print("skipped: the window needs root rights (it asks for elevation otherwise)")
        return 77
    program, standin = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="a11y-client-")
    helpers = []
    try:
        # The program reads the settings file beside itself.
        shutil.copy(program, os.path.join(folder, "VigilonClient"))
        settings = os.path.join(folder, "HarrowfieldVigilon.ini")
        with open(settings, "w", encoding="utf-8") as f:
            f.write("[Remote]\nEnabled=False\n")
        os.chmod(settings, 0o600)
        os.mkdir(os.path.join(folder, "units"))
        with open(os.path.join(folder, "units", "Vigilon.service"), "w", encoding="utf-8") as f:
            f.write(UNIT)
        with open(os.path.join(folder, "bus.conf"), "w", encoding="utf-8") as f:
            with open(BUS_CONFIG, encoding="utf-8") as shared:
                f.write(shared.read().replace("@BUS_PATH@", os.path.join(folder, "system-bus")))

        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(folder, "bus.conf"),
                                "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               text=True)
        helpers.append(bus)
        address = first_line(bus, "the system bus")
        manager = subprocess.Popen([standin, "--unit-dir", os.path.join(folder, "units")],
                                   stdout=subprocess.PIPE, text=True,
                                   env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address))
        helpers.append(manager)
        first_line(manager, "the stand-in systemd")

        process = subprocess.Popen(
            [os.path.join(folder, "VigilonClient")], cwd=folder,
            env=dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address, **t.ACCESSIBLE_ENV))
        helpers.append(process)
        check_window(process)
    finally:
        for helper in reversed(helpers):
            helper.terminate()
            t.end(helper, 30)
        shutil.rmtree(folder, ignore_errors=True)
    return t.finish()


def check_window(process):
    app = t.application_of(process)
    if app is None:
        return

    def named_window():
        return [app.getChildAtIndex(i) for i in range(app.childCount)
                if app.getChildAtIndex(i).name == "Harrowfield Vigilon"]
    windows = t.wait_for(named_window, what="the main window")
    if not windows:
        return
    window = windows[0]

    tabs = [tab.name for tab in t.find_all(window, pyatspi.ROLE_PAGE_TAB)]
    t.check(tabs == ["Settings", "Stress test"], f"tabs: {tabs}")

    def showing_named(role):
        return [n.name for n in t.find_all(window, role, only_showing=True)]

    # The frame bar's titles are checkable: the open item's title is checked.
    titles = [n for n in t.find_all(window, pyatspi.ROLE_CHECK_BOX) if n.name in FRAME_BAR_TITLES]
    t.check([n.name for n in titles] == FRAME_BAR_TITLES,
            f"frame bar titles: {showing_named(pyatspi.ROLE_CHECK_BOX)}")
    buttons = showing_named(pyatspi.ROLE_PUSH_BUTTON)
    t.check(buttons == ["Save only", "Save and restart service", "Start service",
                        "Restart service"], f"settings buttons: {buttons}")

    # Each title, toggled over the bus, opens its page (the one open before closes); every
    # control on it has a name.
    for title in titles:
        if not title.getState().contains(pyatspi.STATE_CHECKED):
            t.do_action(title, "Toggle")
        opened = t.wait_for(lambda: title.getState().contains(pyatspi.STATE_CHECKED) and [
            other for other in titles if other.getState().contains(pyatspi.STATE_CHECKED)] == [
            title], what=f"the page of {title.name}")
        if opened:
            page = t.wait_for(lambda: page_after(window, title), what=f"{title.name}'s page")
            t.check(page is not None and any(
                n.getRole() in t.CONTROL_ROLES for n in t.walk(page)),
                f"{title.name}: its page shows no control")
            unnamed = t.unnamed_controls(window)
            t.check(not unnamed, f"{title.name}: controls without a name: " + "; ".join(unnamed))

    stress = [tab for tab in t.find_all(window, pyatspi.ROLE_PAGE_TAB) if tab.name == "Stress test"]
    if stress:
        t.do_action(stress[0], "Press")
        t.wait_for(lambda: "Consume memory" in showing_named(pyatspi.ROLE_PUSH_BUTTON),
                   what="the stress test page")
        t.check(showing_named(pyatspi.ROLE_PUSH_BUTTON) ==
                ["Consume memory", "Release memory", "Consume processor", "Release processor"],
                f"stress buttons: {showing_named(pyatspi.ROLE_PUSH_BUTTON)}")
    unnamed = t.unnamed_controls(window)
    t.check(not unnamed, "controls without a name: " + "; ".join(unnamed))


def page_after(window, title):
    """The showing page under an item's title: the title's next sibling, once it has content."""
    parent = title.parent
    index = title.getIndexInParent()
    holder = parent.getChildAtIndex(index + 1) if index + 1 < parent.childCount else None
    if holder is None or not t.showing(holder) or holder.childCount == 0:
        return None
    return holder


def actions_of(node):
    actions = node.queryAction()
    return [actions.getName(i) for i in range(actions.nActions)]


if __name__ == "__main__":
    sys.exit(main())

"""What a screen reader finds of a running program on the accessibility bus (AT-SPI), and the
small checks the window tests share. Runs inside tests/fixtures/desktop-session.sh."""

import os
import subprocess
import sys
import time

import pyatspi

# Controls a user acts on: each one must be read by a name.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_LINK,
}

# The environment that makes a Qt program speak on the accessibility bus from its start.
ACCESSIBLE_ENV = {"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                  "QT_QPA_PLATFORM": "xcb"}

failures = []


def check(condition, message):
    """Records a failed expectation; the run goes on to report every one."""
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)
    return condition


def finish():
    """Exit status of the check: 0 when every expectation held."""
    if failures:
        print(f"{len(failures)} expectation(s) failed", file=sys.stderr)
        return 1
    print("all expectations held")
    return 0


def wait_for(condition, timeout=60.0, what="condition"):
    """Polls until the condition returns a true value (returned); None after the time-out."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # the tree changes while it is read
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            check(False, f"timed out waiting for {what}")
            return None
        time.sleep(0.2)


def start(program, arguments, env=None):
    environment = dict(os.environ)
    environment.update(ACCESSIBLE_ENV)
    environment.update(env or {})
    return subprocess.Popen([program] + arguments, env=environment)


def application_of(process):
    """The process's application on the accessibility bus, once it is there."""
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.get_process_id() == process.pid:
                return app
        return None
    return wait_for(find, what=f"process {process.pid} on the accessibility bus")


def walk(node, depth=0, limit=40):
    """Every accessible under node (itself first), depth first."""
    if node is None or depth > limit:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1, limit)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find_all(root, role, name=None, only_showing=False):
    return [n for n in walk(root) if n.getRole() == role and (name is None or n.name == name)
            and (not only_showing or showing(n))]


def unnamed_controls(root):
    """Controls without a name to read, described by role and path."""
    unnamed = []
    for node in walk(root):
        if node.getRole() in CONTROL_ROLES and not node.name.strip():
            path = []
            parent = node
            while parent is not None and parent.getRole() != pyatspi.ROLE_APPLICATION:
                path.append(f"{parent.getRoleName()} '{parent.name}'")
                parent = parent.parent
            unnamed.append(" < ".join(path))
    return unnamed


def table_rows(table):
    """The rows of a table as a screen reader reads them, cell by cell."""
    grid = table.queryTable()
    return [[grid.getAccessibleAt(r, c).name for c in range(grid.nColumns)]
            for r in range(grid.nRows)]


def column_headers(table):
    grid = table.queryTable()
    return [grid.getColumnHeader(c).name if grid.getColumnHeader(c) else ""
            for c in range(grid.nColumns)]


def do_action(node, action_name):
    """Runs the control's action of that name (press, click, toggle...)."""
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action_name:
            return actions.doAction(i)
    check(False, f"{node.getRoleName()} '{node.name}' has no action {action_name}: "
          f"{[actions.getName(i) for i in range(actions.nActions)]}")
    return False


def end(process, timeout=60):
    """Waits for the program's end; kills it after the time-out. Its exit status, or None."""
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None

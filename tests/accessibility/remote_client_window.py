#!/usr/bin/python3
"""The monitor's window as a screen reader finds it on the accessibility bus: every control by
its visible text (menus, buttons, link labels, tabs, the hide-to-tray button by its name), the
status table's rows as cells with the rows' texts, and File, Exit run through the bus.

Runs inside tests/fixtures/desktop-session.sh:  remote_client_window.py PROGRAM"""

import http.server
import os
import sys
import tempfile
import threading

import pyatspi

import atspi_tree as t

REPORT = (b"<Report><CurrentTime>12:00:00</CurrentTime><Memory><PhysicalFree>512</PhysicalFree>"
          b"<TotalFree>2048</TotalFree></Memory></Report>")


class Answers(http.server.BaseHTTPRequestHandler):
    """A service's report under /<name>/Report, and a page with "Alpha" in it under /page."""

    def do_GET(self):
        if self.path.endswith("/Report"):
            body, kind = REPORT, "text/xml"
        elif self.path == "/page":
            body, kind = b"<html><body><p>Alpha</p></body></html>", "text/html"
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


def write_settings(path, server_url, site_url):
    with open(path, "w", encoding="utf-8") as f:
        f.write("<Options><Servers><ItemA><Active>True</Active>"
                f"<URL>{server_url}</URL><CheckIntervalMinutes>10</CheckIntervalMinutes>"
                "<Username></Username><Password></Password></ItemA></Servers>"
                "<Sites><ItemB><Active>True</Active>"
                f"<URL>{site_url}</URL><CheckIntervalMinutes>10</CheckIntervalMinutes>"
                "<CodeToCheck>Alpha</CodeToCheck><Username></Username><Password></Password>"
                "</ItemB></Sites></Options>")


def main():
    program = sys.argv[1]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    server_url, site_url = base + "/a", base + "/page"

    folder = tempfile.mkdtemp(prefix="a11y-remote-")
    settings = os.path.join(folder, "Settings.xml")
    write_settings(settings, server_url, site_url)
    process = t.start(program, ["--settings", settings])
    app = t.application_of(process)
    if app is None:
        process.kill()
        return t.finish()

    frame = t.wait_for(lambda: t.find_all(app, pyatspi.ROLE_FRAME,
                                          "Harrowfield Vigilon Remote Client"),
                       what="the main window")
    if not frame:
        process.kill()
        return t.finish()
    window = frame[0]

    # The status table reads its two rows as cells with the rows' texts, once both are checked.
    tables = t.wait_for(lambda: t.find_all(window, pyatspi.ROLE_TABLE, only_showing=True),
                        what="the status table")
    if not tables:
        process.kill()
        return t.finish()
    table = tables[0]
    expected_rows = [["Server", server_url,
                      "12:00:00: Physical free: 512 MB, Total free: 2048 MB."],
                     ["Site", site_url, "Code found"]]
    t.wait_for(lambda: [r[:3] for r in t.table_rows(table)] == expected_rows,
               what="both rows checked")
    t.check([r[:3] for r in t.table_rows(table)] == expected_rows,
            f"status rows: {t.table_rows(table)}")
    t.check(t.column_headers(table) == ["Type", "Link", "Status", "Last check time",
                                        "Last success", "Next check time", "Downtime"],
            f"status columns: {t.column_headers(table)}")

    # The menus and their items by their captions (a mnemonic's "&" is not read).
    bars = t.find_all(window, pyatspi.ROLE_MENU_BAR)
    menus = {}
    for menu in (bars[0] if len(bars) == 1 else []):
        menus[menu.name] = [i.name for i in t.walk(menu) if i is not menu and i.getRole() in (
            pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)]
    t.check(menus == {"File": ["Hide to tray", "Exit"],
                      "Settings": ["Import", "Export", "Use desktop notifications"]},
            f"menus: {menus}")

    def showing_buttons():
        return sorted(b.name for b in t.find_all(window, pyatspi.ROLE_PUSH_BUTTON,
                                                 only_showing=True))

    # The status page's buttons, and the icon-only hide-to-tray button by its accessible name.
    t.check(showing_buttons() == sorted(["Connect", "Disconnect", "Refresh now", "Reboot",
                                         "Hide to tray"]),
            f"status page buttons: {showing_buttons()}")

    tab_lists = t.find_all(window, pyatspi.ROLE_PAGE_TAB_LIST)
    tabs = [tab for lst in tab_lists for tab in t.find_all(lst, pyatspi.ROLE_PAGE_TAB)]
    t.check([tab.name for tab in tabs] == ["Current status", "Servers", "Sites"],
            f"tabs: {[tab.name for tab in tabs]}")

    # Each list page, chosen by its tab as a screen reader user does, shows its link labels and
    # its list's row.
    port = server.server_address[1]
    for tab, text in ((tabs[1:2], f"127.0.0.1:{port}"), (tabs[2:3], site_url)):
        if not tab:
            continue
        t.do_action(tab[0], "Press")
        if not t.wait_for(lambda: "Add" in showing_buttons(), what=f"the {tab[0].name} page"):
            continue
        t.check(showing_buttons() == sorted(["Add", "Edit", "Delete", "Hide to tray"]),
                f"{tab[0].name} page buttons: {showing_buttons()}")
        lists = t.find_all(window, pyatspi.ROLE_TABLE, only_showing=True)
        rows = t.table_rows(lists[0]) if len(lists) == 1 else []
        t.check(len(rows) == 1 and any(text in cell for cell in rows[0]),
                f"{tab[0].name} list rows: {rows}, looked for {text}")

    unnamed = t.unnamed_controls(window)
    t.check(not unnamed, "controls without a name: " + "; ".join(unnamed))

    # File, Exit through the bus ends the program as the menu does.
    exits = [i for i in t.find_all(window, pyatspi.ROLE_MENU_ITEM, "Exit")]
    if t.check(len(exits) == 1, "one Exit item"):
        t.do_action(exits[0], "Press")  # the usual action name
    status = t.end(process)
    t.check(status == 0, f"the program ended with {status} after File, Exit")
    server.shutdown()
    return t.finish()


if __name__ == "__main__":
    sys.exit(main())

"""The tray icon and its menu, quitting, and what closing the main window does."""

from harness import (WATCHER, ShellTestCase, bus_call, main, name_has_owner, run, wait_for,
                     web_processes_of_this_bus)
from gi.repository import GLib  # after harness, which quiets python3-gi's import warning

ITEM_IFACE = "org.kde.StatusNotifierItem"


class TrayTest(ShellTestCase):
    def start_watcher(self):
        self.watcher = self.start_tray_watcher()

    def stop_watcher(self):
        self.watcher.terminate()
        self.watcher.wait(10)
        wait_for(lambda: not name_has_owner(WATCHER[0]), 10, what="the watcher gone")

    def registered_item(self):
        def items():
            value = bus_call(WATCHER[0], WATCHER[1], "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (WATCHER[2], "RegisteredStatusNotifierItems")))
            return value[0]
        entry = wait_for(items, 30, what="the tray item registered")[0]
        bus, _, path = entry.partition("/")
        return bus, "/" + path

    def item_properties(self, item):
        return bus_call(item[0], item[1], "org.freedesktop.DBus.Properties", "GetAll",
                        GLib.Variant("(s)", (ITEM_IFACE,)))[0]

    def menu(self, item):
        path = self.item_properties(item)["Menu"]
        layout = bus_call(item[0], path, "com.canonical.dbusmenu", "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])))[1]
        entries = []
        for child in layout[2]:
            ident, props, _ = child
            entries.append((ident, props.get("type", "standard"), props.get("label")))
        return path, entries

    def click_menu(self, item, label):
        path, entries = self.menu(item)
        ident = next(i for i, _, l in entries if l == label)
        bus_call(item[0], path, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)))

    def test_item_menu_and_quit(self):
        self.start_watcher()
        shell = self.start_shell(LANGUAGE="en")
        self.wait_for_report("load")
        item = self.registered_item()
        props = self.item_properties(item)
        self.assertEqual(props["Title"], "Corvenda")
        self.assertEqual(props["Status"], "Active")
        self.assertEqual(props["ToolTip"][2], "Corvenda")
        (width, height, pixels), = props["IconPixmap"]
        self.assertEqual((width, height, len(pixels)), (256, 256, 256 * 256 * 4))
        self.assertFalse(props["ItemIsMenu"], "a left click does not open the menu")
        _, entries = self.menu(item)
        self.assertEqual([(kind, label) for _, kind, label in entries],
                         [("standard", "Open Corvenda"), ("standard", "Check for Updates…"),
                          ("separator", None), ("standard", "Exit")])

        self.assertTrue(web_processes_of_this_bus(), "the page runs in a web process")
        self.click_menu(item, "Exit")
        self.assertEqual(shell.wait(30), 0)
        wait_for(lambda: not web_processes_of_this_bus(), 10,
                 what="no web process outliving the shell")

    def test_menu_in_german(self):
        self.start_watcher()
        self.start_shell(LANGUAGE="de")
        _, entries = self.menu(self.registered_item())
        self.assertEqual([label for _, _, label in entries],
                         ["Corvenda öffnen", "Nach Updates suchen …", None, "Beenden"])

    def test_close_hides_with_a_tray_host_and_minimises_without(self):
        self.start_shell(LANGUAGE="en")
        self.wait_for_report("load")
        xid = self.find_window("Corvenda")

        # No watcher on the bus: closing minimises.
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="minimised")

        self.start_watcher()
        item = self.registered_item()
        bus_call(item[0], item[1], ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
        wait_for(lambda: self.window_state(xid) == "normal", 10, what="shown again")

        # A watcher owns its name: closing hides, and the tray brings the window back.
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "withdrawn", 10, what="hidden")
        bus_call(item[0], item[1], ITEM_IFACE, "Activate", GLib.Variant("(ii)", (10, 10)))
        wait_for(lambda: self.window_state(xid) == "normal", 10, what="shown again")
        wait_for(lambda: run(["xdotool", "getactivewindow"]).stdout.strip() == xid, 10,
                 what="focused")

        # The watcher leaves: closing minimises again. The window is never destroyed.
        self.stop_watcher()
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="minimised")
        self.assertEqual(self.reports("load")[-1]["href"], "https://app.corvenda.test/")

    def test_without_a_session_bus_there_is_no_tray_and_close_minimises(self):
        self.start_shell(DBUS_SESSION_BUS_ADDRESS="unix:path=" + self.scratch + "/no-bus")
        self.wait_for_report("load")
        self.wait_for_log(r" tray: none \(.+\)$")
        xid = self.find_window("Corvenda")
        run(["wmctrl", "-i", "-c", xid])
        wait_for(lambda: self.window_state(xid) == "iconic", 10, what="minimised")


if __name__ == "__main__":
    main()

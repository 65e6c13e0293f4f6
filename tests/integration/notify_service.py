"""A notification service of the test's own on the session bus, for the services that users
really have: it can hang (hold Notify or GetCapabilities calls unanswered), answer late (when
the test releases the calls, or as soon as a CloseNotification comes), be restarted (a new
process is a new owner of the name, numbering its notifications from 1 again) and list other
capabilities. The test controls it through the interface test.NotificationService on the same
object:

  Configure(a{sv})  "capabilities" (as), "hang_notify" (b), "hang_capabilities" (b),
                    "answer_on_close" (b): answer the held Notify calls at the first
                    CloseNotification
  Release()         answers the held Notify calls (a new id each, or the replaced one's)
  Calls(s) -> s     the arguments of every call of that method so far, as JSON
  Arrivals(s) -> s  when each of them arrived (monotonic seconds), as JSON
  Click(u)          emits ActionInvoked(id, "default")
"""
import json
import sys
import time

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "test.NotificationService"

# The freedesktop notification interface, as a service offers it (the benchmark's uses it too).
NOTIFICATIONS_XML = """<interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface>"""

XML = """<node>%s
<interface name="test.NotificationService">
  <method name="Configure"><arg type="a{sv}" direction="in"/></method>
  <method name="Release"/>
  <method name="Calls"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Arrivals"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
  <method name="Click"><arg type="u" direction="in"/></method>
</interface>
</node>""" % NOTIFICATIONS_XML


class Service:
    def __init__(self, bus):
        self.bus = bus
        self.config = {"capabilities": ["actions", "body"], "hang_notify": False,
                       "hang_capabilities": False, "answer_on_close": False}
        self.calls = []  # (method, arguments, arrival)
        self.held = []  # Notify invocations not answered yet
        self.hung = []  # GetCapabilities invocations never answered
        self.last_id = 0
        self.open = set()  # ids shown and not closed

    def call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if iface == CONTROL:
            return self.control(method, args, invocation)
        self.calls.append((method, list(args), time.monotonic()))
        if method == "GetCapabilities":
            if self.config["hang_capabilities"]:
                self.hung.append(invocation)
            else:
                invocation.return_value(GLib.Variant("(as)", (self.config["capabilities"],)))
        elif method == "Notify":
            if self.config["hang_notify"]:
                self.held.append(invocation)
            else:
                self.answer(invocation)
        elif method == "CloseNotification":
            self.open.discard(args[0])
            invocation.return_value(None)
            if self.config["answer_on_close"]:
                self.release()
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("test", "test", "1", "1.2")))

    def control(self, method, args, invocation):
        reply = None
        if method == "Configure":
            self.config.update(args[0])
        elif method == "Release":
            self.release()
        elif method == "Calls":
            reply = GLib.Variant("(s)", (json.dumps(
                [a for m, a, _ in self.calls if m == args[0]]),))
        elif method == "Arrivals":
            reply = GLib.Variant("(s)", (json.dumps(
                [t for m, _, t in self.calls if m == args[0]]),))
        elif method == "Click":
            self.bus.emit_signal(None, PATH, NAME, "ActionInvoked",
                                 GLib.Variant("(us)", (args[0], "default")))
        invocation.return_value(reply)

    def answer(self, invocation):
        # Like the daemons users have, a replacement keeps the id of what it replaces.
        replaces = invocation.get_parameters().unpack()[1]
        if replaces not in self.open:
            self.last_id += 1
            replaces = self.last_id
        self.open.add(replaces)
        invocation.return_value(GLib.Variant("(u)", (replaces,)))

    def release(self):
        held, self.held = self.held, []
        for invocation in held:
            self.answer(invocation)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    service = Service(bus)
    for interface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
        bus.register_object(PATH, interface, service.call, None, None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, None,
                                   lambda *a: loop.quit())
    loop.run()
    sys.exit(1)  # the name was taken


if __name__ == "__main__":
    main()

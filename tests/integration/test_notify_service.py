"""Page notifications against the services users really have, in the real program: a service
of the test's own (notify_service.py) that hangs, answers late, is restarted under a new owner
and changes its capabilities. The page is never held up, desktop ids of a gone owner are never
used, markup is never sent unread, and what is shown during an exit is closed."""
import json
import os
import signal

from harness import HERE, bus_call, main, name_has_owner, run, wait_for
from notify_support import NOTIFICATIONS, NotifyTestCase, show
from gi.repository import GLib

CONTROL = "test.NotificationService"
PLAIN = ["actions", "body"]
MARKUP = ["actions", "body", "body-markup"]


class NotifyServiceTest(NotifyTestCase):
    # --- the test's own service
    def start_service(self, **config):
        self.service = self.spawn(["/usr/bin/python3", os.path.join(HERE, "notify_service.py")])
        wait_for(lambda: name_has_owner(NOTIFICATIONS[0]), 20, what="the notification service")
        if config:
            self.configure(**config)

    def end_service(self):
        self.service.terminate()
        self.service.wait(10)
        wait_for(lambda: not name_has_owner(NOTIFICATIONS[0]), 20, what="the service's end")

    def configure(self, **config):
        values = {k: GLib.Variant("as" if isinstance(v, list) else "b", v)
                  for k, v in config.items()}
        self.control("Configure", GLib.Variant("(a{sv})", (values,)))

    def control(self, method, params=None):
        return bus_call(NOTIFICATIONS[0], NOTIFICATIONS[1], CONTROL, method, params)

    def calls(self, method):
        return json.loads(self.control("Calls", GLib.Variant("(s)", (method,)))[0])

    def arrivals(self, method):
        return json.loads(self.control("Arrivals", GLib.Variant("(s)", (method,)))[0])

    def wait_for_calls(self, method, count, timeout=20):
        return wait_for(lambda: (lambda c: c if len(c) >= count else None)(self.calls(method)),
                        timeout, what="%d %s call(s)" % (count, method))

    def events_of(self, nid):
        return [e["type"] for e in self.page_events() if e["id"] == nid]

    def wait_for_event(self, kind, nid, timeout=30):
        return wait_for(lambda: kind in self.events_of(nid), timeout,
                        what="%s of %s in the page" % (kind, nid))

    # --- tests
    def test_hung_sends_hold_back_neither_the_permission_nor_a_new_notification(self):
        self.start_service(hang_notify=True)
        self.start_page()
        # Twenty sends the service leaves unanswered: a saved download's notice and nineteen
        # of the page's (its rate limit admits twenty in ten seconds). All are under way at
        # once: none waits for another to time out (after 5 s).
        self.step("""(function () {
            var frame = document.createElement('iframe');
            frame.src = '/download?name=hung.txt&size=10';
            document.body.appendChild(frame);
            for (var i = 0; i < 19; i++) new Notification('hung ' + i);
          })()""")
        self.assertIn("Downloaded: hung.txt", [c[3] for c in self.wait_for_calls("Notify", 20)])
        arrivals = self.arrivals("Notify")
        self.assertLess(max(arrivals) - min(arrivals), 5)

        # The service answers what comes from now on; the twenty stay unanswered.
        self.configure(hang_notify=False)
        answered = self.step("""(async function () {
            var t = performance.now();
            var permission = await Notification.requestPermission();
            var asked = performance.now() - t;
            t = performance.now();
            var outcome = await new Promise(function (done) {
              var n = new Notification('healthy');
              n.onshow = function () { done('show'); };
              n.onerror = function () { done('error'); };
            });
            return { permission: permission, asked: asked, outcome: outcome,
                     shown: performance.now() - t };
          })()""")
        self.assertEqual((answered["permission"], answered["outcome"]), ("granted", "show"))
        # Generous bounds: a hung send holds no thread, so these take a few milliseconds.
        self.assertLess(answered["asked"], 1000)
        self.assertLess(answered["shown"], 1000)
        self.assertEqual(self.calls("Notify")[20][3], "healthy")

    def test_a_restarted_service_gets_no_old_ids_and_is_asked_again(self):
        self.start_watcher()
        self.start_service(capabilities=PLAIN)
        self.start_page()
        item = self.tray_item()
        first = self.step(show("One", {"tag": "chat", "body": "<b>1</b>"}))
        self.wait_for_event("show", first)
        second = self.step(show("Two", {"tag": "chat"}))
        self.wait_for_event("show", second)
        self.assertEqual([(c[1], c[4]) for c in self.calls("Notify")], [(0, "<b>1</b>"), (1, "")])

        # A new owner that reads markup, numbering afresh: another program's notice gets the
        # id 1, and the user clicks it.
        self.end_service()
        self.start_service(capabilities=MARKUP)
        other = bus_call(NOTIFICATIONS[0], NOTIFICATIONS[1], NOTIFICATIONS[2], "Notify",
                         GLib.Variant("(susssasa{sv}i)",
                                      ("Other", 0, "", "other program", "", [], {}, -1)))
        self.assertEqual(other, (1,))
        self.control("Click", GLib.Variant("(u)", (1,)))
        self.barrier(item)

        # The same tag replaces nothing of the new owner's, and its body is escaped now.
        third = self.step(show("Three", {"tag": "chat", "body": "<b>3</b>"}))
        self.wait_for_event("show", third)
        sent = self.calls("Notify")[1]
        self.assertEqual((sent[1], sent[3], sent[4]), (0, "Three", "&lt;b&gt;3&lt;/b&gt;"))
        self.assertEqual(len(self.calls("GetCapabilities")), 1)

        # Clicks arrive in order: once the new notification's click is in, the other
        # program's came before it and did nothing.
        self.control("Click", GLib.Variant("(u)", (2,)))
        self.wait_for_event("click", third)
        self.assertEqual([e["id"] for e in self.page_events("click")], [third])

    def test_a_capability_question_that_times_out_leaves_the_body_escaped(self):
        self.start_service(capabilities=PLAIN, hang_capabilities=True)
        self.start_page()
        body = "<a href='https://x.test/'>link</a> & <img src='file:///etc/passwd'/>"
        nid = self.step(show("Hung question", {"body": body}))
        self.wait_for_event("show", nid)  # once the question has timed out
        self.assertEqual(self.calls("Notify")[0][4],
                         "&lt;a href='https://x.test/'&gt;link&lt;/a&gt; &amp; "
                         "&lt;img src='file:///etc/passwd'/&gt;")

        # The next notification asks again, and a plain-text answer is believed.
        self.configure(hang_capabilities=False)
        self.wait_for_event("show", self.step(show("Answered", {"body": "<b>"})))
        self.assertEqual(self.calls("Notify")[1][4], "<b>")
        self.assertEqual(len(self.calls("GetCapabilities")), 2)

    def test_a_notification_answered_after_ctrl_q_is_closed_too(self):
        self.start_service()
        shell = self.start_page()
        for title in ["A", "B", "C"]:
            self.wait_for_event("show", self.step(show(title)))
        # The service answers the fourth only once the exit has begun closing the others.
        self.configure(hang_notify=True, answer_on_close=True)
        self.step(show("D"))
        self.wait_for_calls("Notify", 4)

        xid = self.find_window("Corvenda")
        run(["xdotool", "windowactivate", "--sync", xid])
        run(["xdotool", "key", "ctrl+q"])
        self.assertEqual(shell.wait(30), 0)
        # Sent before the exit; the bus may pass the test's own question to the service first.
        wait_for(lambda: sorted(c[0] for c in self.calls("CloseNotification")) == [1, 2, 3, 4],
                 20, what="the four notifications closed")

    def test_sigterm_exits_as_quitting_does_and_the_windows_go_first(self):
        # A session that ends sends SIGTERM: the same exit as quitting, which closes what the
        # service shows. That exit waits (2 s) for a send the service never answers; the
        # window is off the screen before it waits, not left there unredrawn.
        self.start_service()
        shell = self.start_page()
        self.wait_for_event("show", self.step(show("A")))
        self.configure(hang_notify=True)
        self.step(show("B"))
        self.wait_for_calls("Notify", 2)
        xid = self.find_window("Corvenda")

        shell.send_signal(signal.SIGTERM)
        wait_for(lambda: self.calls("CloseNotification"), 20, what="the shown one closed")
        shown = xid in run(["xdotool", "search", "--onlyvisible", "--name", "^Corvenda$"]).stdout
        if shell.poll() is None:  # the exit still waits: the window must be gone already
            self.assertFalse(shown, "the window stays on the screen while the exit waits")
        self.assertEqual(shell.wait(30), 0)
        self.assertEqual([c[0] for c in self.calls("CloseNotification")], [1])

    def test_a_notification_closed_or_cleared_while_being_shown_fires_its_events(self):
        self.start_service(hang_notify=True)
        self.start_page()
        cleared = self.step(show("Cleared"))
        closed = self.step(show("Closed"))
        self.wait_for_calls("Notify", 2)
        self.step("window.shown[%s].close(); window.__corvendaNotify.clear()" % json.dumps(closed))
        self.control("Release")
        self.wait_for_event("show", cleared)
        self.wait_for_event("show", closed)
        self.assertEqual(self.events_of(cleared), ["show"])
        self.assertEqual(self.events_of(closed), ["close", "show"])
        # Shown after the page let them go: the page takes both off the desktop.
        wait_for(lambda: sorted(c[0] for c in self.calls("CloseNotification")) == [1, 2], 20,
                 what="both closed on the desktop")

        # One whose send fails after it was cleared still hears of the failure.
        failing = self.step(show("Failing"))
        self.wait_for_calls("Notify", 3)
        self.step("window.__corvendaNotify.clear()")
        self.end_service()
        self.wait_for_event("error", failing)
        self.assertEqual(self.events_of(failing), ["error"])


if __name__ == "__main__":
    main()

"""The exit of the real program leaves nothing on screen or on disk, whatever it waits for and
however it comes: while the exit waits on a notification service that hangs, no window of the
program, dialogs included, stays on the screen, and an update that arrives meanwhile is neither
held nor offered; when the display goes first (a logout often takes the X server before any
signal comes), the update's file is still removed and the shown notification closed.

The notification service is the test's own (notify_service.py), which can hang; the update
endpoints and dialogs are those of test_updates.py."""
import os
import signal
import subprocess

import test_notify_service
import test_updates
from harness import main, run, wait_for, web_processes_of_this_bus
from notify_support import show

MIB = 1024 * 1024
# The front end: steps for the test (notifications) and the "load" report the start awaits.
PAGE = """<!doctype html><meta charset="utf-8"><title>exit</title>
<script src="/app/steps.js"></script>
<script>addEventListener('load', function () { corvendaReport({ event: 'load' }); });</script>"""

Service = test_notify_service.NotifyServiceTest


class ExitTest(test_updates.UpdatesTest):
    # The service's helpers, without its tests.
    start_service = Service.start_service
    configure = Service.configure
    control = Service.control
    calls = Service.calls
    wait_for_calls = Service.wait_for_calls
    page_events = Service.page_events
    events_of = Service.events_of
    wait_for_event = Service.wait_for_event

    def setUp(self):
        super().setUp()
        self.fetch("/set-root", PAGE.encode())
        self.start_service()

    def start_with_update(self, **env):
        """Starts the program from a pretend AppImage with an update published, and shows a
        notification that the service answers."""
        appimage = self.pretend_appimage()
        _, package = self.new_package(padding=MIB)
        self.publish("1.0.51", package)
        shell = self.start(appimage, **env)
        self.wait_for_event("show", self.step(show("A")))
        return shell, appimage

    def visible_windows(self, pid, display=None):
        env = dict(os.environ, DISPLAY=display) if display else None
        return run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env).stdout.split()

    def own_display(self):
        """An X server of this test's own (which it may kill): its display name and process.
        It listens only on an abstract socket, in the test's own network namespace, and makes
        no lock file: the socket files in /tmp belong to the other tests' servers."""
        read, write = os.pipe()
        xvfb = self.spawn(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                           "-nolisten", "tcp", "-nolisten", "unix", "-nolock"], pass_fds=(write,),
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        self.assertTrue(number, "Xvfb gave no display")
        return ":" + number, xvfb

    def test_a_waiting_exit_hides_the_dialogs_and_lets_a_late_update_go(self):
        # The fixture sends half the package, then waits for the test.
        self.post("/updates/hold", b"")
        shell, appimage = self.start_with_update()
        # A send that the service never answers: the exit waits for it (2 s).
        self.configure(hang_notify=True)
        self.step(show("B"))
        self.wait_for_calls("Notify", 2)
        self.click_check_for_updates()
        wait_for(self.package_requests, 30, what="the download under way")
        self.click_check_for_updates()
        self.assertEqual(self.wait_for_dialogs_shown(1)[0]["text"], "Downloading Update…")
        self.find_window(test_updates.TITLE)

        shell.send_signal(signal.SIGTERM)
        # The notifications are closed just before the wait: the exit is under way.
        wait_for(lambda: self.calls("CloseNotification"), 20, what="the shown one closed")
        # The rest of the package arrives, and is verified, while the exit waits.
        self.post("/updates/release", b"")
        wait_for(lambda: not self.visible_windows(shell.pid), 20, what="no window on screen")
        self.assertIsNone(shell.poll(), "a window stayed on the screen while the exit waited")
        self.assertEqual(shell.wait(30), 0)
        self.assertNotIn("verified: held", self.log_text())
        self.assertEqual([r["text"] for r in self.dialogs("shown")], ["Downloading Update…"])
        # It did arrive during the exit (which waited 2 s): it was let go, not left unfinished.
        self.assertRegex(self.log_text(), r"(?m) update 1\.0\.51 verified as the program ends: "
                                          r"let go$")
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])
        self.assertEqual([c[0] for c in self.calls("CloseNotification")], [1])

    def test_losing_the_display_still_removes_the_update_and_closes_the_notification(self):
        display, xvfb = self.own_display()
        shell, appimage = self.start_with_update(DISPLAY=display)
        # The offer (on the test's own display) waits for an answer: the update is held.
        self.click_check_for_updates()
        self.assertEqual(self.wait_for_dialogs_shown(1)[0]["text"], test_updates.READY)
        self.assertEqual(len(self.held_files(appimage)), 1)
        wait_for(lambda: self.visible_windows(shell.pid, display), 20, what="the offer on screen")

        xvfb.kill()
        xvfb.wait(10)
        self.assertEqual(shell.wait(30), 1)
        self.assertEqual(os.listdir(os.path.dirname(appimage)), ["Corvenda.AppImage"])
        self.assertEqual([c[0] for c in self.calls("CloseNotification")], [1])
        wait_for(lambda: not web_processes_of_this_bus(), 20, what="the web processes ended")


if __name__ == "__main__":
    main()

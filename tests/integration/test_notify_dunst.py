"""One run against a real notification daemon (dunst under Xvfb): a page's notification is
shown, and its default action, invoked through dunst, brings the click into the page."""
from harness import main, run, wait_for
from notify_support import NotifyTestCase, show


class DunstTest(NotifyTestCase):
    def test_shown_by_dunst_and_clicked_back_into_the_page(self):
        self.start_page()
        nid = self.step(show("Hello from the page", {"body": "a <b>bold</b> body"}))
        wait_for(lambda: [e for e in self.page_events("show") if e["id"] == nid], 20,
                 what="the page's show event")
        wait_for(lambda: run(["dunstctl", "count", "displayed"]).stdout.strip() == "1", 20,
                 what="dunst showing the notification")

        self.assertEqual(run(["dunstctl", "action", "0"]).returncode, 0)
        wait_for(lambda: [e for e in self.page_events("click") if e["id"] == nid], 20,
                 what="the click in the page")


if __name__ == "__main__":
    main()

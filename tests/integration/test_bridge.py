"""The command bridge in the real program: the front-end page calls every shell command and a
sample of the window shell's built-in commands; alert shows nothing and confirm rejects.

Calls from pages of other origins are refused; that is tested one level down, in the GUI tier
of the shell layer (tests/gui/bridge_test.cpp), where a second origin is at hand without the
main window's navigation policy in the way."""
import json
import os

from harness import ShellTestCase, main, run, IDENTIFIER

ACL = " not allowed by ACL"


def ok(value):
    return {"ok": value}


def error(text):
    return {"error": text}


def invalid(key, command, rest):
    return error("invalid args `%s` for command `%s`: %s" % (key, command, rest))


class BridgeTest(ShellTestCase):
    def test_front_end_page_gets_the_shell_commands_and_its_granted_built_ins(self):
        data_home = os.environ["XDG_DATA_HOME"]
        cases = [
            # (command, args, answer)
            ("ping", {"nonce": "abc"}, ok("pong:abc")),
            ("ping", {"nonce": 5},
             invalid("nonce", "ping", "invalid type: integer `5`, expected a string")),
            ("ping", {}, invalid("nonce", "ping", "command ping missing required key nonce")),
            ("app_info", None,
             ok({"name": "Corvenda", "version": "1.0.50", "mode": "server_readable",
                 "halvane": "2.12.1", "os": "linux", "arch": "x86_64"})),
            ("crypto_status", None,
             ok({"provisioned": False, "mode": "server_readable",
                 "note": "E2E lands in R2; private keys will live host-side, never in the WebView."})),
            ("desktop_runtime_config", None,
             ok({"backend": "https://api.corvenda.test/", "ws": None})),
            ("push_live", {"live": True}, ok(None)),
            ("push_live", {"live": "yes"},
             invalid("live", "push_live", 'invalid type: string "yes", expected a boolean')),
            ("push_token", None, ok(None)),
            ("push_take", None, ok(None)),
            ("push_take", None, ok(None)),
            ("titlebar_page", {"marker": 255, "row": 2.5}, ok(None)),
            ("titlebar_page", {"marker": 256, "row": 0},
             invalid("marker", "titlebar_page", "invalid value: integer `256`, expected u8")),
            ("titlebar_room", None, ok([0.0, 0.0, 0.0, False])),
            ("titlebar_zones", {"zones": [[1, 2, 3, 4, 5]]}, ok(None)),
            ("titlebar_zones", {"zones": [[1, 2, 3, 4]]},
             invalid("zones", "titlebar_zones", "invalid length 4, expected an array of length 5")),
            ("download_reveal", {"id": "dl-1"}, ok(None)),
            ("download_reveal", {},
             invalid("id", "download_reveal", "command download_reveal missing required key id")),
            ("Ping", {"nonce": "x"}, error("Command Ping not found")),
            ("notify_show", {},
             invalid("id", "notify_show", "command notify_show missing required key id")),
            # Built-in commands granted to the front end in the window main.
            ("plugin:app|version", None, ok("1.0.50")),
            ("plugin:app|name", None, ok("Corvenda")),
            ("plugin:app|identifier", None, ok(IDENTIFIER)),
            ("plugin:app|halvane_version", None, ok("2.12.1")),
            ("plugin:app|bundle_type", None, ok(None)),
            ("plugin:window|title", None, ok("Corvenda")),
            ("plugin:window|get_all_windows", None, ok(["main"])),
            ("plugin:window|is_visible", None, ok(True)),
            ("plugin:window|inner_size", None, ok({"width": 1280, "height": 800})),
            ("plugin:path|resolve_directory", {"directory": 17},
             ok("%s/%s/logs" % (data_home, IDENTIFIER))),
            ("plugin:event|emit", {"event": "hello", "payload": 1}, ok(None)),
            # And the refused ones.
            ("plugin:window|set_title", {"title": "x"}, error("Command plugin:window|set_title" + ACL)),
            ("plugin:app|exit", None, error("Command plugin:app|exit" + ACL)),
            ("plugin:tray|new", None, error("Command plugin:tray|new" + ACL)),
            ("plugin:dialog|message", {"message": "x"}, error("Command plugin:dialog|message" + ACL)),
            ("plugin:updater|check", None, error("Command plugin:updater|check" + ACL)),
        ]
        self.fetch("/probe", data=json.dumps([[c, a] for c, a, _ in cases]).encode())
        shell = self.start_shell(HALVANE_BACKEND="https://api.corvenda.test/", HALVANE_WS=None)
        report = self.wait_for_report("bridge")

        answers = report["results"]
        self.assertEqual(len(answers), len(cases))
        for (command, args, expected), answer in zip(cases, answers):
            with self.subTest(command=command, args=args):
                self.assertEqual(answer["command"], command)
                answer = {k: v for k, v in answer.items() if k != "command"}
                self.assertEqual(answer, expected)

        # alert returns at once without a dialog; confirm's promise is rejected.
        self.assertIs(report["alert"]["returned"], True)
        self.assertEqual(report["confirm"], {"rejected": "Command plugin:dialog|confirm" + ACL})
        windows = run(["xdotool", "search", "--onlyvisible", "--pid", str(shell.pid)]).stdout.split()
        names = [run(["xdotool", "getwindowname", w]).stdout.strip() for w in windows]
        self.assertEqual(names, ["Corvenda"], "no dialog window besides the main window")


if __name__ == "__main__":
    main()

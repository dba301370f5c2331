#!/usr/bin/env python3
"""quill-host driven by a real browser: headless Chromium loads the test extension, which
reaches the host that quill-host-setup registered, through sendNativeMessage (one host per
message) and connectNative (one host for the port's life).

Each phase is one browser whose environment the host, and what the host starts, inherit:
nothing running and nothing startable; the stand-in desktop program already running; the host
starting the stand-in through QUILL_GUI_BIN, once quickly and once too slowly. After every
conversation no host process may be left, and nothing may have reached the browser's log from
the host's standard error.

Usage: browser_test.py BIN_DIR (quill-host, quill-host-setup, stand-in-gui and bare-host).
Without Chromium: exit status 77 (skipped), or 1 in CI.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testing", "browser"))
from chromium import Chromium, exit_unless_installed  # noqa: E402
from host_setup import ScratchHome  # noqa: E402
from processes import running  # noqa: E402

HOST = "com.quill.host"
NOISY = "com.quill.noisy"
NOISY_LINE = "noisy host: a line on standard error"
NOT_RUNNING = {"ok": False, "error": "quill is not running"}
STARTING = {"ok": False, "error": "quill is starting"}
TOKEN = "stand-in-token"
WS_TOKEN = {"ok": True, "token": TOKEN, "ws_port": 9000}
DOWNLOAD = {"type": "add-download", "url": "https://example.test/a.zip"}
DOWNLOADING = {"ok": True, "type": "add-download"}
# Chromium's own log lines: "[pid:tid:MMDD/hhmmss.micro:LEVEL:file(line)] ...", the pid and tid
# left out by some of its processes.
CHROMIUM_LINE = re.compile(r"^\[(\d+:)*\d{4}/\d{6}\.\d+:[A-Z_]+:[^\]]+\]")

bin_dir = None
scratch = None
home = None


def program(name):
    return os.path.join(bin_dir, name)


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {seconds} s for {what}")
        time.sleep(0.05)


def setUpModule():
    global scratch, home
    scratch = tempfile.mkdtemp(prefix="quill-browser-")
    home = ScratchHome(scratch, bin_dir)
    home.register()
    # A host that writes to its standard error shows that such a line does reach the log.
    noisy = os.path.join(scratch, "noisy-host")
    with open(noisy, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\necho "{NOISY_LINE}" >&2\nexec "{program("bare-host")}"\n')
    os.chmod(noisy, 0o755)
    home.register(name=NOISY, host=noisy)


def tearDownModule():
    shutil.rmtree(scratch, ignore_errors=True)


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class Phase(unittest.TestCase):
    """One browser, with what the phase puts in its environment."""

    environment = {}
    starts_stand_in = False  # else QUILL_GUI_BIN names a missing program

    @classmethod
    def setUpClass(cls):
        cls.config = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=scratch)
        gui = program("stand-in-gui") if cls.starts_stand_in else os.path.join(scratch, "none")
        env = dict(home.env, QUILL_CONFIG=cls.config, QUILL_GUI_BIN=gui, **cls.environment)
        cls.log_path = os.path.join(cls.config, "browser.log")
        cls.log = open(cls.log_path, "wb")
        cls.browser = Chromium(home.user_data_dir, env, cls.log)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.log.close()
        for pid in cls.running("stand-in-gui"):
            os.kill(pid, signal.SIGKILL)

    @classmethod
    def running(cls, name):
        """The processes of the program that this phase's browser started, or their children."""
        return running(program(name), "QUILL_CONFIG=" + cls.config)

    def tearDown(self):
        foreign = [line for line in self.browser_log() if line.strip() and
                   not CHROMIUM_LINE.match(line) and not self.from_chromium_wrapper(line)
                   and line != NOISY_LINE]
        self.assertEqual(foreign, [], "the browser's log has lines that Chromium did not write")

    def browser_log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    @staticmethod
    def from_chromium_wrapper(line):
        # Debian's /usr/bin/chromium is a shell script that may complain in its own name.
        return line.startswith(shutil.which("chromium") + ":")

    def assert_no_host_left(self):
        wait_for(lambda: not self.running("quill-host"), 10, "every quill-host to end")

    def send(self, message, host=HOST):
        reply = self.browser.evaluate(f"send({json.dumps(message)}, {json.dumps(host)})")
        self.assert_no_host_left()
        return reply

    def converse(self, messages):
        replies = self.browser.evaluate(f"converse({json.dumps(messages)})")
        self.assert_no_host_left()
        return replies

    def open_port(self):
        return self.browser.evaluate("open()")

    def post(self, port, message):
        return self.browser.evaluate(f"post({port}, {json.dumps(message)})")

    def close_port(self, port):
        self.browser.evaluate(f"close({port})")
        self.assert_no_host_left()

    def starts(self):
        """The arguments of each stand-in start, its program name left out."""
        return [start[1:] for start in read_lines(os.path.join(self.config,
                                                               "stand-in-starts.log"))]

    def record_written(self):
        return os.path.exists(os.path.join(self.config, "ipc.json"))


class Phase1NothingRunning(Phase):
    def test_every_request_is_answered_not_running_by_either_way(self):
        requests = [{"type": "ping"}, {"type": "ws-token"}, DOWNLOAD]
        for request in requests:
            self.assertEqual(self.send(request), NOT_RUNNING, request)
        self.assertEqual(self.converse(requests), [NOT_RUNNING] * len(requests))
        self.assertEqual(self.starts(), [])

    def test_an_unregistered_host_is_not_found(self):
        self.assertEqual(self.send({"type": "ping"}, "com.quill.missing"),
                         "rejected: Error: Specified native messaging host not found.")

    def test_a_host_s_standard_error_would_reach_the_browser_s_log(self):
        self.assertEqual(self.send({"type": "ping"}, NOISY), NOT_RUNNING)
        wait_for(lambda: NOISY_LINE in self.browser_log(), 10, "the noisy host's line in the log")


class Phase2AlreadyRunning(Phase):
    stand_ins = []

    @classmethod
    def start_stand_in(cls, token):
        log = os.path.join(cls.config, token + ".log")
        stand_in = subprocess.Popen(
            [program("stand-in-gui"), "--config", cls.config],
            env=dict(os.environ, STAND_IN_TOKEN=token, STAND_IN_WS_PORT="9000",
                     STAND_IN_LOG=log, STAND_IN_LIFETIME_MS="120000"))
        cls.stand_ins.append(stand_in)
        record = os.path.join(cls.config, "ipc.json")

        def record_is_its_own():
            try:
                with open(record, encoding="utf-8") as f:
                    return json.load(f)["token"] == token
            except (OSError, ValueError):
                return False
        wait_for(record_is_its_own, 10, "the stand-in's record")
        return stand_in, log

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.first, cls.first_log = cls.start_stand_in(TOKEN)

    @classmethod
    def tearDownClass(cls):
        for stand_in in cls.stand_ins:
            stand_in.kill()
            stand_in.wait()
        super().tearDownClass()

    def test_ping_ws_token_and_a_request_are_answered_by_either_way(self):
        requests = [{"type": "ping"}, {"type": "ws-token"}, DOWNLOAD]
        answers = [{"ok": True}, WS_TOKEN, DOWNLOADING]
        self.assertEqual([self.send(request) for request in requests], answers)
        self.assertEqual(self.converse(requests), answers)
        self.assertIn(dict(DOWNLOAD, token=TOKEN), read_lines(self.first_log))
        self.assertEqual(self.starts(), [["--config", self.config]])

    def test_non_ascii_text_crosses_both_ways_intact(self):
        text = "Téléchargement — 日本語 😀 \u2028 ünïcødé"
        request = {"type": text, "title": text, "url": "https://example.test/ü/😀"}
        self.assertEqual(self.send(request), {"ok": True, "type": text})
        self.assertIn(dict(request, token=TOKEN), read_lines(self.first_log))

    def test_numbers_as_the_page_writes_them_reach_the_desktop_program(self):
        # With 700,000 zeros beside them, about 1.4 MB as the browser writes it.
        numbers = [1e-7, 1e21, 0.000001, 5e-324, 1.7976931348623157e308, 123456789012345680000.0,
                   -0.0, 0.1, 0.000025]
        request = {"type": "numbers", "a": [0] * 700000, "n": numbers}
        self.assertEqual(self.send(request), {"ok": True, "type": "numbers"})
        sent = [line for line in read_lines(self.first_log) if line.get("type") == "numbers"]
        self.assertEqual(len(sent), 1)
        self.assertEqual([float(n) for n in sent[0]["n"]], numbers)
        self.assertEqual(sent[0]["a"], request["a"])

    def test_zz_an_answer_is_relayed_after_the_desktop_program_restarts(self):
        # Last in the phase: the first stand-in is gone afterwards.
        port = self.open_port()
        self.assertEqual(self.post(port, DOWNLOAD), DOWNLOADING)
        hosts = self.running("quill-host")
        self.assertEqual(len(hosts), 1)
        self.first.kill()
        self.first.wait()
        _, second_log = self.start_stand_in("second-token")
        # The same host finds its connection dead, reads the new record and asks again.
        self.assertEqual(self.post(port, DOWNLOAD), DOWNLOADING)
        self.assertEqual(self.running("quill-host"), hosts)
        self.assertEqual(read_lines(second_log), [dict(DOWNLOAD, token="second-token")])
        self.close_port(port)


class Phase3aHostStartsTheDesktopProgram(Phase):
    environment = {"STAND_IN_WS_PORT": "9000", "STAND_IN_LIFETIME_MS": "120000"}
    starts_stand_in = True

    def test_a_ping_starts_nothing_and_a_request_starts_it_once(self):
        self.assertEqual(self.send({"type": "ping"}), NOT_RUNNING)
        self.assertEqual(self.starts(), [])
        self.assertEqual(self.send(DOWNLOAD), DOWNLOADING)
        self.assertEqual(self.send({"type": "ws-token"}), WS_TOKEN)
        self.assertEqual(self.converse([{"type": "ping"}, DOWNLOAD, {"type": "ws-token"}]),
                         [{"ok": True}, DOWNLOADING, WS_TOKEN])
        self.assertEqual(self.starts(), [["--minimized", "--config", self.config]])
        requests = read_lines(os.path.join(self.config, "stand-in-requests.log"))
        self.assertEqual(requests.count(dict(DOWNLOAD, token=TOKEN)), 2)


class Phase3bHostStartsASlowDesktopProgram(Phase):
    # The started stand-in writes its record only after the host has stopped waiting (20 s).
    environment = {"STAND_IN_RECORD": "late", "STAND_IN_RECORD_DELAY_MS": "25000",
                   "STAND_IN_LIFETIME_MS": "120000"}
    starts_stand_in = True

    def test_the_port_hears_quill_is_starting_and_later_the_answer(self):
        port = self.open_port()
        self.assertEqual(self.post(port, DOWNLOAD), STARTING)
        wait_for(self.record_written, 30, "the slow stand-in's record")
        self.assertEqual(self.post(port, DOWNLOAD), DOWNLOADING)
        self.close_port(port)
        self.assertEqual(len(self.starts()), 1)


def main():
    global bin_dir
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    exit_unless_installed()
    bin_dir = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"])


if __name__ == "__main__":
    main()

"""Headless Chromium for the tests that need a real browser: it loads the test extension
(extension/, whose fixed key fixes its id) over the DevTools pipe, since headless Chromium
ignores --load-extension, and evaluates code in the extension's service worker, where
`send(message, host)` and `converse(messages)` reach a native messaging host."""

import base64
import hashlib
import json
import os
import select
import shutil
import subprocess
import sys
import time

import installed

EXTENSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "extension")


def extension_id(extension=EXTENSION):
    """The id a browser gives an extension with a fixed key: the SHA-256 of the key, its first 32
    hex digits mapped 0-f to a-p."""
    with open(os.path.join(extension, "manifest.json"), encoding="utf-8") as f:
        key = base64.b64decode(json.load(f)["key"])
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(key).hexdigest()[:32])


def exit_unless_installed():
    installed.exit_unless_installed("chromium")


class Chromium:
    """One headless browser with the test extension loaded. The DevTools protocol runs over
    --remote-debugging-pipe: JSON texts ended by NUL, commands on the browser's descriptor 3,
    answers and events on 4."""

    def __init__(self, user_data_dir, env, log):
        commands_read, self._commands = os.pipe()
        self._answers, answers_write = os.pipe()

        def descriptors():
            os.dup2(commands_read, 3)
            os.dup2(answers_write, 4)

        self.process = subprocess.Popen(
            [shutil.which("chromium"), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--host-resolver-rules=MAP * ~NOTFOUND",
             "--enable-unsafe-extension-debugging", "--remote-debugging-pipe",
             "--user-data-dir=" + user_data_dir, "about:blank"],
            env=env, preexec_fn=descriptors, pass_fds=(3, 4),
            stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        os.close(commands_read)
        os.close(answers_write)
        self._buffer = b""
        self._next_id = 0
        self.extension_id = extension_id()
        loaded = self.call("Extensions.loadUnpacked", {"path": EXTENSION})
        assert loaded["id"] == self.extension_id, loaded
        self._worker = self._attach_to_worker()

    def call(self, method, params=None, session=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        while True:
            answer = self._receive(timeout)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def evaluate(self, expression):
        """What the expression's promise resolves to in the extension's worker, or "rejected: "
        and the error it is rejected with."""
        deadline = time.monotonic() + 30
        while True:
            result = self.call("Runtime.evaluate", {
                "expression": expression, "awaitPromise": True, "returnByValue": True},
                session=self._worker, timeout=60)
            if "exceptionDetails" not in result:
                return result["result"].get("value")
            description = result["exceptionDetails"].get("exception", {}).get("description", "")
            # The worker's globals and bindings exist a moment after its target does.
            if "is not defined" in description and time.monotonic() < deadline:
                time.sleep(0.2)
                continue
            return "rejected: " + description.splitlines()[0]

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self._commands)
        os.close(self._answers)

    def _attach_to_worker(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            for target in self.call("Target.getTargets")["targetInfos"]:
                if (target["type"] == "service_worker"
                        and target["url"].startswith(f"chrome-extension://{self.extension_id}/")):
                    session = self.call("Target.attachToTarget",
                                        {"targetId": target["targetId"], "flatten": True})
                    session = session["sessionId"]
                    self.call("Runtime.runIfWaitingForDebugger", session=session)
                    return session
            time.sleep(0.2)
        raise TimeoutError("the extension's worker never started")

    def _receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._answers], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                raise TimeoutError("no answer from the browser")
            data = os.read(self._answers, 1 << 16)
            if not data:
                raise EOFError("the browser closed its DevTools pipe")
            self._buffer += data
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

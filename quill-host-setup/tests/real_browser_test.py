#!/usr/bin/env python3
"""A real Chromium starts the host that quill-host-setup registered.

The extension (a fixed key gives it a fixed id) is loaded over the DevTools pipe, because
headless Chromium ignores --load-extension, and its service worker sends a ping with
chrome.runtime.sendNativeMessage. Chromium looks in <user data dir>/NativeMessagingHosts; the
browser is given the user data dir it has outside headless mode, $XDG_CONFIG_HOME/chromium
(headless mode would make a temporary one), so the folder quill-host-setup chose is on trial. After `remove` the browser must say
the host is missing, and `check` must say so too.

Usage: real_browser_test.py BIN_DIR. Exit status 77 (skipped) when Chromium is not installed.
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
CHROMIUM = "/usr/bin/chromium"
HOST_NAME = "com.quill.host"
# Any RSA public key (DER, base64): what fixes the extension's id.
KEY = (
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA0h26DyP5c5f/fA4yNdrudPPzjk42NcuEJQemNDj1S8Bh"
    "R8uYk7+MdDlRBKXuSO56hNur240uk8eGj1ggdZxMaRTEBFqn0pfmG3t2usVcj8skdekLsrV30QlbkUGclfLw+kf5"
    "ZOG3mVOOLzO21ElsyyrkbkiDF6fHD5NuguIOY903z44WjF+tQN8lx6XehEkmw/RL/FD6PvyIcqiNyYSymEzQ2V0c"
    "CrX5Ac3AfPRAwHaD61J58/1d1JWcMmzROnZ0VmLDi+o6gkVWZLz71PzD3UdXTcEhesNx0AnARQPgGKsp3kEviyBG"
    "Z3OXel64s5ES3Z+xnGTQP3SJv+CbgNPgwwIDAQAB"
)


def extension_id(key):
    digest = hashlib.sha256(base64.b64decode(key)).hexdigest()[:32]
    return "".join(chr(ord("a") + int(c, 16)) for c in digest)


class DevTools:
    """The DevTools protocol over --remote-debugging-pipe: requests on fd 3, answers on fd 4,
    each a JSON text ended by a NUL byte."""

    def __init__(self, args, env, log):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def give_pipes():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=log,
                                        stderr=log, preexec_fn=give_pipes, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0

    def call(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = self._read()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]
        raise TimeoutError(method)

    def _read(self):
        while b"\0" not in self.buffer:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        text, _, self.buffer = self.buffer.partition(b"\0")
        return json.loads(text)

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def main():
    if not os.access(CHROMIUM, os.X_OK):
        print(f"SKIPPED: {CHROMIUM} is not installed (scripts/setup.sh installs it): the host was "
              "NOT tried with a real browser", flush=True)
        return SKIPPED
    bin_dir = sys.argv[1]
    setup = os.path.join(bin_dir, "quill-host-setup")
    scratch = tempfile.mkdtemp(prefix="quill-real-browser-")
    try:
        env = dict(os.environ)
        env.update(HOME=os.path.join(scratch, "home"), XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                   QUILL_SETUP_SYSTEM_ROOT=os.path.join(scratch, "machine"),
                   QUILL_CONFIG=os.path.join(scratch, "quill"))
        for variable in ("XDG_DATA_HOME", "QUILL_GUI_BIN", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(variable, None)
        for folder in ("home", "config", "machine", "quill"):
            os.makedirs(os.path.join(scratch, folder))

        extension = os.path.join(scratch, "extension")
        os.makedirs(extension)
        with open(os.path.join(extension, "manifest.json"), "w") as f:
            json.dump({"manifest_version": 3, "name": "Quill host test", "version": "1.0",
                       "key": KEY, "permissions": ["nativeMessaging"],
                       "background": {"service_worker": "worker.js"}}, f)
        with open(os.path.join(extension, "worker.js"), "w") as f:
            f.write("self.addEventListener('install', () => self.skipWaiting());\n")
        ext_id = extension_id(KEY)

        def run_setup(*args):
            done = subprocess.run([setup, *args], env=env, capture_output=True, text=True)
            print(f"$ quill-host-setup {' '.join(args)}  -> {done.returncode}\n{done.stdout}",
                  flush=True)
            return done

        assert run_setup("install", "--browser", "chromium", "--chrome-extension", ext_id).returncode == 0
        assert run_setup("check", "--browser", "chromium").returncode == 0

        log = open(os.path.join(scratch, "chromium.log"), "wb")
        browser = DevTools([
            CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--host-resolver-rules=MAP * ~NOTFOUND", "--enable-unsafe-extension-debugging",
            "--remote-debugging-pipe",
            "--user-data-dir=" + os.path.join(env["XDG_CONFIG_HOME"], "chromium"), "about:blank"],
            env, log)
        try:
            loaded = browser.call("Extensions.loadUnpacked", {"path": extension})
            assert loaded["id"] == ext_id, loaded

            worker = None
            deadline = time.monotonic() + 30
            while worker is None and time.monotonic() < deadline:
                for target in browser.call("Target.getTargets")["targetInfos"]:
                    if (target["type"] == "service_worker"
                            and target["url"].startswith(f"chrome-extension://{ext_id}/")):
                        worker = target
                if worker is None:
                    time.sleep(0.2)
            assert worker is not None, "the extension's service worker never started"
            session = browser.call("Target.attachToTarget",
                                   {"targetId": worker["targetId"], "flatten": True})["sessionId"]

            # The worker's extension bindings come a moment after the target does.
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                ready = browser.call("Runtime.evaluate", {
                    "expression": "typeof chrome === 'object' && !!chrome.runtime",
                    "returnByValue": True}, session=session)
                if ready["result"].get("value") is True:
                    break
                time.sleep(0.2)

            def ping():
                answer = browser.call("Runtime.evaluate", {
                    "expression": f"chrome.runtime.sendNativeMessage('{HOST_NAME}', {{type: 'ping'}})",
                    "awaitPromise": True, "returnByValue": True}, session=session)
                if "exceptionDetails" in answer:
                    return "error: " + answer["exceptionDetails"].get("exception", {}).get(
                        "description", json.dumps(answer["exceptionDetails"]))
                return answer["result"].get("value")

            answer = ping()
            print(f"the browser's ping through the registered host: {answer}", flush=True)
            assert answer == {"ok": False, "error": "quill is not running"}, answer

            assert run_setup("remove", "--browser", "chromium").returncode == 0
            answer = ping()
            print(f"after remove: {answer}", flush=True)
            assert isinstance(answer, str) and "native messaging host not found" in answer, answer
            checked = run_setup("check", "--browser", "chromium")
            assert checked.returncode == 1 and "chromium: not registered" in checked.stdout
        finally:
            browser.close()
            log.close()
        print("PASSED: Chromium started the host that quill-host-setup registered", flush=True)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

"""Headless Firefox (Debian's firefox-esr) for the tests that need a real browser. Firefox has
no channel a test could drive without a driver, so the test add-on (firefox-extension/) runs a
plan at start-up and hands its results to a second, test-only native host, the results host,
which the test registers beside quill-host: it answers {"type":"plan"} with the steps and
writes {"type":"results"} to a file.

The add-on is unsigned: Firefox ESR loads it from the profile's extensions/ folder when the
profile's user.js allows unsigned add-ons and enables that folder's scope."""

import json
import os
import signal
import subprocess
import sys
import time
import zipfile

import installed

ADDON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "firefox-extension")
ADDON_ID = "quill-test@example.com"
RESULTS_HOST = "com.quill.results"

PREFERENCES = {
    "xpinstall.signatures.required": False,
    "extensions.autoDisableScopes": 0,
    "extensions.enabledScopes": 15,
    # Quiet and offline.
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "extensions.update.enabled": False,
    "app.normandy.enabled": False,
    "network.proxy.type": 0,
    "network.dns.disableIPv6": True,
    "browser.safebrowsing.update.enabled": False,
}

# The results host: a native host in Python, started by Firefox with the environment the test
# gave Firefox.
RESULTS_HOST_SOURCE = r'''#!{python}
import json, os, struct, sys
def read():
    prefix = sys.stdin.buffer.read(4)
    if len(prefix) < 4:
        return None
    return json.loads(sys.stdin.buffer.read(struct.unpack("=I", prefix)[0]))
def write(value):
    body = json.dumps(value).encode()
    sys.stdout.buffer.write(struct.pack("=I", len(body)) + body)
    sys.stdout.buffer.flush()
while (message := read()) is not None:
    if message.get("type") == "ping":  # quill-host-setup's check
        write({"ok": True})
    elif message.get("type") == "plan":
        with open(os.environ["QUILL_FIREFOX_PLAN"], encoding="utf-8") as f:
            write(json.load(f))
    else:
        target = os.environ["QUILL_FIREFOX_RESULTS"]
        with open(target + ".partial", "w", encoding="utf-8") as f:
            json.dump(message["results"], f)
        os.rename(target + ".partial", target)
        write({"ok": True})
'''


def exit_unless_installed():
    installed.exit_unless_installed("firefox-esr")


def write_results_host(path):
    with open(path, "w", encoding="utf-8") as f:
        f.write(RESULTS_HOST_SOURCE.replace("{python}", sys.executable))
    os.chmod(path, 0o755)


class Firefox:
    """A profile with the test add-on, in which each run() starts Firefox once; the plans and
    results go to `folder`."""

    def __init__(self, profile, folder):
        self.folder = folder
        self.profile = profile
        os.makedirs(folder, exist_ok=True)
        os.makedirs(os.path.join(self.profile, "extensions"))
        with open(os.path.join(self.profile, "user.js"), "w", encoding="utf-8") as f:
            for name, value in PREFERENCES.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        xpi = os.path.join(self.profile, "extensions", ADDON_ID + ".xpi")
        with zipfile.ZipFile(xpi, "w") as archive:
            for name in os.listdir(ADDON):
                archive.write(os.path.join(ADDON, name), name)
        self.runs = 0

    def run(self, steps, env, log, timeout=120):
        """Starts Firefox with `env`, lets the add-on take `steps` and returns one result per
        step: {"reply": ...} or {"error": "<the browser's message>"}."""
        self.runs += 1
        plan = os.path.join(self.folder, f"plan-{self.runs}.json")
        results = os.path.join(self.folder, f"results-{self.runs}.json")
        with open(plan, "w", encoding="utf-8") as f:
            json.dump({"steps": steps}, f)
        process = subprocess.Popen(
            [installed.which("firefox-esr"), "--headless", "--no-remote", "--profile",
             self.profile, "about:blank"],
            env=dict(env, QUILL_FIREFOX_PLAN=plan, QUILL_FIREFOX_RESULTS=results,
                     MOZ_CRASHREPORTER_DISABLE="1"),
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        try:
            deadline = time.monotonic() + timeout
            while not os.path.exists(results):
                if process.poll() is not None:
                    raise AssertionError(f"Firefox ended ({process.returncode}) before the "
                                         "add-on handed in its results")
                if time.monotonic() > deadline:
                    raise TimeoutError(f"no results from the add-on within {timeout} s")
                time.sleep(0.1)
            with open(results, encoding="utf-8") as f:
                found = json.load(f)
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        if isinstance(found, dict):
            raise AssertionError(f"the add-on could not run its plan: {found}")
        return found

"""A home of the test's own in which the built quill-host-setup registers hosts for Chromium and
Firefox (which reads ~/.mozilla/native-messaging-hosts of this home).

HOME, XDG_CONFIG_HOME and the machine-wide root all lie in the scratch folder. The browser is
given the user data folder it has outside headless mode, $XDG_CONFIG_HOME/chromium (headless
mode would make a temporary one), so the folder quill-host-setup chose is the one on trial."""

import os
import subprocess

from chromium import extension_id
from firefox import ADDON_ID


class ScratchHome:
    def __init__(self, scratch, bin_dir):
        self.setup_program = os.path.join(bin_dir, "quill-host-setup")
        self.env = dict(os.environ)
        self.env.update(HOME=os.path.join(scratch, "home"),
                        XDG_CONFIG_HOME=os.path.join(scratch, "config"),
                        QUILL_SETUP_SYSTEM_ROOT=os.path.join(scratch, "machine"),
                        QUILL_CONFIG=os.path.join(scratch, "quill"))
        for variable in ("XDG_DATA_HOME", "QUILL_GUI_BIN", "DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(variable, None)
        for folder in ("home", "config", "machine", "quill"):
            os.makedirs(os.path.join(scratch, folder))
        self.user_data_dir = os.path.join(self.env["XDG_CONFIG_HOME"], "chromium")

    def setup(self, *args):
        """Runs quill-host-setup with the scratch home and prints what it said."""
        done = subprocess.run([self.setup_program, *args], env=self.env, capture_output=True,
                              text=True)
        print(f"$ quill-host-setup {' '.join(args)}  -> {done.returncode}\n{done.stdout}"
              f"{done.stderr}", flush=True)
        return done

    def register(self, name=None, host=None, browser="chromium"):
        """Registers a host for the browser and its test extension (the quill-host beside the
        setup program unless `host` names another), and requires that check finds it healthy."""
        named = ["--name", name] if name else []
        program = ["--host", host] if host else []
        extension = (["--firefox-extension", ADDON_ID] if browser == "firefox"
                     else ["--chrome-extension", extension_id()])
        installed = self.setup("install", "--browser", browser, *extension, *named, *program)
        assert installed.returncode == 0, "install failed"
        checked = self.setup("check", "--browser", browser, *named)
        assert checked.returncode == 0, "check does not find the registration healthy"

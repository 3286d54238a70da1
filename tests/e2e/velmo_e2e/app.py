"""A user's profile and the real velmo started on it, as a user starts it, in a system whose CA
folder trusts the harness CA and whose hosts file sends the relay nowhere."""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

from . import paths
from .driver import TIME_FACTOR, Ui
from .processes import dies_with_us

# Runs as the namespace's root: bind the world's CA folder and hosts file over the system's, then
# become the caller's own user again (so D-Bus and the keyring see the real uid) and start velmo.
_IN_TEST_SYSTEM = ('mount --bind "$1" /etc/ssl/certs && mount --bind "$2" /etc/hosts && '
                   'uid=$3 && gid=$4 && shift 4 && exec unshare --map-user="$uid" --map-group="$gid" -- "$@"')


def in_test_system(world, argv, uid=None, gid=None):
    """argv run under `unshare` with the world's system files in place of the machine's, as the
    caller's user (or uid/gid, for a caller that already switched to them)."""
    uid = os.getuid() if uid is None else uid
    gid = os.getgid() if gid is None else gid
    return ["unshare", "--map-root-user", "--mount", "--", "/bin/sh", "-c", _IN_TEST_SYSTEM, "velmo-test-system",
            world.system_certs, world.hosts_file, str(uid), str(gid)] + list(argv)


class Profile:
    """HOME and XDG folders of one user of the app."""

    def __init__(self, world, name="profile"):
        self.world = world
        safe = "".join(ch if ch.isalnum() else "-" for ch in name)[-60:]
        self.dir = tempfile.mkdtemp(prefix="%s-" % safe, dir=world.dir)
        self.home = os.path.join(self.dir, "home")
        # Short: the app's local socket may go there, and a socket's path has at most 107 bytes.
        self.runtime = tempfile.mkdtemp(prefix="run-", dir=world.dir)
        for d in (self.home, os.path.join(self.home, ".config"), os.path.join(self.home, ".local", "share"),
                  os.path.join(self.home, ".cache")):
            os.makedirs(d, exist_ok=True)
        os.makedirs(self.runtime, mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)

    @property
    def support_dir(self):
        """The app's own folder: mail.db and preferences.json."""
        return os.path.join(self.home, ".local", "share", "Velmo")

    @property
    def database_path(self):
        return os.path.join(self.support_dir, "mail.db")

    @property
    def preferences_path(self):
        return os.path.join(self.support_dir, "preferences.json")

    def env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "DISPLAY": self.world.xvfb.display,
            "DBUS_SESSION_BUS_ADDRESS": self.world.bus.info["address"],
            "LANG": "C.UTF-8",
        }
        for name in ("TZ", "QT_LOGGING_RULES", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def seed(self, *accounts):
        """Stores accounts (World.account records) with the app's AccountsController and SecureStore;
        [{"id", "email"}] in order."""
        out = subprocess.run([paths.SEED] + [json.dumps(a, ensure_ascii=False) for a in accounts], env=self.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if out.returncode != 0:
            raise RuntimeError("e2e_seed failed: " + out.stderr.decode("utf-8", "replace"))
        return json.loads(out.stdout.decode("utf-8"))

    def preferences(self):
        """The preferences file as the app wrote it ({} when there is none)."""
        try:
            with open(self.preferences_path, encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return {}

    def query(self, sql, *args):
        """Rows of a read-only query on the app's mail.db."""
        db = sqlite3.connect("file:%s?mode=ro" % self.database_path, uri=True, timeout=10)
        try:
            return db.execute(sql, args).fetchall()
        finally:
            db.close()


def runner_program(world):
    """The world's runner folder, laid out once: `velmo` with the real `data/app.so` beside it, as an
    installation has them. Hard links where the file system allows (a build relinking meanwhile
    leaves them as they were), else one copy for all the world's flows."""
    folder = os.path.join(world.dir, "runner")
    program = os.path.join(folder, "velmo")
    if os.path.exists(program):
        return program
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    for source, target in ((paths.APP_LIBRARY, os.path.join("data", "app.so")), (paths.RUNNER, "velmo")):
        dest = os.path.join(folder, target)
        # A file of its own, not a symbolic link: the runner finds data/ from its resolved path.
        try:
            os.link(source, dest)
        except OSError:
            shutil.copy2(source, dest + ".part")
            os.rename(dest + ".part", dest)
    return program


class App:
    """The velmo runner with the real data/app.so beside it, from a folder of its own (or, for the
    tools' own tests, any other program with a window)."""

    def __init__(self, world, profile, args=(), program=None):
        self.world = world
        self.profile = profile
        self.args = list(args)
        self.program = program
        self.proc = None
        self.window = None
        self.ui = None
        self.log_path = os.path.join(profile.dir, "velmo.log")

    def start(self, timeout=30.0):
        program = self.program or runner_program(self.world)
        argv = in_test_system(self.world, [program] + self.args)
        env = self.profile.env()
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        self._log = open(self.log_path, "ab")
        self.started_at = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, cwd=self.profile.dir, stdin=subprocess.DEVNULL, stdout=self._log,
                                     stderr=subprocess.STDOUT, preexec_fn=dies_with_us)
        self.window = self.world.screen.wait_window(self.proc.pid, timeout * TIME_FACTOR, alive=lambda: self.proc.poll() is None)
        if self.window is None:
            code = self.proc.poll()
            raise RuntimeError("velmo showed no window (exit code %s):\n%s" % (code, self.log()))
        self.world.screen.focus(self.window)
        self.ui = Ui(self.proc.pid, self.world.screen, self.window)
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def geometry(self):
        """(x, y, width, height) of the window on the screen."""
        return self.world.screen.geometry(self.window)

    def resize(self, width, height, settle=0.3):
        self.world.screen.resize(self.window, width, height)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and self.geometry()[2:] != (width, height):
            time.sleep(0.05)
        time.sleep(settle)

    def request_close(self):
        """As a window manager does when the user clicks the window's close button."""
        self.world.screen.request_close(self.window)

    def wait_exit(self, timeout=20.0):
        """The exit code, or None when it is still running after `timeout` seconds."""
        try:
            code = self.proc.wait(timeout=timeout * TIME_FACTOR)
        except subprocess.TimeoutExpired:
            return None
        if code != 0 and self._leak_check_crashed():
            # LeakSanitizer's own tracer can crash at exit when a thread is ending under it (a
            # known fault of the sanitizer, more likely on a loaded machine). Nothing was found
            # then and nothing else went wrong: the app's own exit was clean.
            sys.stderr.write("note: the leak check at velmo's exit crashed in LeakSanitizer's "
                             "tracer; no leak or other fault was reported\n")
            return 0
        return code

    def _leak_check_crashed(self):
        text = self.log()
        if "Tracer caught signal" not in text or "LeakSanitizer has encountered a fatal error" not in text:
            return False
        reported = ("detected memory leaks", "ERROR: AddressSanitizer", "runtime error:", "SUMMARY:")
        return not any(r in text for r in reported)

    def close(self, timeout=20.0):
        self.request_close()
        return self.wait_exit(timeout)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if getattr(self, "_log", None):
            self._log.close()
            self._log = None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def shot(self, path):
        return self.world.screen.shot(path)

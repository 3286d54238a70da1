"""Everything a flow's app talks to: a private X server, a session bus with an unlocked keyring,
the notification mock and the AT-SPI registry, the harness Dovecot (two users) and SMTP server,
and the system as the app sees it (the test CA among the system's, the relay host on a closed
port)."""

import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from . import paths
from .processes import HarnessServer, dies_with_us, stop_process
from .x11 import Screen, Xvfb, load_cyrillic_keymap

USERS = ("alice@velmo.test", "bob@velmo.test")
_RAWLOG_LINE = re.compile(r"^(\d+\.\d+) [A-Za-z0-9.]+ ([A-Za-z].*)$")
NAMES = {"alice@velmo.test": "Алиса Воронцова", "bob@velmo.test": "Борис Лебедев"}

# Hosts the app reaches on its own (the relay, Google's token service): none may leave the machine.
REMOTE_HOSTS = ("velmo.dovra.ru", "oauth2.googleapis.com", "accounts.google.com")


def _refused(address, port=443):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(1.0)
        try:
            s.connect((address, port))
        except ConnectionRefusedError:
            return True
        except OSError:
            return False
        return False


def closed_loopback_address(port=443):
    """A loopback address where `port` refuses connections at once."""
    for last in range(1, 60):
        address = "127.0.%d.%d" % (last // 250, 1 + last % 250) if last > 1 else "127.0.0.1"
        if _refused(address, port):
            return address
    raise RuntimeError("no loopback address refuses port %d" % port)


class World:
    def __init__(self, users=USERS, smtp=True, notifications=True, screen=(1280, 800), smtp_reject=()):
        self.users = list(users)
        self.want_smtp = smtp
        self.smtp_reject = list(smtp_reject)  # RCPT TO these gets 550
        self.want_notifications = notifications
        self.screen_size = screen
        self.dir = None
        self.xvfb = None
        self.screen = None
        self.bus = None
        self.a11y = None
        self.imap = None
        self.smtp = None
        self.system_certs = None
        self.hosts_file = None
        self.relay_address = None

    # --- start and stop

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="velmo-e2e-")
        os.chmod(self.dir, 0o755)  # Dovecot's login processes (as root: dovenull) look inside
        try:
            self.xvfb = Xvfb(*self.screen_size).start()
            os.environ["DISPLAY"] = self.xvfb.display
            user_args = []
            for u in self.users:
                user_args += ["--user", u]
            self.imap = HarnessServer(paths.harness("dovecot.py"), user_args).start()
            bus_args = [] if self.want_notifications else ["--no-notifications"]
            self.bus = HarnessServer(paths.harness("session_bus.py"), bus_args).start()
            load_cyrillic_keymap(self.xvfb.display)
            self.bus.wait_ready()
            os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.bus.info["address"]
            self._start_a11y()
            self.imap.wait_ready()
            if self.want_smtp:
                d = self.imap.info["dir"]
                smtp_args = ["--deliver-dovecot", d, "--ca-dir", os.path.join(d, "tls")]
                for address in self.smtp_reject:
                    smtp_args += ["--reject-rcpt", address]
                self.smtp = HarnessServer(paths.harness("smtp_server.py"), smtp_args).start()
                self.smtp.wait_ready()
            self._make_system_files()
            self.screen = Screen(self.xvfb.display)
        except BaseException:
            self.stop()
            raise
        return self

    def _start_a11y(self):
        env = dict(os.environ, DISPLAY=self.xvfb.display, DBUS_SESSION_BUS_ADDRESS=self.bus.info["address"])
        runtime = os.path.join(self.dir, "a11y-runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        self.a11y = subprocess.Popen([paths.AT_SPI_BUS_LAUNCHER, "--launch-immediately"], env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "a11y.log"), "ab"),
                                     preexec_fn=dies_with_us)
        import dbus
        bus = dbus.bus.BusConnection(self.bus.info["address"])
        try:
            deadline = time.monotonic() + 15
            while not bus.name_has_owner("org.a11y.Bus"):
                if time.monotonic() > deadline or self.a11y.poll() is not None:
                    raise RuntimeError("the AT-SPI bus did not start")
                time.sleep(0.05)
        finally:
            bus.close()

    def _make_system_files(self):
        """The system CA folder with the harness CA added, and hosts sending remote hosts nowhere."""
        certs = os.path.join(self.dir, "system-certs")
        shutil.copytree("/etc/ssl/certs", certs, symlinks=True)
        ca_file = self.imap.info["ca_file"]
        shutil.copy(ca_file, os.path.join(certs, "velmo-test-ca.pem"))
        bundle = os.path.join(certs, "ca-certificates.crt")
        if os.path.exists(bundle):
            if os.path.islink(bundle):
                real = os.path.realpath(bundle)
                os.unlink(bundle)
                shutil.copy(real, bundle)
            with open(bundle, "ab") as out, open(ca_file, "rb") as ca:
                out.write(b"\n" + ca.read())
        subprocess.run(["openssl", "rehash", certs], check=True, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        self.system_certs = certs
        self.relay_address = closed_loopback_address()
        self.hosts_file = os.path.join(self.dir, "hosts")
        with open("/etc/hosts", encoding="utf-8") as f:
            hosts = f.read()
        with open(self.hosts_file, "w", encoding="utf-8") as f:
            f.write(hosts.rstrip("\n") + "\n# velmo end-to-end tests\n")
            for host in REMOTE_HOSTS:
                f.write("%s %s\n" % (self.relay_address, host))
        for p in (certs, self.hosts_file):
            os.chmod(p, 0o755 if os.path.isdir(p) else 0o644)

    def stop(self):
        if self.screen:
            try:
                self.screen.close()
            except Exception:  # noqa: BLE001
                pass
            self.screen = None
        for server in (self.smtp, self.imap):
            if server:
                server.stop()
        stop_process(self.a11y)
        if self.bus:
            self.bus.stop()
        if self.xvfb:
            self.xvfb.stop()
        if self.dir and not os.environ.get("VELMO_HARNESS_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
        self.smtp = self.imap = self.a11y = self.bus = self.xvfb = None

    # --- what flows read and change on the servers

    def account(self, user=None):
        """The account record e2e_seed stores for a Dovecot user."""
        user = user or self.users[0]
        info = self.imap.info
        record = {"email": user, "password": info["users"][user], "name": NAMES.get(user, user),
                  "imap": {"host": info["host"], "port": info["tls_port"], "security": "tls"},
                  "smtp": {"host": info["host"], "port": self.smtp.info["port"] if self.smtp else 1,
                           "security": "starttls"}}
        return record

    def imap_client(self, *args, user=None):
        """Any imap_client.py command against the world's Dovecot, as JSON."""
        cmd = ["/usr/bin/python3", paths.harness("imap_client.py"), "--dir", self.imap.info["dir"]]
        if user:
            cmd += ["--user", user]
        out = subprocess.run(cmd + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return json.loads(out.stdout.decode("utf-8") or "{}")

    def append_fixtures(self, only=None):
        """The screens' mail (tests/fixtures/screens), dated from now."""
        cmd = ["/usr/bin/python3", paths.FIXTURES_SCRIPT, "append", "--dovecot-dir", self.imap.info["dir"]]
        for user in only or []:
            cmd += ["--only", user]
        out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        result = json.loads(out.stdout.decode("utf-8") or "{}")
        if not result.get("ok"):
            raise RuntimeError("fixtures not appended: %s" % result.get("error", out.stderr.decode()))
        return result["appended"]

    def command_log(self, user=None, times=False):
        """Every command clients sent after login as `user`, session after session (Dovecot's
        rawlog), without tags; with `times`, (epoch seconds, command) pairs."""
        user = user or self.users[0]
        files = sorted(glob.glob(os.path.join(self.imap.info["dir"], "home", user, "rawlog", "*.in")))
        out = []
        for path in files:
            with open(path, "rb") as f:
                for raw in f.read().decode("utf-8", "replace").splitlines():
                    # "<time> <tag> <command>"; message literals and continuation lines have no tag.
                    m = _RAWLOG_LINE.match(raw)
                    if m:
                        out.append((float(m.group(1)), m.group(2)) if times else m.group(2))
        if times:
            out.sort(key=lambda pair: pair[0])
        return out

    def sessions(self, user=None):
        """How many IMAP sessions `user` has logged in."""
        user = user or self.users[0]
        return len(glob.glob(os.path.join(self.imap.info["dir"], "home", user, "rawlog", "*.in")))

    def imap_outage(self, down, timeout=30.0):
        """Stops Dovecot (its connections drop, its ports refuse) or starts it again on the same
        ports with the same mail; returns once it is down, or lets a client log in again."""
        os.kill(self.imap.info["script_pid"], signal.SIGUSR1 if down else signal.SIGUSR2)
        state = os.path.join(self.imap.info["dir"], "state.json")
        deadline = time.monotonic() + timeout
        while True:
            try:
                with open(state, encoding="utf-8") as f:
                    if bool(json.load(f).get("down")) == down:
                        break
            except (OSError, ValueError):
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("Dovecot did not %s" % ("stop" if down else "come back"))
            time.sleep(0.05)
        while not down and not self.imap_client("status", "INBOX").get("ok"):
            if time.monotonic() > deadline:
                raise RuntimeError("Dovecot came back but refuses logins")
            time.sleep(0.1)

    def dovecot_log(self):
        try:
            with open(self.imap.info["log"], encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def notifications(self):
        """The Notify calls the mock daemon received."""
        out = subprocess.run(["/usr/bin/python3", paths.harness("session_bus.py"), "calls", "--address",
                              self.bus.info["address"], "--method", "Notify"], stdout=subprocess.PIPE, timeout=30)
        return json.loads(out.stdout.decode("utf-8")).get("calls", [])

    def sent_mail(self):
        """What the SMTP server accepted, one dict per message."""
        if not self.smtp:
            return []
        try:
            with open(self.smtp.info["messages"], encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

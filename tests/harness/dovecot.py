#!/usr/bin/python3
"""A private Dovecot IMAP server for tests.

  dovecot.py [start] [--dir DIR] [--user NAME[:PASSWORD]]... [--no-idle] [--no-move-uidplus]
             [--no-condstore] [--no-auto-folders] [--cert-name NAME]... [--ready-file FILE] [--keep]
      Starts Dovecot on two free loopback ports (implicit TLS and STARTTLS), prints one JSON
      line when it accepts connections, and runs until SIGTERM/SIGINT or EOF on stdin (when
      stdin is a pipe). Then it stops Dovecot and removes DIR (a given DIR only with --clean).
      SIGUSR1 stops Dovecot for an outage, SIGUSR2 starts it again on the same ports and mail.
  dovecot.py kick --dir DIR USER           disconnects every session of USER
  dovecot.py add-user --dir DIR USER [PASSWORD]
  dovecot.py doveadm --dir DIR ARGS...     runs doveadm against this instance
  dovecot.py info --dir DIR                prints the ready line again

The first user is alice@velmo.test / alice-secret unless --user is given. A user given without
a password gets "<local part>-secret".
"""

import argparse
import base64
import grp
import json
import os
import pwd
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_common as hc  # noqa: E402

DOVECOT = shutil.which("dovecot", path="/usr/sbin:/usr/bin:/sbin:/bin") or "/usr/sbin/dovecot"
DOVEADM = shutil.which("doveadm", path="/usr/bin:/usr/sbin:/bin:/sbin") or "/usr/bin/doveadm"
DEFAULT_USER = "alice@velmo.test"

# Dovecot 2.3's own post-login list; the variants drop entries from it. An explicit
# imap_capability replaces the list both before and after login.
FULL_CAPABILITY = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY "
                   "THREAD=REFERENCES THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL "
                   "CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 "
                   "CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS "
                   "BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE "
                   "LITERAL+ NOTIFY SPECIAL-USE")

SPECIAL_FOLDERS = [("Sent", "\\Sent"), ("Drafts", "\\Drafts"), ("Junk", "\\Junk"),
                   ("Trash", "\\Trash"), ("Archive", "\\Archive")]


def default_password(user):
    return user.split("@", 1)[0] + "-secret"


def parse_user(spec):
    if ":" in spec:
        name, password = spec.split(":", 1)
    else:
        name, password = spec, default_password(spec)
    check_user_name(name)
    return name, password


def check_user_name(name):
    if not name or any(c in name for c in "/:\n\r\t ") or name.startswith("."):
        raise ValueError("bad user name: %r" % name)


class Identity:
    """Who the Dovecot processes run as. As root: the mail files belong to the `mail` user
    (Dovecot refuses mail access as root) and login/internal processes use Dovecot's own
    users. As anyone else: everything runs as that user."""

    def __init__(self):
        self.root = os.geteuid() == 0
        if self.root:
            mail = _first_user(["mail", "nobody"])
            self.mail_uid, self.mail_gid = mail.pw_uid, mail.pw_gid
            self.login_user = _first_user(["dovenull", "nobody"]).pw_name
            self.internal_user = _first_user(["dovecot", "nobody"]).pw_name
            self.internal_group = grp.getgrgid(_first_user(["dovecot", "nobody"]).pw_gid).gr_name
        else:
            self.mail_uid, self.mail_gid = os.getuid(), os.getgid()
            me = pwd.getpwuid(os.getuid()).pw_name
            self.login_user = me
            self.internal_user = me
            self.internal_group = grp.getgrgid(os.getgid()).gr_name


def _first_user(names):
    for n in names:
        try:
            return pwd.getpwnam(n)
        except KeyError:
            continue
    raise RuntimeError("none of the users %s exists" % ", ".join(names))


def users_file(base):
    return os.path.join(base, "users")


def read_users(base):
    users = {}
    path = users_file(base)
    if not os.path.exists(path):
        return users
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split(":")
            if len(parts) >= 2 and parts[1].startswith("{PLAIN.b64}"):
                users[parts[0]] = base64.b64decode(parts[1][len("{PLAIN.b64}"):]).decode("utf-8")
    return users


def add_user(base, ident, name, password):
    check_user_name(name)
    home = os.path.join(base, "home", name)
    os.makedirs(os.path.join(home, "rawlog"), exist_ok=True)
    for p in (home, os.path.join(home, "rawlog")):
        os.chown(p, ident.mail_uid, ident.mail_gid)
        os.chmod(p, 0o700)
    users = read_users(base)
    users[name] = password
    lines = []
    for n, pw in users.items():
        enc = base64.b64encode(pw.encode("utf-8")).decode("ascii")
        lines.append("%s:{PLAIN.b64}%s:%d:%d::%s::\n" % (
            n, enc, ident.mail_uid, ident.mail_gid, os.path.join(base, "home", n)))
    tmp = users_file(base) + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.writelines(lines)
    os.chmod(tmp, 0o644)
    os.replace(tmp, users_file(base))


def write_config(base, ident, tls_port, plain_port, capability, cert, key, auto_folders=True):
    auto = "    auto = subscribe\n" if auto_folders else ""
    special = "".join(
        "  mailbox %s {\n    special_use = %s\n%s  }\n" % (name, use, auto)
        for name, use in SPECIAL_FOLDERS)
    cap_line = "imap_capability = %s\n" % capability if capability else ""
    chroot = "  chroot =\n"
    conf = f"""# Written by tests/harness/dovecot.py for one test run.
base_dir = {base}/run
state_dir = {base}/state
instance_name = velmo-test-{os.getpid()}-{tls_port}
protocols = imap
listen = 127.0.0.1
log_path = {base}/dovecot.log
info_log_path = {base}/dovecot.log
debug_log_path = {base}/dovecot.log
log_timestamp = "%Y-%m-%d %H:%M:%S "
default_login_user = {ident.login_user}
default_internal_user = {ident.internal_user}
default_internal_group = {ident.internal_group}
first_valid_uid = {ident.mail_uid}
last_valid_uid = 0
first_valid_gid = {ident.mail_gid}
last_valid_gid = 0
ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
auth_failure_delay = 0
auth_mechanisms = plain login
disable_plaintext_auth = no
login_greeting = Velmo test IMAP ready.
mail_location = maildir:~/Maildir:LAYOUT=fs
mail_max_userip_connections = 200
mailbox_idle_check_interval = 1 secs
mail_fsync = never
imap_idle_notify_interval = 2 mins
rawlog_dir = %h/rawlog
{cap_line}
namespace inbox {{
  inbox = yes
  separator = /
  prefix =
{special}}}

passdb {{
  driver = passwd-file
  args = username_format=%u {users_file(base)}
}}
userdb {{
  driver = passwd-file
  args = username_format=%u {users_file(base)}
}}

service imap-login {{
{chroot}  inet_listener imap {{
    address = 127.0.0.1
    port = {plain_port}
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {tls_port}
    ssl = yes
  }}
}}
service anvil {{
{chroot}}}
service stats {{
  unix_listener stats-reader {{
    mode = 0666
  }}
  unix_listener stats-writer {{
    mode = 0666
  }}
}}
"""
    path = os.path.join(base, "dovecot.conf")
    with open(path, "w") as f:
        f.write(conf)
    os.chmod(path, 0o644)
    return path


def capability_for(idle, move_uidplus, condstore=True):
    if idle and move_uidplus and condstore:
        return ""
    drop = set()
    if not condstore:
        drop.update({"CONDSTORE", "QRESYNC"})
    if not idle:
        drop.add("IDLE")
    if not move_uidplus:
        drop.update({"MOVE", "UIDPLUS"})
    return " ".join(c for c in FULL_CAPABILITY.split() if c not in drop)


def check_traversable(path):
    """Login and mail processes run as other users; every folder above DIR must let them in."""
    p = os.path.abspath(path)
    while True:
        parent = os.path.dirname(p)
        if parent == p:
            return
        p = parent
        if not os.stat(p).st_mode & 0o001:
            raise RuntimeError("folder %s is not searchable by other users; Dovecot's "
                               "processes could not reach %s" % (p, path))


def wait_ready(proc, tls_port, plain_port, ca_file, deadline):
    """True when both listeners answer with a greeting (the TLS one with a verified handshake)."""
    ctx = ssl.create_default_context(cafile=ca_file)
    ctx.check_hostname = False  # a probe only; the certificate may carry other names on purpose
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection((hc.LOOPBACK, plain_port), timeout=2) as s:
                if not s.recv(200).startswith(b"* OK"):
                    raise OSError("no greeting")
            with socket.create_connection((hc.LOOPBACK, tls_port), timeout=2) as raw:
                with ctx.wrap_socket(raw, server_hostname=hc.LOOPBACK) as s:
                    if not s.recv(200).startswith(b"* OK"):
                        raise OSError("no greeting")
            return True
        except (OSError, ssl.SSLError):
            time.sleep(0.05)
    return False


def log_tail(base, n=30):
    out = []
    for name in ("dovecot.stderr", "dovecot.log"):
        p = os.path.join(base, name)
        if os.path.exists(p):
            with open(p, errors="replace") as f:
                out.extend(f.read().splitlines()[-n:])
    return "\n".join(out)


def stop_dovecot(proc, timeout=10):
    """Dovecot runs in a process group of its own. Its master alone takes over a second to
    wind down; signalling the whole group ends it at once."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=5)
    # Whatever of the group is still there (a child that missed the signal) goes too.
    deadline = time.monotonic() + 2
    while time.monotonic() < deadline:
        try:
            os.killpg(proc.pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.02)
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def state_path(base):
    return os.path.join(base, "state.json")


def load_state(base):
    with open(state_path(base), encoding="utf-8") as f:
        return json.load(f)


def save_state(base, **changes):
    """Updates the state file, keeping what add-user wrote there meanwhile."""
    state = load_state(base)
    state.update(changes)
    with open(state_path(base) + ".tmp", "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(state_path(base) + ".tmp", state_path(base))


def cmd_start(args):
    hc.die_with_parent()
    created = args.dir is None
    base = os.path.abspath(args.dir or hc.make_temp_dir("velmo-dovecot-"))
    proc = None
    stopping = threading.Event()
    lock = threading.Lock()
    clean = created or args.clean

    def cleanup():
        with lock:
            stop_dovecot(proc)
            if clean and not args.keep:
                shutil.rmtree(base, ignore_errors=True)

    started = threading.Event()

    def on_signal(signum, frame):
        stopping.set()
        if not started.is_set():
            raise RuntimeError("stopped by signal %d before Dovecot was ready" % signum)

    hc.install_stop_signals(on_signal)
    try:
        os.makedirs(base, exist_ok=True)
        os.chmod(base, 0o755)
        ident = Identity()
        if ident.root:
            check_traversable(base)
        home_root = os.path.join(base, "home")
        os.makedirs(home_root, exist_ok=True)
        os.chown(home_root, ident.mail_uid, ident.mail_gid)
        os.chmod(home_root, 0o755)
        os.makedirs(os.path.join(base, "state"), exist_ok=True)
        users = [parse_user(u) for u in (args.user or [DEFAULT_USER])]
        for name, pw in users:
            add_user(base, ident, name, pw)
        ca_file, cert, key = hc.make_tls(os.path.join(base, "tls"), args.cert_name or hc.DEFAULT_CERT_NAMES)
        capability = capability_for(not args.no_idle, not args.no_move_uidplus, not args.no_condstore)

        deadline = time.monotonic() + args.start_timeout
        attempt = 0
        while True:
            attempt += 1
            tls_port, plain_port = hc.free_port(), hc.free_port()
            while plain_port == tls_port:
                plain_port = hc.free_port()
            conf = write_config(base, ident, tls_port, plain_port, capability, cert, key,
                                not args.no_auto_folders)
            with open(os.path.join(base, "dovecot.log"), "a"):
                pass
            stderr = open(os.path.join(base, "dovecot.stderr"), "ab")
            proc = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdin=subprocess.DEVNULL,
                                    stdout=stderr, stderr=stderr, start_new_session=True,
                                    preexec_fn=hc.child_dies_with_us)
            stderr.close()
            if wait_ready(proc, tls_port, plain_port, ca_file, deadline):
                break
            tail = log_tail(base)
            proc_exited = proc.poll() is not None
            stop_dovecot(proc)
            proc = None
            if "in use" in tail and attempt < 6 and time.monotonic() < deadline:
                continue
            if proc_exited:
                raise RuntimeError("Dovecot exited at start:\n%s" % tail)
            raise RuntimeError("Dovecot did not answer within %ss:\n%s" % (args.start_timeout, tail))

        first_user, first_pw = users[0]
        info = {
            "ready": True,
            "host": hc.LOOPBACK,
            "tls_port": tls_port,
            "starttls_port": plain_port,
            "ca_file": ca_file,
            "user": first_user,
            "password": first_pw,
            "users": {n: p for n, p in users},
            "pid": proc.pid,
            "script_pid": os.getpid(),
            "dir": base,
            "config": conf,
            "log": os.path.join(base, "dovecot.log"),
            "doveadm": [DOVEADM, "-c", conf],
            "idle": not args.no_idle,
            "move_uidplus": not args.no_move_uidplus,
            "condstore": not args.no_condstore,
        }
        with open(state_path(base), "w", encoding="utf-8") as f:
            json.dump(info, f)
        hc.emit(info, args.ready_file)
        started.set()

        # An outage on request: SIGUSR1 stops Dovecot, SIGUSR2 starts it again on the same ports
        # and mail; the state file says which ("down": true while stopped).
        wanted = {"down": False}

        def on_outage(signum, frame):
            wanted["down"] = signum == signal.SIGUSR1

        signal.signal(signal.SIGUSR1, on_outage)
        signal.signal(signal.SIGUSR2, on_outage)
        hc.watch_stdin(stopping.set)
        while not stopping.is_set():
            if wanted["down"] and proc is not None:
                with lock:
                    stop_dovecot(proc)
                    proc = None
                save_state(base, down=True)
            elif not wanted["down"] and proc is None:
                stderr = open(os.path.join(base, "dovecot.stderr"), "ab")
                with lock:
                    proc = subprocess.Popen([DOVECOT, "-F", "-c", conf], stdin=subprocess.DEVNULL,
                                            stdout=stderr, stderr=stderr, start_new_session=True,
                                            preexec_fn=hc.child_dies_with_us)
                stderr.close()
                if not wait_ready(proc, tls_port, plain_port, ca_file, time.monotonic() + 20):
                    sys.stderr.write("dovecot did not come back:\n%s\n" % log_tail(base))
                    cleanup()
                    return 1
                save_state(base, down=False, pid=proc.pid)
            if proc is not None and proc.poll() is not None:
                sys.stderr.write("dovecot exited unexpectedly:\n%s\n" % log_tail(base))
                cleanup()
                return 1
            stopping.wait(0.5)
        cleanup()
        return 0
    except Exception as e:  # noqa: BLE001 - any failure must reach the test as a message
        cleanup()
        hc.emit({"ready": False, "error": str(e)}, args.ready_file)
        return 1


def doveadm(base, *argv, timeout=30, input=None):
    state = load_state(base)
    return subprocess.run(state["doveadm"] + list(argv), input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout)


def cmd_kick(args):
    proc = doveadm(args.dir, "kick", args.user_name)
    # doveadm kick exits 68 (EX_NOUSER) when the user had no session; that is not a failure.
    ok = proc.returncode in (0, 68)
    out = {"ok": ok, "output": proc.stdout.decode(errors="replace").strip()}
    if not ok:
        out["error"] = proc.stderr.decode(errors="replace").strip()
    print(json.dumps(out))
    return 0 if ok else 1


def cmd_add_user(args):
    base = os.path.abspath(args.dir)
    password = args.password if args.password is not None else default_password(args.user_name)
    add_user(base, Identity(), args.user_name, password)
    try:
        state = load_state(base)
        state["users"][args.user_name] = password
        with open(state_path(base) + ".tmp", "w", encoding="utf-8") as f:
            json.dump(state, f)
        os.replace(state_path(base) + ".tmp", state_path(base))
    except FileNotFoundError:
        pass
    print(json.dumps({"ok": True, "user": args.user_name, "password": password}))
    return 0


def cmd_doveadm(args):
    proc = doveadm(args.dir, *args.rest)
    sys.stdout.write(proc.stdout.decode(errors="replace"))
    sys.stderr.write(proc.stderr.decode(errors="replace"))
    return proc.returncode


def cmd_info(args):
    print(json.dumps(load_state(args.dir)))
    return 0


def main(argv):
    if not argv or argv[0].startswith("-"):
        argv = ["start"] + argv
    p = argparse.ArgumentParser(prog="dovecot.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("--dir")
    s.add_argument("--user", action="append", help="NAME[:PASSWORD], repeatable; the first is the main user")
    s.add_argument("--no-idle", action="store_true")
    s.add_argument("--no-move-uidplus", action="store_true")
    s.add_argument("--no-condstore", action="store_true", help="CONDSTORE and QRESYNC not advertised")
    s.add_argument("--no-auto-folders", action="store_true",
                   help="the special-use folders are not created; once created they carry their flag")
    s.add_argument("--cert-name", action="append",
                   help="name (IP or DNS) the server certificate carries; default 127.0.0.1 and localhost")
    s.add_argument("--ready-file")
    s.add_argument("--keep", action="store_true", help="keep the folder after stopping")
    s.add_argument("--clean", action="store_true", help="remove a given --dir after stopping")
    s.add_argument("--start-timeout", type=float, default=20.0)
    k = sub.add_parser("kick")
    k.add_argument("--dir", required=True)
    k.add_argument("user_name")
    a = sub.add_parser("add-user")
    a.add_argument("--dir", required=True)
    a.add_argument("user_name")
    a.add_argument("password", nargs="?")
    d = sub.add_parser("doveadm")
    d.add_argument("--dir", required=True)
    d.add_argument("rest", nargs=argparse.REMAINDER)
    i = sub.add_parser("info")
    i.add_argument("--dir", required=True)
    args = p.parse_args(argv)
    return {"start": cmd_start, "kick": cmd_kick, "add-user": cmd_add_user,
            "doveadm": cmd_doveadm, "info": cmd_info}[args.cmd](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

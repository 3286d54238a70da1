#!/usr/bin/python3
"""A private D-Bus session bus for tests, with an unlocked Secret Service and a mock
notification daemon on it.

  session_bus.py [start] [--dir DIR] [--no-keyring] [--no-notifications]
                 [--keyring-password PW] [--notification-capabilities 'actions body ...']
                 [--ready-file FILE]
      Starts dbus-daemon with its own config, gnome-keyring-daemon (secrets component, the
      "login" collection unlocked with PW) and python3-dbusmock's notification_daemon
      template, prints one JSON ready line with the bus address and runs until
      SIGTERM/SIGINT or EOF on stdin (when stdin is a pipe).
  session_bus.py calls --address ADDR [--method Notify]
      prints the mock's recorded calls as JSON
  session_bus.py clear-calls --address ADDR

From a shell: read "address" from the ready line and export DBUS_SESSION_BUS_ADDRESS=<address>.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_common as hc  # noqa: E402

# The mock's own defaults plus actions, so a client may offer an "open" action.
DEFAULT_CAPABILITIES = "actions body body-markup icon-static persistence"

NOTIFY_ARGS = ["app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints",
               "expire_timeout"]

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <!-- Only our own (empty) service folder: nothing from the machine gets activated here. -->
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="reply_timeout">60000</limit>
</busconfig>
"""


def to_plain(v):
    """dbus-python values to JSON-able ones."""
    import dbus
    if isinstance(v, (dbus.Boolean,)):
        return bool(v)
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                      dbus.UInt64)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, dbus.ByteArray):
        return list(bytes(v))
    if isinstance(v, (dbus.Array, list, tuple, dbus.Struct)):
        return [to_plain(x) for x in v]
    if isinstance(v, (dbus.Dictionary, dict)):
        return {str(k): to_plain(x) for k, x in v.items()}
    return v


def mock_object(address):
    import dbus
    bus = dbus.bus.BusConnection(address)
    obj = bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    return dbus.Interface(obj, "org.freedesktop.DBus.Mock")


def recorded_calls(address, method=None):
    mock = mock_object(address)
    raw = mock.GetMethodCalls(method) if method else mock.GetCalls()
    out = []
    for entry in raw:
        if method:
            ts, args = entry
            name = method
        else:
            ts, name, args = entry
        item = {"timestamp": int(ts), "method": str(name), "args": to_plain(args)}
        if str(name) == "Notify" and len(args) == len(NOTIFY_ARGS):
            item.update({k: to_plain(a) for k, a in zip(NOTIFY_ARGS, args)})
        out.append(item)
    return out


def wait_for_name(address, name, proc, deadline):
    import dbus
    bus = dbus.bus.BusConnection(address)
    try:
        while time.monotonic() < deadline:
            if proc is not None and proc.poll() is not None:
                return False
            if bus.name_has_owner(name):
                return True
            time.sleep(0.05)
        return False
    finally:
        bus.close()


def keyring_usable(address, deadline):
    """The default collection exists and is unlocked."""
    import dbus
    bus = dbus.bus.BusConnection(address)
    try:
        while time.monotonic() < deadline:
            try:
                svc = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                                     "org.freedesktop.Secret.Service")
                path = svc.ReadAlias("default")
                if path != "/":
                    props = dbus.Interface(bus.get_object("org.freedesktop.secrets", path),
                                           "org.freedesktop.DBus.Properties")
                    if not props.Get("org.freedesktop.Secret.Collection", "Locked"):
                        return str(path)
            except dbus.DBusException:
                pass
            time.sleep(0.05)
        return None
    finally:
        bus.close()


def cmd_start(args):
    hc.die_with_parent()
    created = args.dir is None
    base = os.path.abspath(args.dir or hc.make_temp_dir("velmo-dbus-"))
    procs = []
    lock = threading.Lock()
    stopping = threading.Event()
    started = threading.Event()

    def cleanup():
        with lock:
            for p in reversed(procs):
                if p.poll() is None:
                    p.terminate()
            for p in reversed(procs):
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
            procs.clear()
            if (created or args.clean) and not args.keep:
                shutil.rmtree(base, ignore_errors=True)

    def on_signal(signum, frame):
        stopping.set()
        if not started.is_set():
            raise RuntimeError("stopped by signal %d before the bus was ready" % signum)

    hc.install_stop_signals(on_signal)
    try:
        deadline = time.monotonic() + args.start_timeout
        for sub in ("services", "home", "data", "config", "cache", "runtime"):
            os.makedirs(os.path.join(base, sub), exist_ok=True)
        os.chmod(os.path.join(base, "runtime"), 0o700)
        socket_path = os.path.join(base, "bus")
        conf = os.path.join(base, "bus.conf")
        with open(conf, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket_path, services=os.path.join(base, "services")))

        env = dict(os.environ)
        for k in ("DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
                  "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"):
            env.pop(k, None)
        env.update({"HOME": os.path.join(base, "home"),
                    "XDG_DATA_HOME": os.path.join(base, "data"),
                    "XDG_CONFIG_HOME": os.path.join(base, "config"),
                    "XDG_CACHE_HOME": os.path.join(base, "cache"),
                    "XDG_RUNTIME_DIR": os.path.join(base, "runtime")})

        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=open(os.path.join(base, "dbus.log"), "ab"), env=env,
                               preexec_fn=hc.child_dies_with_us)
        procs.append(bus)
        line = bus.stdout.readline().decode().strip()
        if not line:
            raise RuntimeError("dbus-daemon did not start: " + _tail(os.path.join(base, "dbus.log")))
        address = line
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        info = {"ready": True, "address": address, "dir": base, "pid": os.getpid(),
                "bus_pid": bus.pid, "env": {k: env[k] for k in ("HOME", "XDG_DATA_HOME",
                                                               "XDG_RUNTIME_DIR")}}
        if not args.no_keyring:
            log = open(os.path.join(base, "keyring.log"), "ab")
            kr = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock",
                                   "--components=secrets"],
                                  stdin=subprocess.PIPE, stdout=log, stderr=log, env=env,
                                  preexec_fn=hc.child_dies_with_us)
            log.close()
            procs.append(kr)
            kr.stdin.write(args.keyring_password.encode())
            kr.stdin.close()
            if not wait_for_name(address, "org.freedesktop.secrets", kr, deadline):
                raise RuntimeError("gnome-keyring-daemon did not appear on the bus: "
                                   + _tail(os.path.join(base, "keyring.log")))
            collection = keyring_usable(address, deadline)
            if not collection:
                raise RuntimeError("the keyring's default collection did not unlock: "
                                   + _tail(os.path.join(base, "keyring.log")))
            info.update({"keyring": True, "keyring_password": args.keyring_password,
                         "collection": collection})
        else:
            info["keyring"] = False

        if not args.no_notifications:
            log_path = os.path.join(base, "notifications.log")
            out = open(os.path.join(base, "dbusmock.out"), "ab")
            nd = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template",
                                   "notification_daemon", "-l", log_path, "-p",
                                   json.dumps({"capabilities": args.notification_capabilities})],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=out, env=env,
                                  preexec_fn=hc.child_dies_with_us)
            out.close()
            procs.append(nd)
            if not wait_for_name(address, "org.freedesktop.Notifications", nd, deadline):
                raise RuntimeError("the notification mock did not appear on the bus: "
                                   + _tail(os.path.join(base, "dbusmock.out")))
            info.update({"notifications": True, "notification_log": log_path,
                         "notification_capabilities": args.notification_capabilities.split()})
        else:
            info["notifications"] = False

        hc.emit(info, args.ready_file)
        started.set()
        hc.watch_stdin(stopping.set)
        while not stopping.is_set():
            dead = [p for p in procs if p.poll() is not None]
            if dead:
                sys.stderr.write("a bus process exited unexpectedly: %s\n" % dead[0].args)
                cleanup()
                return 1
            stopping.wait(0.5)
        cleanup()
        return 0
    except Exception as e:  # noqa: BLE001
        cleanup()
        hc.emit({"ready": False, "error": str(e)}, args.ready_file)
        return 1


def _tail(path, n=20):
    try:
        with open(path, errors="replace") as f:
            return "\n".join(f.read().splitlines()[-n:])
    except OSError:
        return ""


def cmd_calls(args):
    print(json.dumps({"ok": True, "calls": recorded_calls(args.address, args.method)},
                     ensure_ascii=False))
    return 0


def cmd_clear(args):
    mock_object(args.address).ClearCalls()
    print(json.dumps({"ok": True}))
    return 0


def main(argv):
    if not argv or argv[0].startswith("-"):
        argv = ["start"] + argv
    p = argparse.ArgumentParser(prog="session_bus.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("start")
    s.add_argument("--dir")
    s.add_argument("--no-keyring", action="store_true")
    s.add_argument("--no-notifications", action="store_true")
    s.add_argument("--keyring-password", default="velmo-keyring")
    s.add_argument("--notification-capabilities", default=DEFAULT_CAPABILITIES,
                   help="what GetCapabilities answers (space separated)")
    s.add_argument("--ready-file")
    s.add_argument("--keep", action="store_true")
    s.add_argument("--clean", action="store_true")
    s.add_argument("--start-timeout", type=float, default=20.0)
    c = sub.add_parser("calls")
    c.add_argument("--address", required=True)
    c.add_argument("--method")
    c = sub.add_parser("clear-calls")
    c.add_argument("--address", required=True)
    args = p.parse_args(argv)
    try:
        return {"start": cmd_start, "calls": cmd_calls, "clear-calls": cmd_clear}[args.cmd](args)
    except Exception as e:  # noqa: BLE001
        print(json.dumps({"ok": False, "error": str(e)}))
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

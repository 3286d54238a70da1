"""Shared pieces of the test servers: lifetime tied to the parent, ready lines, a test CA."""

import ctypes
import json
import os
import select
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading

PR_SET_PDEATHSIG = 1
LOOPBACK = "127.0.0.1"

_libc = None


def _prctl_pdeathsig(sig):
    global _libc
    try:
        if _libc is None:
            _libc = ctypes.CDLL(None, use_errno=True)
        _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
    except OSError:
        pass


def die_with_parent():
    """This process gets SIGTERM when the process that started it goes away."""
    parent = os.getppid()
    _prctl_pdeathsig(signal.SIGTERM)
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)


def child_dies_with_us():
    """preexec_fn for children: they get SIGTERM if this script dies, even by SIGKILL."""
    _prctl_pdeathsig(signal.SIGTERM)


def watch_stdin(on_eof):
    """When stdin is a pipe (a test process started us), its EOF means the test is gone or
    done. A terminal or /dev/null is not watched, so the shell can run us in the background."""
    try:
        mode = os.fstat(sys.stdin.fileno()).st_mode
    except OSError:
        return
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)):
        return

    def run():
        fd = sys.stdin.fileno()
        while True:
            try:
                select.select([fd], [], [])
                chunk = os.read(fd, 4096)
            except InterruptedError:
                continue
            except OSError:
                chunk = b""
            if not chunk:
                on_eof()
                return

    threading.Thread(target=run, daemon=True).start()


def emit(obj, ready_file=None):
    line = json.dumps(obj, ensure_ascii=False)
    if ready_file:
        tmp = ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        os.replace(tmp, ready_file)
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(message, ready_file=None, code=1):
    emit({"ready": False, "error": message}, ready_file)
    sys.exit(code)


def free_port():
    """A port the kernel just handed out. Another process can still take it before the
    server binds it; callers retry on "address in use"."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((LOOPBACK, 0))
        return s.getsockname()[1]


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("timeout", 30)
    proc = subprocess.run(cmd, **kw)
    if proc.returncode != 0:
        err = proc.stderr.decode("utf-8", "replace") if isinstance(proc.stderr, bytes) else proc.stderr
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), proc.returncode, (err or "").strip()))
    return proc


DEFAULT_CERT_NAMES = ("127.0.0.1", "localhost")


def make_tls(dir_path, names=DEFAULT_CERT_NAMES):
    """A throw-away CA and a server certificate it signs, for the given IPs/host names.
    Returns (ca_file, cert_file, key_file)."""
    os.makedirs(dir_path, exist_ok=True)
    ca_key = os.path.join(dir_path, "ca.key")
    ca_crt = os.path.join(dir_path, "ca.crt")
    key = os.path.join(dir_path, "server.key")
    csr = os.path.join(dir_path, "server.csr")
    crt = os.path.join(dir_path, "server.crt")
    ext = os.path.join(dir_path, "server.ext")
    if all(os.path.exists(p) for p in (ca_crt, crt, key)):
        return ca_crt, crt, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    old = os.umask(0o077)
    try:
        run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca_crt, "-days", "3",
             "-subj", "/O=Velmo Test/CN=Velmo Test CA " + os.path.basename(os.path.abspath(dir_path)),
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        run(["openssl", "req", *ec, "-keyout", key, "-out", csr, "-subj", "/O=Velmo Test/CN=" + names[0]])
        alt = ",".join(("IP:" if _is_ip(n) else "DNS:") + n for n in names)
        with open(ext, "w") as f:
            f.write("basicConstraints=critical,CA:FALSE\n"
                    "keyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\n"
                    "subjectAltName=" + alt + "\n")
        run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "2", "-sha256", "-extfile", ext, "-out", crt])
    finally:
        os.umask(old)
    os.chmod(ca_crt, 0o644)
    os.chmod(crt, 0o644)
    return ca_crt, crt, key


def _is_ip(name):
    try:
        socket.inet_pton(socket.AF_INET, name)
        return True
    except OSError:
        pass
    try:
        socket.inet_pton(socket.AF_INET6, name)
        return True
    except OSError:
        return False


def make_temp_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def install_stop_signals(handler):
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, handler)

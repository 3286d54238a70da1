"""Child processes that die with the flow: the harness servers, Xvfb, the AT-SPI bus."""

import ctypes
import json
import os
import select
import signal
import subprocess
import time

_PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def dies_with_us():
    """preexec_fn: the child gets SIGTERM when this process ends, even by SIGKILL."""
    _libc.prctl(_PR_SET_PDEATHSIG, int(signal.SIGTERM), 0, 0, 0)


def read_line(stream, timeout):
    """One line from a pipe within `timeout` seconds, or None."""
    deadline = time.monotonic() + timeout
    data = b""
    fd = stream.fileno()
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 1)
        if not chunk:
            return data.decode("utf-8", "replace") or None
        data += chunk
    return data.decode("utf-8", "replace")


class HarnessServer:
    """A tests/harness script run as a server: its JSON ready line, stopped by closing its stdin."""

    def __init__(self, script, args, env=None, timeout=40.0):
        self.script = script
        self.args = list(args)
        self.env = env
        self.timeout = timeout
        self.proc = None
        self.info = {}

    def start(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", self.script, *self.args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                                     preexec_fn=dies_with_us)
        return self

    def wait_ready(self):
        line = read_line(self.proc.stdout, self.timeout)
        try:
            info = json.loads(line) if line else {}
        except ValueError:
            info = {"ready": False, "error": line}
        if not info.get("ready"):
            err = info.get("error") or "no ready line"
            self.stop()
            raise RuntimeError("%s did not start: %s" % (os.path.basename(self.script), err))
        self.info = info
        return info

    def stop(self):
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()
        self.proc = None


def stop_process(proc, timeout=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()

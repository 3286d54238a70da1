#!/usr/bin/python3
"""The real app's memory: the runner `velmo` with `data/app.so`, on a private X server (Mesa, as on
a desktop without a graphics card), one live account (alice, against the harness Dovecot and SMTP
server, with the screens' fixture mail) beside a cache of N generated messages of an account whose
server is down. Each run is a fresh profile (the generated mail.db copied in, alice stored with the
app's own AccountsController and keyring); it waits for the window, for alice's inbox to be synced
into mail.db and for the resident size to stop changing, then reads /proc/<pid>/status. Prints each
run and the medians.

    bench_runner_memory.py [--messages N ...] [--runs N] [--data DIR] [--smaps] [--shot DIR]
                           [--env NAME=VALUE ...]

--messages may be given several times (default 100000). The caches of a desktop user's home
(XDG_CACHE_HOME: Mesa's shader cache, fontconfig's, QML's) are kept from run to run: an uncounted
first start fills them, as the user's first start did. The generated profile is filled once by
bench_fill_profile and kept in DIR (default <build>/bench-runner-memory); filling 500,000 takes
about ten minutes. --smaps prints the largest mappings of the last run by resident size;
--shot saves a PNG of the screen at the moment of each reading; --env sets a variable for velmo
only (to compare settings). No accessibility bridge runs: a desktop without a screen reader has
none, and it costs memory of its own.

Needs the build's velmo, data/app.so, tests/e2e/e2e_seed and bench/startup/bench_fill_profile.
"""

import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))

from velmo_e2e import Profile, World, in_test_system, paths  # noqa: E402
from velmo_e2e.app import runner_program  # noqa: E402
from velmo_e2e.processes import dies_with_us  # noqa: E402

FIELDS = ("VmRSS", "RssAnon", "RssFile", "RssShmem")
SETTLE_SECONDS = 5.0  # the resident size moved less than SETTLE_KB over this long
SETTLE_KB = 1024
MAX_WAIT = 120.0


def status(pid):
    out = {}
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in FIELDS or name == "Threads":
                out[name] = int(value.split()[0])
    return out


def filled_profile(data_dir, messages):
    """DIR/mail-N with mail.db and preferences.json (one generated account), filled once."""
    support = os.path.join(data_dir, "mail-%d" % messages)
    done = os.path.join(support, "done")
    if not os.path.exists(done):
        shutil.rmtree(support, ignore_errors=True)
        program = os.path.join(paths.BUILD_DIR, "bench", "startup", "bench_fill_profile")
        subprocess.run([program, "--messages", str(messages), "--dir", support], check=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        open(done, "w").close()
    return support


def launch(world, profile, cache_dir, extra_env):
    env = profile.env()
    env["XDG_CACHE_HOME"] = cache_dir
    env["QT_QPA_PLATFORM"] = "xcb"
    env.update(extra_env)
    log = open(os.path.join(profile.dir, "velmo.log"), "ab")
    argv = in_test_system(world, [runner_program(world)])
    proc = subprocess.Popen(argv, env=env, cwd=profile.dir, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, preexec_fn=dies_with_us)
    return proc, log


def inbox_synced(profile, account_id, expected):
    try:
        db = sqlite3.connect("file:%s?mode=ro" % profile.database_path, uri=True, timeout=2)
        try:
            rows = db.execute("SELECT count(*) FROM messages WHERE account_id = ? AND mailbox = 'INBOX'",
                              (account_id,)).fetchone()[0]
            state = db.execute("SELECT uid_next FROM mailboxes WHERE account_id = ? AND path = 'INBOX'",
                               (account_id,)).fetchone()
        finally:
            db.close()
    except sqlite3.Error:
        return False
    return rows >= expected and state is not None and state[0] is not None


def settle(pid):
    """Samples VmRSS every 0.5 s until it moved less than SETTLE_KB over SETTLE_SECONDS."""
    samples = []
    deadline = time.monotonic() + MAX_WAIT
    while time.monotonic() < deadline:
        samples.append((time.monotonic(), status(pid)["VmRSS"]))
        window = [kb for t, kb in samples if t >= samples[-1][0] - SETTLE_SECONDS]
        if samples[-1][0] - samples[0][0] >= SETTLE_SECONDS and max(window) - min(window) < SETTLE_KB:
            return True
        time.sleep(0.5)
    return False


def smaps(pid, top=25):
    """Resident kB by mapping (file, or [heap], [stack], anonymous), largest first."""
    totals = {}
    name = None
    with open("/proc/%d/smaps" % pid, encoding="utf-8", errors="replace") as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            if "-" in parts[0] and not parts[0].endswith(":"):
                name = parts[5] if len(parts) > 5 else "[anonymous]"
            elif parts[0] == "Rss:":
                totals[name] = totals.get(name, 0) + int(parts[1])
    with open("/proc/%d/smaps_rollup" % pid, encoding="utf-8") as f:
        rollup = f.read()
    ranked = sorted(totals.items(), key=lambda kv: -kv[1])[:top]
    return rollup, ranked


def one_run(world, support, cache_dir, alice, expected, args, index):
    profile = Profile(world, "memory-%d" % index)
    os.makedirs(profile.support_dir, exist_ok=True)
    for name in ("mail.db", "mail.db-wal", "preferences.json"):
        if os.path.exists(os.path.join(support, name)):
            shutil.copy(os.path.join(support, name), os.path.join(profile.support_dir, name))
    account_id = profile.seed(alice)[0]["id"]
    extra = dict(item.split("=", 1) for item in args.env)
    proc, log = launch(world, profile, cache_dir, extra)
    try:
        started = time.monotonic()
        window = world.screen.wait_window(proc.pid, 60, alive=lambda: proc.poll() is None)
        if window is None:
            raise RuntimeError("velmo showed no window")
        deadline = time.monotonic() + MAX_WAIT
        while not inbox_synced(profile, account_id, expected):
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("alice's inbox was not synced")
            time.sleep(0.25)
        synced = time.monotonic() - started
        settled = settle(proc.pid)
        reading = status(proc.pid)
        if args.shot:
            os.makedirs(args.shot, exist_ok=True)
            world.screen.shot(os.path.join(args.shot, "memory-%d.png" % index))
        detail = smaps(proc.pid) if args.smaps else None
        return reading, synced, settled, detail
    finally:
        proc.kill()
        proc.wait()
        log.close()
        shutil.rmtree(profile.dir, ignore_errors=True)


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, action="append")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--data", default=os.path.join(paths.BUILD_DIR, "bench-runner-memory"))
    parser.add_argument("--smaps", action="store_true")
    parser.add_argument("--shot")
    parser.add_argument("--env", action="append", default=[])
    args = parser.parse_args()
    counts = args.messages or [100000]
    supports = {n: filled_profile(args.data, n) for n in counts}

    world = World(users=("alice@velmo.test",)).start()
    try:
        expected = world.append_fixtures(only=["alice@velmo.test"])["alice@velmo.test"]["INBOX"]
        alice = world.account()
        for n in counts:
            print("velmo, one live account beside %d cached messages, %d runs%s" % (
                n, args.runs, (" (" + " ".join(args.env) + ")") if args.env else ""))
            readings = []
            # The caches a desktop keeps between starts (Mesa's shaders, fontconfig, QML) are
            # shared by the runs; a first start fills them and is shown apart.
            cache_dir = os.path.join(world.dir, "cache-%d" % n)
            os.makedirs(cache_dir, exist_ok=True)
            for i in range(args.runs + 1):
                reading, synced, settled, detail = one_run(world, supports[n], cache_dir, alice, expected, args, i)
                if i > 0:
                    readings.append(reading)
                print("  %s: inbox synced at %.1f s%s; VmRSS %.1f MB, RssAnon %.1f, RssFile %.1f, RssShmem %.1f,"
                      " %d threads" % ("run %d" % i if i else "first start, empty caches", synced, "" if settled else " (still moving)",
                                       *(reading[f] / 1024 for f in FIELDS), reading["Threads"]))
                sys.stdout.flush()
                if detail and i == args.runs:
                    rollup, ranked = detail
                    print(rollup.rstrip())
                    for name, kb in ranked:
                        print("    %8.1f MB  %s" % (kb / 1024, name))
            print("  median: VmRSS %.1f MB, RssAnon %.1f MB, RssFile %.1f MB, RssShmem %.1f MB" % tuple(
                median([r[f] for r in readings]) / 1024 for f in FIELDS))
            sys.stdout.flush()
    finally:
        world.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())

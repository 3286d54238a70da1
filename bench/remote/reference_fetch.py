#!/usr/bin/python3
"""Reference for the summary benchmark: imaplib runs the given UID FETCH commands (--fetch SET ITEMS,
repeatable) one after another, without parsing more than imaplib does. Prints {"ms": [...], "messages": n}
with the time of each run of all commands and the messages of the first command."""
import argparse
import imaplib
import json
import re
import ssl
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--folder", required=True)
    p.add_argument("--fetch", nargs=2, action="append", required=True, metavar=("SET", "ITEMS"))
    p.add_argument("--runs", type=int, default=5)
    a = p.parse_args()
    ctx = ssl.create_default_context(cafile=a.ca)
    m = imaplib.IMAP4_SSL(a.host, a.port, ssl_context=ctx, timeout=60)
    m.login(a.user, a.password)
    m.select(a.folder, readonly=True)
    times = []
    count = 0
    for _ in range(a.runs):
        start = time.perf_counter()
        answers = []
        for uid_set, items in a.fetch:
            typ, data = m.uid("FETCH", uid_set, items)
            if typ != "OK":
                raise SystemExit("FETCH failed: %r" % data)
            answers.append(data)
        times.append((time.perf_counter() - start) * 1000.0)
        count = sum(1 for d in answers[0] if isinstance(d, tuple) and re.match(rb"^\d+ \(", d[0]))
    m.logout()
    print(json.dumps({"ms": times, "messages": count}))


if __name__ == "__main__":
    main()

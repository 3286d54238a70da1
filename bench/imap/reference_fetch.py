#!/usr/bin/python3
"""The reference for bench_imap_fetch: python's imaplib fetching the same items in one UID FETCH.

  reference_fetch.py HOST PORT CAFILE USER PASSWORD ITEMS
Prints {"seconds": S, "messages": N, "bytes": B} for the fastest of three fetches.
"""
import imaplib
import json
import ssl
import sys
import time

imaplib._MAXLINE = 100_000_000
host, port, ca, user, password, items = sys.argv[1:7]
ctx = ssl.create_default_context(cafile=ca)
best = None
for _ in range(3):
    conn = imaplib.IMAP4_SSL(host, int(port), ssl_context=ctx)
    conn.login(user, password)
    conn.select("INBOX", readonly=True)
    start = time.perf_counter()
    typ, data = conn.uid("FETCH", "1:*", items)
    seconds = time.perf_counter() - start
    assert typ == "OK", typ
    messages = sum(1 for d in data if isinstance(d, bytes) and b"FETCH" in d or isinstance(d, tuple))
    size = sum(len(d) if isinstance(d, bytes) else sum(len(x) for x in d) for d in data)
    conn.logout()
    if best is None or seconds < best["seconds"]:
        best = {"seconds": seconds, "messages": messages, "bytes": size}
print(json.dumps(best))

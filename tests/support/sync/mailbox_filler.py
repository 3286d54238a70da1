#!/usr/bin/python3
"""Fills a folder of the harness Dovecot with generated messages over one IMAP session (the same
independent client as imap_client.py).

Usage: mailbox_filler.py --dir DOVECOT_DIR [--user U] FOLDER COUNT [--start N] [--seen] [--batch B]
With --batch, B messages go in one APPEND (MULTIAPPEND with LITERAL+, which the harness Dovecot
offers): fast enough for folders of 100,000 messages. Message n (from --start on) has the subject "Письмо n", a sender among a few, a dated header and a
short text body. Prints {"ok": true, "uids": [...]} with the UIDs the folder has afterwards.
"""

import argparse
import email.utils
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
import imap_client as ic  # noqa: E402

SENDERS = [
    ("Анна Петрова", "anna@example.org"),
    ("Магазин", "noreply@shop.example.com"),
    ("Новости", "news@digest.example.net"),
    ("Иван", "ivan@example.org"),
    ("Банк", "info@bank.example.com"),
]


def message(n):
    name, addr = SENDERS[n % len(SENDERS)]
    date = email.utils.formatdate(1700000000 + n * 60, localtime=False)
    body = ("Здравствуйте! Это письмо номер %d, в нём немного текста для предпросмотра.\r\n" % n) * 3
    lines = [
        "From: %s" % email.utils.formataddr((name, addr), charset="utf-8"),
        "To: someone@velmo.test",
        "Subject: =?utf-8?b?%s?=" % __import__("base64").b64encode(("Письмо %d" % n).encode()).decode(),
        "Date: %s" % date,
        "Message-ID: <msg-%d-%d@example.org>" % (n, int(time.time() * 1000) % 100000000),
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: 8bit",
        "",
        body,
    ]
    return "\r\n".join(lines).encode("utf-8")


def multi_append(m, folder, seen, numbers, batch):
    """APPEND of `batch` messages a command, each a non-synchronising literal."""
    numbers = list(numbers)
    flag = b"(\\Seen) " if seen else b""
    for i in range(0, len(numbers), batch):
        tag = b"F%d" % i
        out = [tag + b" APPEND " + folder.encode()]
        for n in numbers[i:i + batch]:
            body = message(n)
            out.append(b" " + flag + b"{%d+}\r\n" % len(body) + body)
        m.send(b"".join(out) + b"\r\n")
        while True:
            line = m.readline()
            if not line:
                raise RuntimeError("connection closed during APPEND")
            if line.startswith(tag + b" "):
                if not line.startswith(tag + b" OK"):
                    raise RuntimeError("APPEND: %r" % line)
                break


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--user")
    p.add_argument("folder")
    p.add_argument("count", type=int)
    p.add_argument("--start", type=int, default=1)
    p.add_argument("--seen", action="store_true")
    p.add_argument("--batch", type=int, default=1)
    a = p.parse_args(argv)
    args = argparse.Namespace(dir=a.dir, host=None, port=None, ca=None, user=a.user, password=None,
                              starttls=False)
    c = None
    try:
        c = ic.Client(args)
        m = c.connect()
        flags = "(\\Seen)" if a.seen else None
        folder = ic.qfolder(a.folder)
        if a.batch > 1:
            multi_append(m, folder, a.seen, range(a.start, a.start + a.count), a.batch)
        else:
            for n in range(a.start, a.start + a.count):
                ic.check(*m.append(folder, flags, None, message(n)), "APPEND")
        c.select(a.folder, readonly=True)
        print(json.dumps({"ok": True, "uids": c.uid_list()}))
        return 0
    except Exception as e:  # noqa: BLE001
        print(json.dumps({"ok": False, "error": "%s: %s" % (type(e).__name__, e)}))
        return 1
    finally:
        if c is not None:
            c.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

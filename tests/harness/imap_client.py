#!/usr/bin/python3
"""A second, independent IMAP client for tests (Python's imaplib over TLS, trusting the test CA).

  imap_client.py --dir DOVECOT_DIR [--user NAME] [--starttls] COMMAND ...
  imap_client.py --host H --port P --ca CA --user U --password PW COMMAND ...

Commands (folder names are plain Unicode; they are sent in modified UTF-7):
  append FOLDER [--file PATH|-] [--flags '\\Seen \\Flagged'] [--date ISO8601|EPOCH]
  flags FOLDER UID [--add FLAGS] [--remove FLAGS] [--set FLAGS]
  expunge FOLDER UID...            marks the UIDs \\Deleted and removes exactly them
  copy FOLDER UID DEST | move FOLDER UID DEST
  uids FOLDER | messages FOLDER | fetch FOLDER UID | status FOLDER
  create FOLDER | delete FOLDER | rename OLD NEW | folders
  reset-uidvalidity FOLDER [--renumber]   gives FOLDER a new UIDVALIDITY (needs --dir);
                                          --renumber also gives every message a new UID
Prints one JSON object; on failure {"ok": false, "error": ...} and exit code 1.
"""

import argparse
import base64
import datetime
import imaplib
import json
import os
import re
import ssl
import subprocess
import sys
import time

imaplib._MAXLINE = 10_000_000


def mutf7_encode(name):
    out, buf = [], []

    def flush():
        if buf:
            raw = "".join(buf).encode("utf-16-be")
            out.append("&" + base64.b64encode(raw).decode("ascii").rstrip("=").replace("/", ",") + "-")
            buf.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            buf.append(ch)
    flush()
    return "".join(out)


def mutf7_decode(name):
    def repl(m):
        body = m.group(1)
        if body == "":
            return "&"
        b = body.replace(",", "/")
        b += "=" * (-len(b) % 4)
        return base64.b64decode(b).decode("utf-16-be")
    return re.sub(r"&([^-]*)-", repl, name)


def quote(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def qfolder(name):
    return quote(mutf7_encode(name))


def flag_list(s):
    return [f for f in (s or "").split() if f]


class Failure(Exception):
    pass


def check(typ, data, what):
    if typ != "OK":
        text = b" ".join(d if isinstance(d, bytes) else str(d).encode() for d in (data or []) if d)
        raise Failure("%s: %s %s" % (what, typ, text.decode("utf-8", "replace")))
    return data


class Client:
    def __init__(self, args):
        self.args = args
        self.state = None
        if args.dir:
            with open(os.path.join(args.dir, "state.json"), encoding="utf-8") as f:
                self.state = json.load(f)
        st = self.state or {}
        self.host = args.host or st.get("host", "127.0.0.1")
        self.ca = args.ca or st.get("ca_file")
        self.user = args.user or st.get("user")
        if args.password is not None:
            self.password = args.password
        else:
            self.password = st.get("users", {}).get(self.user, st.get("password"))
        if args.port:
            self.port = args.port
        else:
            self.port = st.get("starttls_port" if args.starttls else "tls_port")
        if not (self.ca and self.user and self.password is not None and self.port):
            raise Failure("server not given: use --dir or --host/--port/--ca/--user/--password")
        self.m = None

    def connect(self):
        ctx = ssl.create_default_context(cafile=self.ca)
        if self.args.starttls:
            m = imaplib.IMAP4(self.host, self.port, timeout=30)
            check(*m.starttls(ctx), "STARTTLS")
        else:
            m = imaplib.IMAP4_SSL(self.host, self.port, ssl_context=ctx, timeout=30)
        m._encoding = "utf-8"
        # AUTHENTICATE PLAIN sends the password as UTF-8 bytes, whatever it holds.
        creds = ("\0" + self.user + "\0" + self.password).encode("utf-8")
        check(*m.authenticate("PLAIN", lambda _: creds), "AUTHENTICATE")
        self.m = m
        return m

    def close(self):
        if self.m is not None:
            try:
                self.m.logout()
            except Exception:  # noqa: BLE001
                pass
            self.m = None

    def select(self, folder, readonly=False):
        self.m.untagged_responses = {}
        self.m.is_readonly = readonly
        typ, data = self.m._simple_command("EXAMINE" if readonly else "SELECT", qfolder(folder))
        check(typ, data, "SELECT " + folder)
        self.m.state = "SELECTED"
        uv = self.m.untagged_responses.get("UIDVALIDITY", [b"0"])[-1]
        return int(uv)

    def status(self, folder):
        typ, data = self.m._simple_command(
            "STATUS", qfolder(folder), "(MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)")
        check(typ, data, "STATUS " + folder)
        typ, data = self.m._untagged_response(typ, data, "STATUS")
        line = data[-1].decode("utf-8", "replace")
        items = re.search(r"\(([^)]*)\)\s*$", line).group(1).split()
        out = {items[i].lower(): int(items[i + 1]) for i in range(0, len(items) - 1, 2)}
        return out

    def uid_list(self):
        typ, data = self.m.uid("SEARCH", "ALL")
        check(typ, data, "UID SEARCH")
        return sorted(int(x) for x in b" ".join(d for d in data if d).split())

    def fetch_items(self, uid_set, items):
        typ, data = self.m.uid("FETCH", uid_set, items)
        check(typ, data, "UID FETCH")
        result = []
        cur = None
        for part in data:
            if part is None:
                continue
            if isinstance(part, tuple):
                head, literal = part
                head_s = head.decode("utf-8", "replace")
                if cur is None or re.match(r"^\d+ \(", head_s):
                    cur = {"_head": head_s, "_literals": []}
                    result.append(cur)
                else:
                    cur["_head"] += head_s
                cur["_literals"].append(literal)
            else:
                s = part.decode("utf-8", "replace")
                if re.match(r"^\d+ \(", s):
                    cur = {"_head": s, "_literals": []}
                    result.append(cur)
                elif cur is not None:
                    cur["_head"] += s
        out = []
        for r in result:
            h = r["_head"]
            item = {}
            m = re.search(r"UID (\d+)", h)
            if not m:
                continue
            item["uid"] = int(m.group(1))
            m = re.search(r"FLAGS \(([^)]*)\)", h)
            if m:
                item["flags"] = m.group(1).split()
            m = re.search(r'INTERNALDATE "([^"]*)"', h)
            if m:
                item["internaldate"] = m.group(1)
            m = re.search(r"RFC822\.SIZE (\d+)", h)
            if m:
                item["size"] = int(m.group(1))
            m = re.search(r"MODSEQ \((\d+)\)", h)
            if m:
                item["modseq"] = int(m.group(1))
            item["_literals"] = r["_literals"]
            out.append(item)
        return sorted(out, key=lambda x: x["uid"])


def header_value(raw, name):
    text = raw.decode("utf-8", "replace").replace("\r\n", "\n")
    m = re.search(r"(?im)^" + re.escape(name) + r":[ \t]*(.*(?:\n[ \t].*)*)", text)
    return re.sub(r"\n[ \t]+", " ", m.group(1)).strip() if m else None


def parse_date(s):
    if s is None:
        return None
    try:
        return float(s)
    except ValueError:
        pass
    d = datetime.datetime.fromisoformat(s.replace("Z", "+00:00"))
    if d.tzinfo is None:
        d = d.replace(tzinfo=datetime.timezone.utc)
    return d


def read_message(path):
    if path in (None, "-"):
        return sys.stdin.buffer.read()
    with open(path, "rb") as f:
        return f.read()


def do_append(c, a):
    data = read_message(a.file)
    flags = flag_list(a.flags)
    date = parse_date(a.date)
    date_s = imaplib.Time2Internaldate(date) if date is not None else None
    before = c.status(a.folder)
    c.m.untagged_responses.pop("APPENDUID", None)
    typ, resp = c.m.append(qfolder(a.folder), "(" + " ".join(flags) + ")" if flags else None,
                           date_s, data)
    check(typ, resp, "APPEND " + a.folder)
    uid, uv = None, None
    for code in c.m.untagged_responses.pop("APPENDUID", []):
        m = re.match(r"\s*(\d+) (\d+)", code.decode("ascii", "replace") if isinstance(code, bytes) else str(code))
        if m:
            uv, uid = int(m.group(1)), int(m.group(2))
    if uid is None:
        uv = before.get("uidvalidity")
        c.select(a.folder, readonly=True)
        uids = [u for u in c.uid_list() if u >= before.get("uidnext", 0)]
        uid = uids[-1] if uids else None
    return {"ok": True, "folder": a.folder, "uid": uid, "uidvalidity": uv, "size": len(data)}


def uid_or_set(text):
    if re.fullmatch(r"[0-9]+", text):
        return int(text)
    if not re.fullmatch(r"[0-9]+(:[0-9]+)?(,[0-9]+(:[0-9]+)?)*", text):
        raise argparse.ArgumentTypeError("not a UID set: %r" % text)
    return text


def do_flags(c, a):
    c.select(a.folder)
    for op, value in (("FLAGS.SILENT", a.set), ("+FLAGS.SILENT", a.add), ("-FLAGS.SILENT", a.remove)):
        if value is None:
            continue
        check(*c.m.uid("STORE", str(a.uid), op, "(" + " ".join(flag_list(value)) + ")"), "UID STORE")
    items = c.fetch_items(str(a.uid), "(UID FLAGS)")
    if not items:
        raise Failure("no message with UID %s in %s" % (a.uid, a.folder))
    return {"ok": True, "uid": a.uid, "flags": items[0].get("flags", [])}


def do_expunge(c, a):
    c.select(a.folder)
    uid_set = ",".join(str(u) for u in a.uids)
    check(*c.m.uid("STORE", uid_set, "+FLAGS.SILENT", r"(\Deleted)"), "UID STORE")
    # UID EXPUNGE removes only these messages even where UIDPLUS is not advertised.
    check(*c.m.uid("EXPUNGE", uid_set), "UID EXPUNGE")
    left = set(c.uid_list())
    return {"ok": True, "expunged": [u for u in a.uids if u not in left]}


def do_copy(c, a, move=False):
    c.select(a.folder)
    c.m.untagged_responses.pop("COPYUID", None)
    typ, resp = c.m.uid("COPY", str(a.uid), qfolder(a.dest))
    check(typ, resp, "UID COPY")
    new_uid = None
    for code in c.m.untagged_responses.pop("COPYUID", []):
        m = re.match(r"\s*\d+ \S+ (\d+)", code.decode("ascii", "replace") if isinstance(code, bytes) else str(code))
        if m:
            new_uid = int(m.group(1))
    if move:
        check(*c.m.uid("STORE", str(a.uid), "+FLAGS.SILENT", r"(\Deleted)"), "UID STORE")
        check(*c.m.uid("EXPUNGE", str(a.uid)), "UID EXPUNGE")
    return {"ok": True, "uid": a.uid, "dest": a.dest, "dest_uid": new_uid}


def do_uids(c, a):
    uv = c.select(a.folder, readonly=True)
    st = c.status(a.folder)
    return {"ok": True, "folder": a.folder, "uids": c.uid_list(), "uidvalidity": uv,
            "uidnext": st.get("uidnext")}


def do_messages(c, a):
    uv = c.select(a.folder, readonly=True)
    msgs = []
    if c.uid_list():
        items = c.fetch_items("1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE "
                                     "BODY.PEEK[HEADER.FIELDS (SUBJECT MESSAGE-ID FROM TO)])")
        for it in items:
            raw = it.pop("_literals")[0] if it.get("_literals") else b""
            it.pop("_literals", None)
            it["subject"] = header_value(raw, "Subject")
            it["message_id"] = header_value(raw, "Message-ID")
            it["from"] = header_value(raw, "From")
            it["to"] = header_value(raw, "To")
            msgs.append(it)
    return {"ok": True, "folder": a.folder, "uidvalidity": uv, "messages": msgs}


def do_fetch(c, a):
    uv = c.select(a.folder, readonly=True)
    items = c.fetch_items(str(a.uid), "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])")
    if not items:
        raise Failure("no message with UID %s in %s" % (a.uid, a.folder))
    it = items[0]
    raw = it.pop("_literals")[0]
    it["uidvalidity"] = uv
    it["data_b64"] = base64.b64encode(raw).decode("ascii")
    it["ok"] = True
    return it


def do_status(c, a):
    st = c.status(a.folder)
    st["ok"] = True
    st["folder"] = a.folder
    return st


def do_create(c, a):
    check(*c.m._simple_command("CREATE", qfolder(a.folder)), "CREATE " + a.folder)
    check(*c.m._simple_command("SUBSCRIBE", qfolder(a.folder)), "SUBSCRIBE " + a.folder)
    return {"ok": True, "folder": a.folder}


def do_delete(c, a):
    check(*c.m._simple_command("DELETE", qfolder(a.folder)), "DELETE " + a.folder)
    c.m._simple_command("UNSUBSCRIBE", qfolder(a.folder))
    return {"ok": True, "folder": a.folder}


def do_rename(c, a):
    check(*c.m._simple_command("RENAME", qfolder(a.folder), qfolder(a.new)), "RENAME")
    return {"ok": True, "folder": a.new}


def do_folders(c, a):
    typ, data = c.m.list()
    check(typ, data, "LIST")
    subscribed = set()
    typ2, data2 = c.m.lsub()
    rx = re.compile(r'^\(([^)]*)\) (?:"((?:[^"\\]|\\.)*)"|NIL) (.*)$')

    def parse(line):
        m = rx.match(line.decode("utf-8", "replace"))
        if not m:
            return None
        name = m.group(3)
        if name.startswith('"'):
            name = re.sub(r'\\(.)', r'\1', name[1:-1])
        return m.group(1).split(), m.group(2), mutf7_decode(name)

    for line in data2 or []:
        if isinstance(line, bytes):
            p = parse(line)
            if p:
                subscribed.add(p[2])
    folders = []
    for line in data:
        if isinstance(line, bytes):
            p = parse(line)
            if p:
                folders.append({"name": p[2], "delimiter": p[1], "flags": p[0],
                                "subscribed": p[2] in subscribed})
    return {"ok": True, "folders": folders}


def do_reset_uidvalidity(c, a):
    if not c.state:
        raise Failure("reset-uidvalidity needs --dir")
    old_uv = c.select(a.folder)
    old_next = c.status(a.folder)["uidnext"]
    saved = []
    if a.renumber and c.uid_list():
        for it in c.fetch_items("1:*", "(UID FLAGS INTERNALDATE BODY.PEEK[])"):
            saved.append((it["flags"], it["internaldate"], it["_literals"][0]))
        check(*c.m.uid("STORE", "1:*", "+FLAGS.SILENT", r"(\Deleted)"), "UID STORE")
        check(*c.m.expunge(), "EXPUNGE")
    # doveadm changes the folder while no session of ours has it open: Dovecot ends a
    # session that sees its selected folder's UIDVALIDITY change.
    c.close()
    new_uv = max(old_uv + 1, int(time.time()))
    cmd = c.state["doveadm"] + ["mailbox", "update", "-u", c.user, "--uid-validity", str(new_uv)]
    if a.renumber:
        cmd += ["--min-next-uid", str(old_next + 100)]
    proc = subprocess.run(cmd + [a.folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    if proc.returncode != 0:
        raise Failure("doveadm mailbox update: " + proc.stderr.decode(errors="replace").strip())
    c.connect()
    for flags, date, raw in saved:
        fl = [f for f in flags if f != "\\Recent" and f != "\\Deleted"]
        check(*c.m.append(qfolder(a.folder), "(" + " ".join(fl) + ")" if fl else None,
                          '"' + date + '"', raw), "APPEND")
    uv = c.select(a.folder, readonly=True)
    return {"ok": True, "folder": a.folder, "old_uidvalidity": old_uv, "uidvalidity": uv,
            "uids": c.uid_list()}


def main(argv):
    p = argparse.ArgumentParser(prog="imap_client.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir")
    p.add_argument("--host")
    p.add_argument("--port", type=int)
    p.add_argument("--ca")
    p.add_argument("--user")
    p.add_argument("--password")
    p.add_argument("--starttls", action="store_true")
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("append")
    s.add_argument("folder")
    s.add_argument("--file")
    s.add_argument("--flags")
    s.add_argument("--date")
    s = sub.add_parser("flags")
    s.add_argument("folder")
    s.add_argument("uid", type=uid_or_set, help="a UID, or a UID set such as 3,5:7")
    s.add_argument("--add")
    s.add_argument("--remove")
    s.add_argument("--set")
    s = sub.add_parser("expunge")
    s.add_argument("folder")
    s.add_argument("uids", type=int, nargs="+")
    for name in ("copy", "move"):
        s = sub.add_parser(name)
        s.add_argument("folder")
        s.add_argument("uid", type=int)
        s.add_argument("dest")
    for name in ("uids", "messages", "status", "create", "delete"):
        s = sub.add_parser(name)
        s.add_argument("folder")
    s = sub.add_parser("fetch")
    s.add_argument("folder")
    s.add_argument("uid", type=int)
    s = sub.add_parser("rename")
    s.add_argument("folder")
    s.add_argument("new")
    sub.add_parser("folders")
    s = sub.add_parser("reset-uidvalidity")
    s.add_argument("folder")
    s.add_argument("--renumber", action="store_true")
    a = p.parse_args(argv)

    handlers = {
        "append": do_append, "flags": do_flags, "expunge": do_expunge,
        "copy": do_copy, "move": lambda c, a: do_copy(c, a, move=True),
        "uids": do_uids, "messages": do_messages, "fetch": do_fetch, "status": do_status,
        "create": do_create, "delete": do_delete, "rename": do_rename, "folders": do_folders,
        "reset-uidvalidity": do_reset_uidvalidity,
    }
    c = None
    try:
        c = Client(a)
        c.connect()
        out = handlers[a.cmd](c, a)
        code = 0
    except (Failure, imaplib.IMAP4.error, OSError, ssl.SSLError, ValueError, KeyError) as e:
        out = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        code = 1
    finally:
        if c is not None:
            c.close()
    print(json.dumps(out, ensure_ascii=False))
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

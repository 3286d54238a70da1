#!/usr/bin/python3
"""Reads one message from stdin with Python's email package and prints it as one JSON line.

  mime_read.py < message.eml

An independent reader for what the app writes: headers decoded as a receiver would show them,
every leaf part with its type, transfer encoding, file name and decoded bytes, an attached
message (message/*) read as a message of its own, and every defect the parser noticed.

  {"ok": true, "subject": "...", "from": [["name", "addr"]], "to": [...], "cc": [...], "bcc": [...],
   "message_id": "<...>", "in_reply_to": "<...>", "references": ["<...>", ...],
   "parts": [{"type": "text/plain", "cte": "8bit", "filename": null, "charset": "utf-8",
              "data_b64": "...", "text": "..."}, {"type": "message/rfc822", "message": {...}}],
   "defects": ["..."]}
"""

import base64
import email
import email.policy
import json
import sys

HEADERS = ("from", "to", "cc", "bcc")


def addresses(msg, name, defects):
    header = msg[name]
    if header is None:
        return []
    defects.extend("%s: %s" % (name, type(d).__name__) for d in header.defects)
    return [[a.display_name, a.addr_spec] for a in header.addresses]


def describe(msg, defects):
    out = {}
    for name in ("subject", "message-id", "in-reply-to"):
        header = msg[name]
        if header is not None:
            defects.extend("%s: %s" % (name, type(d).__name__) for d in header.defects)
        out[name.replace("-", "_")] = None if header is None else str(header)
    refs = msg["references"]
    out["references"] = [] if refs is None else str(refs).split()
    for name in HEADERS:
        out[name] = addresses(msg, name, defects)
    out["parts"] = [leaf(p, defects) for p in leaves(msg)]
    return out


def leaves(msg):
    payload = msg.get_payload()
    if msg.get_content_maintype() == "multipart" and isinstance(payload, list):
        for p in payload:
            yield from leaves(p)
    else:
        yield msg


def leaf(part, defects):
    defects.extend("part: %s" % type(d).__name__ for d in part.defects)
    out = {
        "type": part.get_content_type(),
        "cte": (part.get("content-transfer-encoding") or "").strip().lower() or None,
        "filename": part.get_filename(),
        "disposition": part.get_content_disposition(),
        "charset": part.get_content_charset(),
    }
    if part.get_content_maintype() == "message":
        inner = part.get_payload()
        inner = inner[0] if isinstance(inner, list) else inner
        out["message"] = describe(inner, defects) if isinstance(inner, email.message.Message) else None
        return out
    data = part.get_payload(decode=True) or b""
    out["data_b64"] = base64.b64encode(data).decode("ascii")
    if part.get_content_maintype() == "text":
        out["text"] = part.get_content()
    return out


def main():
    raw = sys.stdin.buffer.read()
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    defects = []
    out = describe(msg, defects)
    out["defects"] = defects
    out["ok"] = True
    print(json.dumps(out, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A recording SMTP server for tests (aiosmtpd) on a free loopback port.

  smtp_server.py [--dir DIR] [--tls starttls|implicit|none] [--auth plain,login|none]
                 [--auth-without-tls] [--no-auth-required] [--no-8bitmime] [--no-smtputf8]
                 [--user NAME] [--password PW] [--ca-dir DIR]
                 [--deliver-dovecot DOVECOT_DIR [--deliver-user USER]]
                 [--reject-rcpt ADDR]... [--data-reply 'CODE TEXT'] [--size-limit BYTES]
                 [--ready-file FILE]

Every MAIL, RCPT and DATA command line is appended to DIR/commands.log as it arrives (before
the server answers it), so a test can tell what a client sent even when nothing was accepted.
Every accepted message is appended to DIR/messages.jsonl as one JSON object: mail_from,
rcpt_to, data_b64 (the DATA bytes as received, dot-unstuffed, CRLF kept), authenticated,
auth_user, auth_mechanism, tls, ehlo, mail_options, rcpt_options. With --deliver-dovecot each message is also
saved into the INBOX of --deliver-user, or else of every recipient that is a Dovecot user,
before the server answers DATA. Prints one JSON ready line; runs until SIGTERM/SIGINT or EOF
on stdin (when stdin is a pipe).
"""

import argparse
import asyncio
import base64
import json
import os
import shutil
import signal
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_common as hc  # noqa: E402

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword  # noqa: E402

DEFAULT_USER = "alice@velmo.test"
DEFAULT_PASSWORD = "alice-secret"


class Recorder:
    def __init__(self, args, log_path, implicit_tls):
        self.args = args
        self.log_path = log_path
        self.implicit_tls = implicit_tls
        self.dovecot = None
        if args.deliver_dovecot:
            with open(os.path.join(args.deliver_dovecot, "state.json"), encoding="utf-8") as f:
                self.dovecot = json.load(f)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        out = []
        for r in responses:
            word = r[4:].split(" ", 1)[0].upper()
            if word == "8BITMIME" and self.args.no_8bitmime:
                continue
            if word == "AUTH" and not server._auth_methods:
                continue
            # Over implicit TLS aiosmtpd does not know the session is encrypted; AUTH is
            # offered there as it would be after STARTTLS.
            out.append(r)
        return out

    async def handle_AUTH(self, server, session, envelope, args):
        session.velmo_auth_mechanism = args[0].upper() if args else None
        return MISSING

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.args.no_8bitmime and any(o.upper().startswith("BODY=8BITMIME") for o in mail_options):
            return "555 5.5.4 BODY=8BITMIME not supported"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in (r.lower() for r in self.args.reject_rcpt or []):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content
        if data is None:
            data = envelope.content if isinstance(envelope.content, bytes) else envelope.content.encode()
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_to": list(envelope.rcpt_tos),
            "data_b64": base64.b64encode(data).decode("ascii"),
            "size": len(data),
            "authenticated": bool(session.authenticated),
            "auth_user": _text(getattr(session.auth_data, "login", None)) if session.authenticated else None,
            "auth_mechanism": getattr(session, "velmo_auth_mechanism", None) if session.authenticated else None,
            "tls": self.implicit_tls or session.ssl is not None,
            "ehlo": session.host_name,
            "mail_options": list(envelope.mail_options),
            "rcpt_options": list(envelope.rcpt_options),
            "delivered_to": [],
        }
        if self.dovecot is not None:
            try:
                record["delivered_to"] = await self.deliver(envelope.rcpt_tos, data)
            except RuntimeError as e:
                record["delivery_error"] = str(e)
        # Appended before the reply, so a client that saw 250 finds the message recorded.
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
        if "delivery_error" in record:
            return "451 4.3.0 Delivery to the test mailbox failed"
        return self.args.data_reply or "250 2.0.0 Message accepted"

    async def deliver(self, rcpts, data):
        users = self.dovecot.get("users", {})
        if self.args.deliver_user:
            targets = [self.args.deliver_user]
        else:
            lower = {u.lower(): u for u in users}
            targets = []
            for r in rcpts:
                u = lower.get(r.lower())
                if u and u not in targets:
                    targets.append(u)
        for user in targets:
            proc = await asyncio.create_subprocess_exec(
                *self.dovecot["doveadm"], "save", "-u", user, "-m", "INBOX",
                stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE,
                stderr=asyncio.subprocess.PIPE)
            _, err = await asyncio.wait_for(proc.communicate(data), 30)
            if proc.returncode != 0:
                raise RuntimeError("doveadm save for %s: %s" % (user, err.decode(errors="replace").strip()))
        return targets


def _text(v):
    if isinstance(v, bytes):
        return v.decode("utf-8", "replace")
    return v


def recording_smtp(commands_path):
    """SMTP that writes each MAIL, RCPT and DATA line to commands_path before handling it."""

    def note(verb, arg):
        with open(commands_path, "a", encoding="utf-8") as f:
            f.write(("%s %s" % (verb, arg or "")).rstrip() + "\n")

    class RecordingSMTP(SMTP):
        async def smtp_MAIL(self, arg):
            note("MAIL", arg)
            return await super().smtp_MAIL(arg)

        async def smtp_RCPT(self, arg):
            note("RCPT", arg)
            return await super().smtp_RCPT(arg)

        async def smtp_DATA(self, arg):
            note("DATA", arg)
            return await super().smtp_DATA(arg)

    return RecordingSMTP


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == user.encode("utf-8") and auth_data.password == password.encode("utf-8")
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticate


async def serve(args, base, log_path, commands_path, stop):
    ca_dir = args.ca_dir or os.path.join(base, "tls")
    ca_file, cert, key = hc.make_tls(ca_dir, args.cert_name or hc.DEFAULT_CERT_NAMES)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert, key)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    implicit = args.tls == "implicit"
    mechanisms = set() if args.auth == "none" else {m.strip().upper() for m in args.auth.split(",") if m.strip()}
    unknown = mechanisms - {"PLAIN", "LOGIN"}
    if unknown:
        raise RuntimeError("unknown AUTH mechanism(s): " + ", ".join(sorted(unknown)))
    exclude = [m for m in ("PLAIN", "LOGIN") if m not in mechanisms]
    recorder = Recorder(args, log_path, implicit)
    auth_required = bool(mechanisms) and not args.no_auth_required
    server_class = recording_smtp(commands_path)

    def factory():
        return server_class(recorder,
                    hostname="smtp.velmo.test",
                    ident="Velmo test SMTP",
                    tls_context=ctx if args.tls == "starttls" else None,
                    require_starttls=False,
                    auth_required=auth_required,
                    auth_require_tls=not (args.auth_without_tls or implicit),
                    auth_exclude_mechanism=exclude,
                    authenticator=make_authenticator(args.user, args.password),
                    data_size_limit=args.size_limit,
                    enable_SMTPUTF8=not args.no_smtputf8,
                    timeout=120)

    loop = asyncio.get_running_loop()
    server = await loop.create_server(factory, host=hc.LOOPBACK, port=0,
                                      ssl=ctx if implicit else None)
    port = server.sockets[0].getsockname()[1]
    info = {
        "ready": True,
        "host": hc.LOOPBACK,
        "port": port,
        "tls": args.tls,
        "ca_file": ca_file,
        "user": args.user,
        "password": args.password,
        "auth": sorted(mechanisms),
        "eight_bit_mime": not args.no_8bitmime,
        "smtputf8": not args.no_smtputf8,
        "messages": log_path,
        "commands": commands_path,
        "dir": base,
        "pid": os.getpid(),
    }
    hc.emit(info, args.ready_file)
    await stop.wait()
    server.close()
    await server.wait_closed()


def main(argv):
    p = argparse.ArgumentParser(prog="smtp_server.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir")
    p.add_argument("--tls", choices=["starttls", "implicit", "none"], default="starttls")
    p.add_argument("--auth", default="plain,login", help="comma list of PLAIN, LOGIN, or none")
    p.add_argument("--auth-without-tls", action="store_true", help="offer AUTH before STARTTLS too")
    p.add_argument("--no-auth-required", action="store_true", help="accept MAIL without AUTH")
    p.add_argument("--no-8bitmime", action="store_true")
    p.add_argument("--no-smtputf8", action="store_true",
                   help="SMTPUTF8 not advertised; non-ASCII in commands gets 500, the SMTPUTF8 parameter 501")
    p.add_argument("--user", default=DEFAULT_USER)
    p.add_argument("--password", default=DEFAULT_PASSWORD)
    p.add_argument("--ca-dir", help="reuse the test CA and certificate in this folder (e.g. Dovecot's tls/)")
    p.add_argument("--cert-name", action="append",
                   help="name (IP or DNS) the server certificate carries; default 127.0.0.1 and localhost")
    p.add_argument("--deliver-dovecot", metavar="DOVECOT_DIR")
    p.add_argument("--deliver-user")
    p.add_argument("--reject-rcpt", action="append")
    p.add_argument("--data-reply", help="reply to DATA instead of 250, e.g. '554 5.7.1 Rejected'")
    p.add_argument("--size-limit", type=int, default=33554432)
    p.add_argument("--ready-file")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--clean", action="store_true", help="remove a given --dir after stopping")
    args = p.parse_args(argv)

    hc.die_with_parent()
    created = args.dir is None
    base = os.path.abspath(args.dir or hc.make_temp_dir("velmo-smtp-"))
    os.makedirs(base, exist_ok=True)
    log_path = os.path.join(base, "messages.jsonl")
    open(log_path, "a").close()
    commands_path = os.path.join(base, "commands.log")
    open(commands_path, "a").close()

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    hc.watch_stdin(lambda: loop.call_soon_threadsafe(stop.set))
    code = 0
    try:
        loop.run_until_complete(serve(args, base, log_path, commands_path, stop))
    except Exception as e:  # noqa: BLE001 - the test gets the reason in the ready line
        hc.emit({"ready": False, "error": "%s: %s" % (type(e).__name__, e)}, args.ready_file)
        code = 1
    finally:
        loop.close()
        if (created or args.clean) and not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""A fake of the makers' relay service for tests, plus a fake OAuth token endpoint, on a free
loopback port (plain HTTP, standard library only, one thread per connection).

  fake_relay.py [--dir DIR] [--ready-file FILE]

Prints one JSON ready line {"ready": true, "port", "base", "oauth_token_url", ...} and runs
until SIGTERM/SIGINT or EOF on stdin (when stdin is a pipe).

Relay paths (all but POST /v1/installations need "Authorization: Bearer <current secret>",
else 401 {"error": "unauthorized"}):
  POST   /v1/installations                  -> {"secret"}; every registration issues a new
                                               secret and the earlier one stops working
  PUT    /v1/installations/me/push-token    -> 204
  GET    /v1/installations/me/accounts      -> {"accounts": [...]}
  GET    /v1/installations/me/browsers      -> {"browsers": [...]}
  DELETE /v1/installations/me/browsers/ID   -> 204 (404 not_found)
  DELETE /v1/accounts/ID                    -> 204 (the account leaves the list)
  POST   /v1/accounts/ID/access-token       -> {"accessToken", "expiresAt", "email"} (404 not_found)
  POST   /v1/accounts/ID/send               -> {} (404 account_not_found)
  POST   /v1/accounts/ID/mail               -> {"result": ...} (404 account_not_found)
  POST   /v1/pairings                       -> {"id", "code", "expiresAt"}
  GET    /v1/pairings/ID                    -> {"status"} (404 pairing_not_found)
  POST   /oauth/token                       -> form grant_type=refresh_token: {"access_token",
                                               "expires_in", "token_type"} (400 invalid_grant
                                               for a revoked refresh token)
Ids are taken from the raw path one segment each, then percent-decoded.

Test controls (no bearer, JSON bodies, never logged):
  GET  /_test/requests                 {"requests": [{"method", "path" (raw, as on the
                                       request line), "headers" (lower-case names), "body",
                                       "body_b64"}]}
  POST /_test/clear-requests
  POST /_test/reset                    back to the state at start: no secret, no lists, no rules
  POST /_test/inject                   a rule: {"method"?, "path"? (raw, exact) | "path_prefix"?,
                                       "status"=200, "json"? | "body"? (text), "content_type"?,
                                       "headers"? {}, "delay"? seconds, "hang"? bool,
                                       "times"? n}; the first matching rule answers in place of
                                       the route (before the bearer check)
  POST /_test/clear-injections
  POST /_test/rotate-secret            the current secret stops working
  POST /_test/secret {"secret"}        makes this the one valid secret
  POST /_test/accounts {"accounts"}    the list GET .../me/accounts answers
  POST /_test/browsers {"browsers"}
  POST /_test/pairings/ID/approve      {"accounts"?: added to the account list}
  POST /_test/pairings/ID/status       {"status": any JSON value, or absent: no "status" key}
  POST /_test/mail-result {"op", "result"}
  POST /_test/oauth {"revoke": [refresh tokens], "omit_expiry"?: bool, "new_refresh_token"?: text}
  GET  /_test/state                    secret, registrations, push_registrations, accounts,
                                       browsers, pairings, sent, mail_calls, oauth_requests
"""

import argparse
import base64
import copy
import datetime
import json
import os
import select
import shutil
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness_common as hc  # noqa: E402

HANG_LIMIT_SECONDS = 600


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.requests = []
        self.injections = []
        self.valid_secret = None
        self.secret_counter = 0
        self.registrations = []
        self.push_registrations = []
        self.accounts = []
        self.browsers = []
        self.pairings = {}  # id -> {"id", "code", "expiresAt", "status": value or missing}
        self.pairing_counter = 0
        self.sent = []
        self.mail_calls = []
        self.mail_results = {}
        self.access_counter = 0
        self.oauth_requests = []
        self.oauth_revoked = set()
        self.oauth_omit_expiry = False
        self.oauth_new_refresh = None
        self.oauth_counter = 0

    def snapshot(self):
        return {
            "secret": self.valid_secret,
            "registrations": self.registrations,
            "push_registrations": self.push_registrations,
            "accounts": self.accounts,
            "browsers": self.browsers,
            "pairings": self.pairings,
            "sent": self.sent,
            "mail_calls": self.mail_calls,
            "oauth_requests": self.oauth_requests,
        }


def iso_in(seconds):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


class Answer(Exception):
    def __init__(self, status, obj=None, body=None, content_type=None, headers=None):
        super().__init__(status)
        self.status = status
        self.obj = obj
        self.body = body
        self.content_type = content_type
        self.headers = headers or {}


def error(status, code, message=None):
    obj = {"error": code}
    if message is not None:
        obj["message"] = message
    return Answer(status, obj)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeRelay/1"
    state = None  # set by serve()

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def do_GET(self):
        self.handle_any()

    def do_POST(self):
        self.handle_any()

    def do_PUT(self):
        self.handle_any()

    def do_DELETE(self):
        self.handle_any()

    def do_PATCH(self):
        self.handle_any()

    # ----------------------------------------------------------------------------------------
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        raw_path = self.path
        path_only = raw_path.split("?", 1)[0]
        st = self.state
        if path_only.startswith("/_test/"):
            try:
                self.control(path_only, body)
            except Answer as a:
                self.answer(a)
            except Exception as e:  # noqa: BLE001 - the test sees the reason
                self.answer(Answer(500, {"error": "control_failed", "message": "%s: %s" % (type(e).__name__, e)}))
            return

        entry = {
            "method": self.command,
            "path": raw_path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
        }
        with st.lock:
            st.requests.append(entry)
            rule = self.take_injection(raw_path)
        if rule is not None:
            self.injected(rule)
            return
        try:
            self.route(path_only, body)
            raise Answer(404, {"error": "no_route"})
        except Answer as a:
            self.answer(a)
        except Exception as e:  # noqa: BLE001 - a fault of the fake must still answer
            self.answer(Answer(500, {"error": "fake_failed", "message": "%s: %s" % (type(e).__name__, e)}))

    def take_injection(self, raw_path):
        st = self.state
        for i, rule in enumerate(st.injections):
            if rule.get("method") and rule["method"].upper() != self.command:
                continue
            if "path" in rule and rule["path"] != raw_path:
                continue
            if "path_prefix" in rule and not raw_path.startswith(rule["path_prefix"]):
                continue
            times = rule.get("times")
            if times is not None:
                if times <= 1:
                    st.injections.pop(i)
                else:
                    rule["times"] = times - 1
            return dict(rule)
        return None

    def injected(self, rule):
        delay = float(rule.get("delay") or 0)
        if delay > 0:
            self.state.stopping.wait(delay)
        if rule.get("hang"):
            self.hang()
            return
        if "json" in rule:
            self.answer(Answer(int(rule.get("status", 200)), obj=rule["json"],
                               content_type=rule.get("content_type"), headers=rule.get("headers")))
        elif "body" in rule:
            self.answer(Answer(int(rule.get("status", 200)), body=rule["body"].encode("utf-8"),
                               content_type=rule.get("content_type", "text/plain; charset=utf-8"),
                               headers=rule.get("headers")))
        else:
            self.answer(Answer(int(rule.get("status", 200)), body=b"", content_type=rule.get("content_type"),
                               headers=rule.get("headers")))

    def hang(self):
        """Answers nothing until the client gives up (closes its side) or the server stops."""
        conn = self.connection
        deadline = time.monotonic() + HANG_LIMIT_SECONDS
        while not self.state.stopping.is_set() and time.monotonic() < deadline:
            try:
                readable, _, _ = select.select([conn], [], [], 0.1)
                if readable:
                    if not conn.recv(1, socket.MSG_PEEK):
                        break
                    # More bytes (a next request) arrived; drain so select keeps blocking.
                    conn.recv(65536)
            except OSError:
                break
        self.close_connection = True

    def answer(self, a):
        if a.obj is not None:
            payload = json.dumps(a.obj, ensure_ascii=False).encode("utf-8")
            ctype = a.content_type if a.content_type is not None else "application/json; charset=utf-8"
        else:
            payload = a.body or b""
            ctype = a.content_type
        try:
            self.send_response(a.status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for k, v in (a.headers or {}).items():
                self.send_header(k, v)
            if a.status != 204 and a.status >= 200:
                self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if a.status != 204 and payload and self.command != "HEAD":
                self.wfile.write(payload)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    # ----------------------------------------------------------------------------------------
    def segments(self, path_only):
        return [urllib.parse.unquote(s, errors="strict") for s in path_only.split("/")[1:]]

    def require_bearer(self):
        st = self.state
        auth = self.headers.get("Authorization") or ""
        with st.lock:
            ok = st.valid_secret is not None and auth == "Bearer " + st.valid_secret
        if not ok:
            raise error(401, "unauthorized")

    def json_body(self, body):
        if not body:
            return None
        try:
            return json.loads(body.decode("utf-8"))
        except ValueError:
            raise error(400, "bad_json")

    def route(self, path_only, body):
        st = self.state
        seg = self.segments(path_only)
        m = self.command

        if seg == ["oauth", "token"] and m == "POST":
            self.oauth_token(body)
        if seg == ["v1", "installations"] and m == "POST":
            reg = self.json_body(body)
            if not isinstance(reg, dict) or "installationId" not in reg:
                raise error(400, "bad_registration")
            with st.lock:
                st.secret_counter += 1
                secret = "sec-%d-%s" % (st.secret_counter, base64.urlsafe_b64encode(os.urandom(9)).decode())
                st.valid_secret = secret
                st.registrations.append(reg)
            raise Answer(200, {"secret": secret})

        if len(seg) < 2 or seg[0] != "v1":
            return
        self.require_bearer()

        if seg == ["v1", "installations", "me", "push-token"] and m == "PUT":
            with st.lock:
                st.push_registrations.append(self.json_body(body))
            raise Answer(204)
        if seg == ["v1", "installations", "me", "accounts"] and m == "GET":
            with st.lock:
                raise Answer(200, {"accounts": list(st.accounts)})
        if seg == ["v1", "installations", "me", "browsers"] and m == "GET":
            with st.lock:
                raise Answer(200, {"browsers": list(st.browsers)})
        if seg[:4] == ["v1", "installations", "me", "browsers"] and len(seg) == 5 and m == "DELETE":
            with st.lock:
                before = len(st.browsers)
                st.browsers = [b for b in st.browsers if b.get("id") != seg[4]]
                if len(st.browsers) == before:
                    raise error(404, "not_found")
            raise Answer(204)
        if seg[:2] == ["v1", "accounts"] and len(seg) in (3, 4):
            self.account_route(seg[2], seg[3] if len(seg) == 4 else None, body)
        if seg == ["v1", "pairings"] and m == "POST":
            with st.lock:
                st.pairing_counter += 1
                pid = "pair-%d" % st.pairing_counter
                p = {"id": pid, "code": "K%04d Z" % st.pairing_counter, "expiresAt": iso_in(600),
                     "status": "pending"}
                st.pairings[pid] = p
            raise Answer(200, {k: p[k] for k in ("id", "code", "expiresAt")})
        if seg[:2] == ["v1", "pairings"] and len(seg) == 3 and m == "GET":
            with st.lock:
                p = st.pairings.get(seg[2])
                if p is None:
                    raise error(404, "pairing_not_found", "Код устарел")
                raise Answer(200, {"status": p["status"]} if "status" in p else {})

    def account_route(self, account_id, action, body):
        st = self.state
        m = self.command
        with st.lock:
            account = next((a for a in st.accounts if a.get("accountId") == account_id), None)
        if action is None and m == "DELETE":
            with st.lock:
                st.accounts = [a for a in st.accounts if a.get("accountId") != account_id]
            raise Answer(204)
        if action == "access-token" and m == "POST":
            if account is None:
                raise error(404, "not_found")
            with st.lock:
                st.access_counter += 1
                n = st.access_counter
            raise Answer(200, {"accessToken": "at-%s-%d" % (account_id, n),
                               "expiresAt": int(time.time() * 1000) + 3600 * 1000,
                               "email": account.get("email")})
        if action == "send" and m == "POST":
            if account is None:
                raise error(404, "account_not_found")
            with st.lock:
                st.sent.append({"accountId": account_id, "request": self.json_body(body)})
            raise Answer(200, {})
        if action == "mail" and m == "POST":
            if account is None:
                raise error(404, "account_not_found")
            call = self.json_body(body) or {}
            with st.lock:
                st.mail_calls.append({"accountId": account_id, "call": call})
                result = st.mail_results.get(call.get("op") if isinstance(call, dict) else None)
            raise Answer(200, {"result": result})

    def oauth_token(self, body):
        st = self.state
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"), keep_blank_values=True)
        flat = {k: v[0] for k, v in form.items()}
        with st.lock:
            st.oauth_requests.append(flat)
            revoked = flat.get("refresh_token") in st.oauth_revoked
            omit_expiry = st.oauth_omit_expiry
            new_refresh = st.oauth_new_refresh
            st.oauth_counter += 1
            n = st.oauth_counter
        if flat.get("grant_type") != "refresh_token" or not flat.get("refresh_token"):
            raise Answer(400, {"error": "invalid_request"})
        if revoked:
            raise Answer(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
        out = {"access_token": "ga-%d" % n, "token_type": "Bearer", "scope": flat.get("scope", "")}
        if not omit_expiry:
            out["expires_in"] = 3599
        if new_refresh:
            out["refresh_token"] = new_refresh
        raise Answer(200, out)

    # ----------------------------------------------------------------------------------------
    def control(self, path_only, body):
        st = self.state
        seg = self.segments(path_only)[1:]
        data = self.json_body(body) if body else {}
        m = self.command
        with st.lock:
            if seg == ["reset"]:
                fresh = State()
                fresh.lock, fresh.stopping = st.lock, st.stopping
                st.__dict__.update(fresh.__dict__)
                raise Answer(200, {"ok": True})
            if seg == ["requests"] and m == "GET":
                raise Answer(200, {"requests": copy.deepcopy(st.requests)})
            if seg == ["clear-requests"]:
                st.requests = []
                raise Answer(200, {"ok": True})
            if seg == ["inject"]:
                if not isinstance(data, dict):
                    raise error(400, "rule must be an object")
                st.injections.append(data)
                raise Answer(200, {"ok": True, "rules": len(st.injections)})
            if seg == ["clear-injections"]:
                st.injections = []
                raise Answer(200, {"ok": True})
            if seg == ["rotate-secret"]:
                st.valid_secret = None
                raise Answer(200, {"ok": True})
            if seg == ["secret"]:
                st.valid_secret = data.get("secret")
                raise Answer(200, {"ok": True})
            if seg == ["accounts"]:
                st.accounts = list(data.get("accounts") or [])
                raise Answer(200, {"ok": True})
            if seg == ["browsers"]:
                st.browsers = list(data.get("browsers") or [])
                raise Answer(200, {"ok": True})
            if len(seg) == 3 and seg[0] == "pairings" and seg[2] == "approve":
                p = st.pairings.get(seg[1])
                if p is None:
                    raise error(404, "pairing_not_found")
                p["status"] = "approved"
                st.accounts.extend(data.get("accounts") or [])
                raise Answer(200, {"ok": True})
            if len(seg) == 3 and seg[0] == "pairings" and seg[2] == "status":
                p = st.pairings.setdefault(seg[1], {"id": seg[1], "code": "X", "expiresAt": iso_in(600)})
                if "status" in data:
                    p["status"] = data["status"]
                else:
                    p.pop("status", None)
                raise Answer(200, {"ok": True})
            if seg == ["mail-result"]:
                st.mail_results[data.get("op")] = data.get("result")
                raise Answer(200, {"ok": True})
            if seg == ["oauth"]:
                st.oauth_revoked.update(data.get("revoke") or [])
                if "omit_expiry" in data:
                    st.oauth_omit_expiry = bool(data["omit_expiry"])
                if "new_refresh_token" in data:
                    st.oauth_new_refresh = data["new_refresh_token"]
                raise Answer(200, {"ok": True})
            if seg == ["state"] and m == "GET":
                raise Answer(200, copy.deepcopy(st.snapshot()))
        raise error(404, "no_control")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def main(argv):
    p = argparse.ArgumentParser(prog="fake_relay.py", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--dir")
    p.add_argument("--ready-file")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--clean", action="store_true", help="remove a given --dir after stopping")
    args = p.parse_args(argv)

    hc.die_with_parent()
    created = args.dir is None
    base = os.path.abspath(args.dir or hc.make_temp_dir("velmo-relay-"))
    os.makedirs(base, exist_ok=True)

    state = State()
    Handler.state = state
    stop = threading.Event()
    hc.install_stop_signals(lambda *_: stop.set())
    hc.watch_stdin(stop.set)
    code = 0
    server = None
    try:
        server = Server((hc.LOOPBACK, 0), Handler)
        port = server.server_address[1]
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True).start()
        origin = "http://%s:%d" % (hc.LOOPBACK, port)
        hc.emit({"ready": True, "host": hc.LOOPBACK, "port": port, "base": origin,
                 "oauth_token_url": origin + "/oauth/token", "dir": base, "pid": os.getpid()},
                args.ready_file)
        while not stop.wait(0.2):
            pass
    except Exception as e:  # noqa: BLE001 - the test gets the reason in the ready line
        hc.emit({"ready": False, "error": "%s: %s" % (type(e).__name__, e)}, args.ready_file)
        code = 1
    finally:
        state.stopping.set()
        if server is not None:
            server.shutdown()
            server.server_close()
        if (created or args.clean) and not args.keep:
            shutil.rmtree(base, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

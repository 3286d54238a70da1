#!/usr/bin/python3
"""HTTPS server for the autoconfiguration tests.

Usage: autoconfig_server.py --dir DIR [--ready-file FILE]

Answers every GET from DIR/routes.json, read at each request:
  {"/path": {"status": 200, "body": "...", "content_type": "text/xml",
             "location": "http://...", "delay": seconds, "hang": true}}
Paths not listed get 404. Each request (path with query) is appended as one JSON line to
DIR/requests.jsonl. The certificate (127.0.0.1, localhost) is signed by a CA made at start;
its file is in the ready line.
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
import harness_common as hc  # noqa: E402


def make_handler(base_dir, stop_event):
    routes_file = os.path.join(base_dir, "routes.json")
    log_file = os.path.join(base_dir, "requests.jsonl")
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            with lock:
                with open(log_file, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"path": self.path}) + "\n")
            try:
                with open(routes_file, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = routes.get(self.path)
            if route is None:
                self._answer(404, b"not found", "text/plain")
                return
            if route.get("hang"):
                stop_event.wait()
                return
            if route.get("delay"):
                time.sleep(float(route["delay"]))
            headers = {}
            if route.get("location"):
                headers["Location"] = route["location"]
            self._answer(int(route.get("status", 200)), route.get("body", "").encode("utf-8"),
                         route.get("content_type", "text/xml"), headers)

        def _answer(self, status, body, content_type, headers=None):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main(argv):
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--ready-file")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--clean", action="store_true")
    args = p.parse_args(argv)
    hc.die_with_parent()
    try:
        ca_file, cert, key = hc.make_tls(os.path.join(args.dir, "tls"))
        stop = threading.Event()
        server = http.server.ThreadingHTTPServer((hc.LOOPBACK, 0), make_handler(args.dir, stop))
        server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        with open(os.path.join(args.dir, "routes.json"), "w", encoding="utf-8") as f:
            f.write("{}")

        def shutdown():
            stop.set()
            threading.Thread(target=server.shutdown, daemon=True).start()

        hc.install_stop_signals(lambda *_: shutdown())
        hc.watch_stdin(shutdown)
        hc.emit({"ready": True, "port": server.server_address[1], "ca_file": ca_file, "dir": args.dir},
                args.ready_file)
        server.serve_forever()
    except Exception as e:  # noqa: BLE001 - the test gets the reason in the ready line
        hc.emit({"ready": False, "error": "%s: %s" % (type(e).__name__, e)}, args.ready_file)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

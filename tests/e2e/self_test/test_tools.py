"""The end-to-end tools themselves: the system the app sees, the seeding, and the driver's
typing, clicks, presses, keys, resizing and closing on a small window of our own."""

import json
import os
import socket
import subprocess

from velmo_e2e import Flow, in_test_system, paths

PROBE = r"""
import json, os, socket, ssl, sys
host, port, relay = sys.argv[1], int(sys.argv[2]), sys.argv[3]
out = {"uid": os.getuid(), "gid": os.getgid()}
ctx = ssl.create_default_context()          # the system's trust store only
with socket.create_connection((host, port), timeout=10) as raw:
    with ctx.wrap_socket(raw, server_hostname=host) as tls:
        out["tls"] = tls.version()
        out["greeting"] = tls.recv(200).decode("ascii", "replace")
out["relay"] = sorted({a[4][0] for a in socket.getaddrinfo(relay, 443, socket.AF_INET)})
try:
    socket.create_connection((relay, 443), timeout=5).close()
    out["relay_connect"] = "connected"
except ConnectionRefusedError:
    out["relay_connect"] = "refused"
except OSError as e:
    out["relay_connect"] = type(e).__name__
print(json.dumps(out))
"""


class TestTools(Flow):
    def probe(self, uid=None, gid=None):
        """What a program started in the test system sees, as JSON."""
        info = self.world.imap.info
        argv = in_test_system(self.world, ["/usr/bin/python3", "-c", PROBE, info["host"], str(info["tls_port"]),
                                           "velmo.dovra.ru"], uid, gid)
        if uid is not None:
            # An ordinary user's own start: drop to it first, then enter the test system.
            argv = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--clear-groups", "--"] + argv
        out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr.decode())
        return json.loads(out.stdout)

    def test_system_seen_by_the_app(self):
        users = [(os.getuid(), os.getgid())]
        if os.getuid() == 0:
            users.append((65534, 65534))  # nobody: the same works for a user without privileges
        for uid, gid in users:
            with self.subTest(uid=uid):
                seen = self.probe(*((uid, gid) if uid != os.getuid() else (None, None)))
                # The caller's own user again, the harness CA trusted without being named, the relay
                # host refusing at once.
                self.assertEqual((seen["uid"], seen["gid"]), (uid, gid))
                self.assertTrue(seen["tls"].startswith("TLS"), seen)
                self.assertIn("* OK", seen["greeting"])
                self.assertEqual(seen["relay"], [self.world.relay_address])
                self.assertEqual(seen["relay_connect"], "refused")
        # Outside the namespace nothing changed: the harness CA is not trusted there.
        info = self.world.imap.info
        outside = subprocess.run(["/usr/bin/python3", "-c", PROBE, info["host"], str(info["tls_port"]), "localhost"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertNotEqual(outside.returncode, 0)
        self.assertIn(b"CERTIFICATE_VERIFY_FAILED", outside.stderr)
        with open("/etc/hosts", encoding="utf-8") as f:
            self.assertNotIn("velmo end-to-end", f.read())
        self.assertFalse(os.path.exists("/etc/ssl/certs/velmo-test-ca.pem"))

    def test_seeded_accounts_are_the_apps(self):
        seeded = self.profile.seed(self.world.account("alice@velmo.test"), self.world.account("bob@velmo.test"))
        self.assertEqual([a["email"] for a in seeded], ["alice@velmo.test", "bob@velmo.test"])
        stored = json.loads(self.profile.preferences()["accounts"]) if isinstance(
            self.profile.preferences().get("accounts"), str) else self.profile.preferences()["accounts"]
        self.assertEqual([a["email"] for a in stored], ["alice@velmo.test", "bob@velmo.test"])
        self.assertEqual(stored[0]["imap"]["port"], self.world.imap.info["tls_port"])
        # The secret is in the world's keyring, not in any file of the profile.
        secret = subprocess.run(["secret-tool", "lookup", "user", "account_secret." + seeded[0]["id"]],
                                stdout=subprocess.PIPE, env=dict(os.environ), timeout=30).stdout.decode()
        self.assertIn(self.world.imap.info["users"]["alice@velmo.test"], secret)
        for root, _, files in os.walk(self.profile.home):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    self.assertNotIn(b"alice-secret", f.read(), name)

    def test_driver_types_clicks_presses_and_closes(self):
        page = self.launch(program=os.environ.get("VELMO_E2E_DRIVER_PAGE")
                           or os.path.join(paths.BUILD_DIR, "tests", "e2e", "e2e_driver_page"))
        ui = page.ui
        text = "Привет, ёжик Ёж! Щука и Йод, abc 123"
        ui.find("Имя", role="text").type(text)
        ui.click("Сохранить", role="push button")
        saved = ui.find("Сохранено")
        ui.wait_until(lambda: saved.description == text, what="the typed text saved by a click")
        # The AT-SPI action, the way a screen reader presses.
        ui.click("Очистить", role="push button")
        ui.find("Имя", role="text").type("Щ")
        ui.press("Сохранить", role="push button")
        ui.wait_until(lambda: saved.description == "Щ", what="the text saved by a press")
        events = ui.find("События")
        ui.key("Escape")
        ui.key("alt+Left")
        ui.back_button()
        ui.wait_until(lambda: events.description.endswith("Escape Alt+Left Back"),
                      what="Escape, Alt+Left and the back button reaching the window (%r)" % events.description)
        page.resize(500, 300)
        self.assertEqual(page.geometry()[2:], (500, 300))
        self.assertEqual(page.close(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()

"""Starting the app as a user does: a fresh profile, a stored mailbox, the shell's navigation at
both widths, closing the window, and starting it again while it runs."""

import json
import os
import re
import stat
import subprocess
import time

from velmo_e2e import Flow, in_test_system
from velmo_e2e.app import TIME_FACTOR, runner_program

# A page is known by its own text, or by its route's title while the screen is a placeholder.
WELCOME = re.compile(r"^(Welcome screen|Или подключите ящик здесь)$")
INBOX = re.compile(r"^(Inbox screen|Входящие)$")
SETTINGS = re.compile(r"^(Settings screen|Уведомления)$")
FOLDERS = re.compile(r"^(Folder list|Ящики)$")
BRANCHES = ("Почта", "Ящики", "Настройки")
# The rail's and the bar's destinations (Qt 6.4 reads a control's declared page-tab role as a button).
DESTINATION = ("page tab", "push button")
PAGE_TEXT = ("label", "heading", "static", "text")


def page(ui, pattern, timeout=20.0):
    return ui.find(pattern, role=PAGE_TEXT, timeout=timeout)


class TestStart(Flow):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bob_inbox = cls.world.append_fixtures(only=["bob@velmo.test"])["bob@velmo.test"]["INBOX"]

    def test_fresh_profile_opens_the_welcome_page(self):
        app = self.launch()
        page(app.ui, WELCOME)
        # No shell before a mailbox exists: none of its destinations.
        for name in BRANCHES:
            self.assertFalse(app.ui.exists(name, role=DESTINATION), name)
        # mail.db made at start with the current schema, in a folder only the user can enter.
        self.assertTrue(os.path.exists(self.profile.database_path))
        self.assertEqual(self.profile.query("PRAGMA user_version"), [(5,)])
        tables = {t for (t,) in self.profile.query("SELECT name FROM sqlite_master WHERE type = 'table'")}
        self.assertTrue({"messages", "mailboxes", "bodies", "contacts", "sender_rules"} <= tables, tables)
        self.assertEqual(stat.S_IMODE(os.stat(self.profile.support_dir).st_mode), 0o700)
        self.assertEqual(app.close(), 0)
        # The preferences the run wrote are readable, and nothing was set aside as broken.
        self.assertIsInstance(self.profile.preferences(), dict)
        self.assertEqual([f for f in os.listdir(self.profile.support_dir) if ".broken-" in f], [])
        # A second start of the same profile finds its files and still welcomes.
        again = self.launch()
        page(again.ui, WELCOME)
        self.assertEqual(again.close(), 0)

    def test_unreadable_preferences_are_kept_aside(self):
        # A preferences file the app cannot read (cut off mid-write, or not an object): the start
        # goes on with none, and the user's file is kept beside it, not overwritten.
        for content in (b'{"accounts": [{"id": "a1", "email": "al', b'["not", "an", "object"]'):
            with self.subTest(content=content):
                profile = self.new_profile("broken")
                os.makedirs(profile.support_dir, mode=0o700, exist_ok=True)
                with open(profile.preferences_path, "wb") as f:
                    f.write(content)
                app = self.launch(profile)
                page(app.ui, WELCOME)
                self.assertEqual(app.close(), 0)
                aside = [f for f in os.listdir(profile.support_dir) if f.startswith("preferences.json.broken-")]
                self.assertEqual(len(aside), 1, os.listdir(profile.support_dir))
                with open(os.path.join(profile.support_dir, aside[0]), "rb") as f:
                    self.assertEqual(f.read(), content)
                self.assertTrue(os.path.exists(profile.database_path))

    def test_stored_mailbox_opens_the_inbox_and_syncs(self):
        (bob,) = self.profile.seed(self.world.account("bob@velmo.test"))
        before = self.world.sessions("bob@velmo.test")
        app = self.launch()
        ui = app.ui
        page(ui, INBOX)
        # The sync at start logs in and lists the folders.
        ui.wait_until(lambda: self.world.sessions("bob@velmo.test") > before, timeout=30,
                      what="a login of bob at Dovecot")
        ui.wait_until(lambda: any(c.upper().startswith("LIST") for c in self.world.command_log("bob@velmo.test")),
                      timeout=30, what="LIST at Dovecot")
        ui.wait_until(lambda: self.profile.query(
            "SELECT count(*) FROM messages WHERE account_id = ? AND mailbox = 'INBOX'", bob["id"]) == [(self.bob_inbox,)],
            timeout=40, what="bob's inbox in mail.db")
        self.assertEqual(app.close(), 0)

    def test_rail_bar_and_close(self):
        self.profile.seed(self.world.account("bob@velmo.test"))
        app = self.launch()
        ui = app.ui
        page(ui, INBOX)
        x, y, width, height = app.geometry()
        self.assertEqual(width, 1180)
        # Wide: the rail down the left edge with the three destinations.
        tabs = [ui.find(name, role=DESTINATION) for name in BRANCHES]
        for tab in tabs:
            self.assertLess(tab.extents[0], x + 200, tab)
        ui.click("Настройки", role=DESTINATION)
        page(ui, SETTINGS)
        self.assertTrue(ui.find("Настройки", role=DESTINATION).checked)
        # Narrow: the bar along the bottom, the branch kept.
        app.resize(600, 780)
        ui.wait_until(lambda: ui.find("Почта", role=DESTINATION).extents[1] > y + 780 - 120,
                      what="the destinations in a bar at the bottom")
        page(ui, SETTINGS)
        for name in BRANCHES:
            tab = ui.find(name, role=DESTINATION)
            self.assertGreater(tab.extents[1], y + 780 - 120, tab)
        ui.click("Ящики", role=DESTINATION)
        page(ui, FOLDERS)
        ui.click("Почта", role=DESTINATION)
        page(ui, INBOX)
        self.assertEqual(app.close(), 0)

    def test_second_start_brings_the_running_window_up(self):
        # Started again while it runs on the same profile: the running window comes to the front with
        # the focus, and the second start ends with 0, leaving one window on the screen.
        (bob,) = self.profile.seed(self.world.account("bob@velmo.test"))
        app = self.launch()
        page(app.ui, INBOX)
        screen = self.world.screen
        other = screen.root.create_window(0, 0, 1300, 900, 0, screen.d.screen().root_depth)
        other.map()
        screen.d.sync()
        screen.focus(other)
        env = self.profile.env()
        env.update({"QT_QPA_PLATFORM": "xcb"})
        second = subprocess.run(in_test_system(self.world, [runner_program(self.world)]), env=env,
                                cwd=self.profile.dir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=60 * TIME_FACTOR)
        self.assertEqual(second.returncode, 0, second.stdout.decode("utf-8", "replace")[-3000:])
        deadline = time.monotonic() + 10 * TIME_FACTOR
        while time.monotonic() < deadline and screen.d.get_input_focus().focus != app.window:
            time.sleep(0.05)
        self.assertEqual(screen.d.get_input_focus().focus, app.window)
        self.assertEqual(screen.windows_of_class("velmo"), [app.window])
        other.destroy()
        screen.d.sync()
        # The running one still works on its profile: the inbox is there, and it closes cleanly.
        page(app.ui, INBOX)
        self.assertEqual([a["id"] for a in json.loads(self.profile.preferences()["accounts"])], [bob["id"]])
        self.assertEqual(app.close(), 0)

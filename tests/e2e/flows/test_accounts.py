"""Connecting the first mailbox as a user does: the welcome page of a fresh profile, "Другая почта",
the address, the password and the harness's servers typed by hand, the inbox with the server's
mail, and a restart that opens the inbox directly."""

import re

from velmo_e2e import Flow

WELCOME = re.compile(r"^(Welcome screen|Или подключите ящик здесь)$")
INBOX = re.compile(r"^(Inbox screen|Входящие)$")
PAGE_TEXT = ("label", "heading", "static", "text")
FIELD = "text"


def page(ui, pattern, timeout=10.0):
    return ui.find(pattern, role=PAGE_TEXT, timeout=timeout)


class TestAccounts(Flow):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # alice: the harness's SMTP server signs her in.
        cls.inbox = cls.world.append_fixtures(only=["alice@velmo.test"])["alice@velmo.test"]["INBOX"]

    @staticmethod
    def nth_down(ui, name, role, nth):
        """The nth element of that name from the top of the window."""
        ui.find(name, role=role)
        return sorted(ui.find_all(name, role=role), key=lambda e: e.extents[1])[nth]

    def replace_text(self, ui, name, text):
        field = ui.find(name, role=FIELD)
        field.click()
        ui.key("ctrl+a")
        ui.type(text)

    def test_first_mailbox_by_hand_then_restart(self):
        user = self.world.account()
        app = self.launch()
        ui = app.ui
        page(ui, WELCOME)
        # The last cell sits below the fold: Tab brings it into view, as the keyboard user meets it.
        for _ in range(12):
            if ui.find("Другая почта", role="push button", showing=False).focused:
                break
            ui.key("Tab")
        self.assertTrue(ui.find("Другая почта", role="push button", showing=False).focused)
        ui.click("Другая почта", role="push button")
        page(ui, "Подключите любой ящик с IMAP и SMTP")

        ui.click("Адрес", role=FIELD)
        ui.type(user["email"])
        ui.key("Return")  # on to the password
        # The hidden password's field reads without its label (the text field control names only its
        # plain editor): known by its role.
        self.assertTrue(ui.find(None, role="password text").focused)
        ui.type(user["password"])
        ui.click("Настроить серверы вручную")
        # The block comes prefilled (hosts from the domain, the address as login); Qt 6.4 gives a
        # field's text no accessible reading, so the connection below is what proves what was typed.
        ui.find("Имя для входа", role=FIELD)

        self.replace_text(ui, "Сервер IMAP", user["imap"]["host"])
        self.replace_text(ui, "Порт IMAP", str(user["imap"]["port"]))
        # SMTP over STARTTLS (the choice puts 587; the harness's port goes over it).
        self.nth_down(ui, "STARTTLS", "radio button", 1).click()
        self.replace_text(ui, "Сервер SMTP", user["smtp"]["host"])
        self.replace_text(ui, "Порт SMTP", str(user["smtp"]["port"]))
        ui.click("Подключить", role="push button")

        page(ui, INBOX, timeout=30)
        ui.wait_until(lambda: self.profile.query(
            "SELECT count(*) FROM messages WHERE mailbox = 'INBOX'") == [(self.inbox,)],
            timeout=30, what="alice's inbox in mail.db")
        stored = self.profile.preferences()
        self.assertIn(user["email"], str(stored.get("accounts", "")))
        if not ui.exists("Inbox screen"):
            ui.find(re.compile("Встреча в четверг"), timeout=20)
        self.assertEqual(app.close(), 0)

        # The mailbox is stored: the next start opens the inbox, no welcome.
        again = self.launch()
        page(again.ui, INBOX)
        self.assertFalse(again.ui.exists("Или подключите ящик здесь"))
        self.assertEqual(again.close(), 0)

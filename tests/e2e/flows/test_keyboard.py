"""The app from the keyboard alone, as a keyboard or screen-reader user meets it: the first start,
a mailbox connected with the harness's servers typed in, the inbox, a message opened, answered and
sent, closed, deleted with Delete and brought back with Ctrl+Z, the search and the settings. After
every step the element with the keyboard focus (read over AT-SPI) is checked: it always exists and
is the one the step leads to. Changes alice's inbox (one reply goes out to Анна)."""

# ctest-timeout: 400

import re

from velmo_e2e import Flow

WELCOME = re.compile(r"^(Welcome screen|Или подключите ящик здесь)$")
PAGE_TEXT = ("label", "heading", "static", "text")
BUTTON = "push button"
ITEM = "list item"
FIELD = "text"
TAB = ("page tab", "push button")
# The undo bar of a removal to the trash: one message or a conversation.
TRASHED = re.compile(r"в корзин")


def matches(value, wanted):
    if wanted is None:
        return True
    if isinstance(wanted, re.Pattern):
        return wanted.search(value or "") is not None
    return value == wanted


class TestKeyboard(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def tab_to(self, ui, name, role, nth=0, limit=40, back=False):
        """Presses Tab (Shift+Tab with `back`) until the focus reaches the nth element of that name
        and role it passes; the focus must be somewhere after every press."""
        roles = {r.lower() for r in ([role] if isinstance(role, str) else role)}
        seen = 0
        for _ in range(limit):
            ui.key("shift+Tab" if back else "Tab")
            f = ui.wait_until(ui.focused, what="any focused element after Tab")
            if f.role.lower() in roles and matches(f.name, name):
                if seen == nth:
                    return f
                seen += 1
        raise AssertionError("Tab never reached %r (%s); the focus is on %r" % (name, role, ui.focused()))

    def replace(self, ui, text):
        ui.key("ctrl+a")
        ui.type(text)

    def test_keyboard_only_from_first_start_to_settings(self):
        self.world.append_fixtures(only=["alice@velmo.test"])
        user = self.world.account()
        app = self.launch()
        ui = app.ui

        # The first start: the welcome page, "Другая почта" by Tab, Enter.
        ui.find(WELCOME, role=PAGE_TEXT, timeout=20)
        self.tab_to(ui, "Другая почта", BUTTON)
        ui.key("Return")
        ui.find("Подключите любой ящик с IMAP и SMTP", role=PAGE_TEXT)
        self.tab_to(ui, "Адрес", FIELD)
        ui.type(user["email"])
        ui.key("Return")  # on to the password
        if ui.wait_until(ui.focused, what="a focused element after the address").role != "password text":
            self.tab_to(ui, None, "password text", back=True, limit=4)
        ui.type(user["password"])
        self.tab_to(ui, "Настроить серверы вручную", BUTTON)
        ui.key("Return")
        # The button hides itself and hands the focus to the first server field.
        ui.wait_focus("Сервер IMAP", FIELD)
        self.replace(ui, user["imap"]["host"])
        self.tab_to(ui, "Порт IMAP", FIELD)
        self.replace(ui, str(user["imap"]["port"]))
        # SMTP over STARTTLS (the choice puts 587; the harness's port goes over it).
        self.tab_to(ui, "Сервер SMTP", FIELD)
        self.replace(ui, user["smtp"]["host"])
        self.tab_to(ui, None, "radio button", limit=4)
        # The arrow chooses, as in a radio group.
        ui.key("Right")
        ui.wait_focus("STARTTLS", "radio button")
        ui.wait_until(lambda: ui.focused().checked, what="STARTTLS for SMTP")
        self.tab_to(ui, "Порт SMTP", FIELD, back=True, limit=4)
        self.replace(ui, str(user["smtp"]["port"]))
        self.tab_to(ui, "Подключить", BUTTON)
        ui.key("Return")

        # The inbox: the focus is on something, in the page; Tab reaches the list, Down its first row.
        ui.find(re.compile(r"^Анна Смирнова, Встреча в четверг, "), role=ITEM, timeout=40)
        arrived = ui.wait_until(ui.focused, what="a focused element on arriving at the inbox")
        row = arrived if arrived.role in ("list", ITEM) else self.tab_to(ui, None, ("list", ITEM))
        if row.role == "list":
            ui.key("Down")
        row = ui.wait_focus(re.compile(r", "), ITEM, what="the first row focused")
        # Its name changes as the message is read ("непрочитанное" goes): known by sender and subject.
        first_row = re.compile("^" + re.escape(", ".join(row.name.split(", ")[:2]) + ", "))
        # Down and Up move the focused row.
        ui.key("Down")
        second = ui.wait_until(lambda: (lambda f: f if f is not None and f.role == ITEM and not first_row.search(f.name)
                                        else None)(ui.focused()), what="the second row focused")
        second = re.compile("^" + re.escape(", ".join(second.name.split(", ")[:2]) + ", "))
        ui.key("Up")
        ui.wait_focus(first_row, ITEM)

        # Open (beside the list at this width), reply, send.
        ui.key("Return")
        ui.find("Ответить", role=BUTTON, timeout=20)
        ui.wait_focus(first_row, ITEM, what="the row still focused with its message open beside it")
        self.tab_to(ui, "Ответить", BUTTON, limit=60)
        ui.key("Return")
        body = ui.wait_focus(None, FIELD, timeout=20, what="a compose field focused")
        self.assertTrue(body.name, body)
        ui.type("Спасибо, буду.")
        ui.key("ctrl+Return")
        ui.wait_gone("Спасибо, буду.", FIELD, timeout=20)
        ui.wait_until(ui.focused, what="a focused element after sending")

        # Esc closes the message beside the list; the focus is on its row.
        ui.key("Escape")
        ui.wait_gone("Ответить", BUTTON, timeout=20)
        ui.wait_focus(first_row, ITEM, what="the row of the closed message focused")

        # Delete: the row goes, the next one takes the focus; this removal is let go.
        ui.key("Delete")
        ui.wait_gone(first_row, ITEM, timeout=20)
        ui.find("Письмо в корзине", role="notification", timeout=10)
        ui.wait_focus(second, ITEM, what="the row that took the deleted one's place focused")
        ui.wait_gone(TRASHED, "notification", timeout=30)
        # Delete again and Ctrl+Z while the bar shows (its 4 s are not spent on reading the tree
        # in between): the conversation comes back.
        ui.key("Delete")
        ui.find(TRASHED, role="notification", timeout=10)
        ui.key("ctrl+z")
        ui.find(second, role=ITEM, timeout=20)
        ui.wait_until(ui.focused, what="a focused element after the undo")

        # The search: Ctrl+F, the field has the focus, Down goes into the results.
        ui.key("ctrl+f")
        ui.wait_focus(None, FIELD, what="the search field focused")
        ui.type("Отпуск")
        ui.find(re.compile(r"Отпуск в августе, "), role=ITEM, timeout=20)
        ui.key("Down")
        ui.wait_focus(re.compile(r"Отпуск"), ITEM, what="a result row focused")
        ui.key("Escape")
        ui.find("Категории", role="page tab list", timeout=20)
        ui.wait_until(ui.focused, what="a focused element back in the inbox")

        # The settings, by the rail: its current destination is its Tab stop, the arrows go along.
        self.tab_to(ui, "Почта", TAB, back=True, limit=60)
        for _ in range(2):
            ui.key("Down")
        ui.wait_focus("Настройки", TAB)
        ui.key("Return")
        ui.find(re.compile(r"^Настройки$"), role=PAGE_TEXT, timeout=20)
        focused = ui.wait_until(ui.focused, what="a focused element in the settings")
        self.assertTrue(focused.name, focused)
        self.assertEqual(app.close(), 0)

"""Every control a screen reader lands on has a Russian name: a walk over the screens of the
screenshot table's world (welcome, both add-account screens with their errors, pairing, the inbox,
a message, compose, search, the folders, every settings page) that fails on an interactive node
without a name, or with a name that has no Cyrillic letter in it (brand names excepted). Controls
that repeat say which they are: the IMAP and SMTP server fields, each rule's "Забыть".
VELMO_NAMES_DUMP=<folder> writes each screen's accessible tree there, to read what a reader hears."""
# ctest-timeout: 400

import os
import re

from velmo_e2e import Flow

# The roles a user acts on: each one a screen reader announces by its name.
INTERACTIVE = {"push button", "page tab", "list item", "text", "password text", "check box", "radio button",
               "menu item", "toggle button", "combo box"}
CYRILLIC = re.compile("[А-Яа-яЁё]")
# Names that are right without a Cyrillic letter: brands, protocols, addresses the user typed.
LATIN_NAMES = {"Gmail", "iCloud", "Mail.ru", "Outlook", "Velmo", "STARTTLS", "SSL/TLS", "IMAP", "SMTP"}
LATIN_NAME = re.compile(r"^(\S+@\S+|[\w.-]+\.(ru|com|test)|\d+)$")

ITEM = "list item"
BUTTON = "push button"
INBOX_ROW = re.compile(r"^Анна Смирнова, Встреча в четверг")


def named_well(name):
    if not name or not name.strip():
        return False
    if CYRILLIC.search(name):
        return True
    return name in LATIN_NAMES or LATIN_NAME.match(name) is not None


class TestNames(Flow):
    world_options = {"users": ("alice@velmo.test", "bob@velmo.test")}
    appended = False

    def setUp(self):
        super().setUp()
        self.faults = []

    def with_mail(self):
        """alice's mail on the server (once for the file's flows), alice stored in the profile."""
        if not TestNames.appended:
            self.world.append_fixtures(only=["alice@velmo.test"])
            TestNames.appended = True
        self.profile.seed(self.world.account())

    def audit(self, app, screen):
        """Notes every showing interactive node of the window that a screen reader could not name."""
        ui = app.ui
        if os.environ.get("VELMO_NAMES_DUMP"):
            with open(os.path.join(os.environ["VELMO_NAMES_DUMP"], screen + ".txt"), "w") as f:
                f.write(ui.tree())
        for acc in ui._walk(ui.application(), True):
            try:
                role = acc.getRoleName()
                name = acc.name
            except Exception:  # noqa: BLE001 - gone meanwhile
                continue
            if role in INTERACTIVE and not named_well(name):
                self.faults.append("%s: %s %r" % (screen, role, name))

    def assertAllNamed(self):
        self.assertEqual(self.faults, [], "unnamed or not Russian:\n" + "\n".join(self.faults))

    def test_first_start_screens(self):
        app = self.launch()
        ui = app.ui
        ui.find("Или подключите ящик здесь")
        self.audit(app, "welcome")
        for provider in ("Gmail", "Другая почта"):
            ui.press(provider, role=BUTTON)
            ui.find("Подключить", role=BUTTON)
            self.audit(app, "add " + provider)
            if provider == "Другая почта":
                ui.press("Настроить серверы вручную", role=BUTTON)
                ui.find("Имя для входа", role="text")
                self.audit(app, "add by hand")
            # A failed submit shows its errors.
            ui.press("Подключить", role=BUTTON)
            ui.find("Введите адрес почты", role=None, timeout=10)
            self.audit(app, "add errors " + provider)
            ui.press("Назад", role=BUTTON)
            ui.find("Или подключите ящик здесь")
        ui.press("Войти с телефона", role=BUTTON)
        ui.find("Назад", role=BUTTON)
        self.audit(app, "pairing")
        self.assertAllNamed()
        self.assertEqual(app.close(), 0)

    def test_mail_and_settings_screens(self):
        self.with_mail()
        app = self.launch()
        ui = app.ui
        ui.find(INBOX_ROW, role=ITEM, timeout=40)
        self.audit(app, "inbox")
        ui.click(INBOX_ROW, role=ITEM)
        ui.find("Ответить", role=BUTTON)
        self.audit(app, "message")
        ui.press("Ещё", role=BUTTON)
        self.audit(app, "message actions")
        ui.key("Escape")
        ui.press("Написать", role=BUTTON)
        ui.find("Копия", role=BUTTON)
        self.audit(app, "compose")
        ui.press("Закрыть", role=BUTTON)
        ui.press("Поиск", role=BUTTON)
        ui.type("отпуск")
        self.audit(app, "search")
        ui.key("Escape")
        ui.press("Ящики", role=("page tab", BUTTON))
        ui.find("Ящики", role="heading")
        self.audit(app, "folders")
        ui.press(re.compile("^Спам"), role=BUTTON)
        ui.find("Назад", role=BUTTON)
        self.audit(app, "folder")
        ui.press("Назад", role=BUTTON)
        ui.press("Настройки", role=("page tab", BUTTON))
        ui.find("Настройки", role="heading")
        self.audit(app, "settings")
        # The pages below the fold open by their rows' own press, as a screen reader opens them.
        for page in ("Добавить ящики с телефона", "alice@velmo.test", "Правила сортировки",
                     "Доступ для ИИ-агентов", "Письма на устройстве"):
            ui.find(page, role=BUTTON, showing=False).press()
            ui.wait_gone("Настройки", role="heading")
            ui.find("Назад", role=BUTTON)
            self.audit(app, page)
            ui.press("Назад", role=BUTTON)
            ui.find("Настройки", role="heading")
        self.assertAllNamed()
        self.assertEqual(app.close(), 0)

    def test_fields_and_rows_say_which(self):
        # The server fields say which server, in the screen's order.
        app = self.launch()
        ui = app.ui
        ui.press("Другая почта", role=BUTTON)
        ui.press("Настроить серверы вручную", role=BUTTON)
        ui.find("Имя для входа", role="text")
        self.assertEqual([f.name for f in ui.find_all(role="text")],
                         ["Адрес", "Сервер IMAP", "Порт IMAP", "Сервер SMTP", "Порт SMTP", "Имя для входа"])
        self.assertEqual(app.close(), 0)

        # A rule's "Забыть" says which rule: one made by filing Анна's letter under newsletters.
        self.with_mail()
        app = self.launch()
        ui = app.ui
        ui.click(INBOX_ROW, role=ITEM, timeout=40)
        ui.click("Важное", role=BUTTON)
        ui.find("Куда положить письмо?", timeout=10)
        ui.press("Рассылки", role=BUTTON)
        ui.wait_gone("Куда положить письмо?")
        ui.press("Настройки", role=("page tab", BUTTON))
        ui.find("Правила сортировки", role=BUTTON, showing=False).press()
        forget = ui.find("Забыть: anna.smirnova@yandex.ru", role=BUTTON, timeout=20)
        self.assertEqual(len(ui.find_all(re.compile("^Забыть"), role=BUTTON)), 1)
        forget.click()
        ui.wait_gone("Забыть: anna.smirnova@yandex.ru", role=BUTTON)
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    from velmo_e2e import main

    main()

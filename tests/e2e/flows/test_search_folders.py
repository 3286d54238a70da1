"""Search and the folders as a user meets them: the search finds cached mail while typing and the
servers' older mail on Enter; the folder list leads to a folder's mail."""

import email.header
import email.utils
import os
import re
import tempfile
import time

from velmo_e2e import Flow

ITEM = "list item"
DESTINATION = ("page tab", "push button")
TEXT = ("label", "heading", "static", "text")


def message(subject, sender, days_ago):
    date = email.utils.formatdate(time.time() - days_ago * 86400, localtime=False)
    return ("From: %s\r\nTo: alice@velmo.test\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%d@e2e.velmo.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nДобрый день.\r\n"
            % (sender, email.header.Header(subject, "utf-8").encode(), date, int(time.time() * 1000))).encode("utf-8")


class TestSearchFolders(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def test_search_while_typing_and_on_the_servers(self):
        self.world.append_fixtures(only=["alice@velmo.test"])
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        ui.find(re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, "), role=ITEM, timeout=30)
        ui.click("Поиск", role="push button")
        ui.find("Что ищем?", role=TEXT)
        # The field has the focus: typing finds the cached thread.
        ui.type("отпуск")
        ui.find(re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, "), role=ITEM, timeout=10)

        # Older mail only on the server: Enter asks the servers, and it joins the list.
        with tempfile.NamedTemporaryFile(suffix=".eml", delete=False) as f:
            f.write(message("Отпуск 2019: фотографии", "Ирина Соколова <irina.sokolova@yandex.ru>", 2000))
        try:
            appended = self.world.imap_client("append", "INBOX", "--file", f.name)
        finally:
            os.unlink(f.name)
        self.assertTrue(appended.get("ok"), appended)
        ui.key("Return")
        ui.find("Поиск на серверах выполнен.", role=TEXT, timeout=30)
        ui.find(re.compile(r"^Ирина Соколова, Отпуск 2019: фотографии, "), role=ITEM, timeout=10)
        # "Очистить" asks again at once.
        ui.click("Очистить", role="push button")
        ui.find("Что ищем?", role=TEXT, timeout=5)
        self.assertEqual(app.close(), 0)

    def test_folders_lead_to_a_folder(self):
        self.world.append_fixtures(only=["alice@velmo.test"])
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        ui.find(re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, "), role=ITEM, timeout=30)
        ui.click("Ящики", role=DESTINATION)
        ui.find("alice@velmo.test", role=TEXT, timeout=20)
        # The row reads its unread count after its name.
        ui.click(re.compile(r"^Входящие(, \d+ непрочитанн\w+)?$"), role=("push button", "list item", "menu item"))
        ui.find(re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, "), role=ITEM, timeout=30)
        # The back action returns to the folder list.
        ui.key("Escape")
        ui.find("Добавить ящик", role="push button", timeout=10)
        self.assertEqual(app.close(), 0)

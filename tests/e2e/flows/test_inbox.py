"""The inbox as a user meets it: a stored mailbox opens on its inbox with the server's mail, and mail
that reaches the server while the app runs shows up without a restart."""

import email.header
import email.utils
import os
import re
import tempfile
import time

from velmo_e2e import Flow

ITEM = "list item"


def message(subject, sender):
    return ("From: %s\r\nTo: alice@velmo.test\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%d@e2e.velmo.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "Добрый день! Пишу, как договаривались.\r\n"
            % (sender, email.header.Header(subject, "utf-8").encode(), email.utils.formatdate(localtime=False),
               int(time.time() * 1000))).encode("utf-8")


class TestInbox(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def test_stored_mailbox_shows_its_mail_and_new_mail_comes_in(self):
        self.world.append_fixtures(only=["alice@velmo.test"])
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        # The server's mail in the inbox's first tab, tiles named "<who>, <subject>".
        ui.find(re.compile(r"^Анна Смирнова, Встреча в четверг, "), role=ITEM, timeout=30)
        ui.find(re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, "), role=ITEM, timeout=5)
        self.assertFalse(ui.exists(re.compile(r"Дайджест: лучшие статьи недели, "), role=ITEM))

        # A letter delivered to the server meanwhile; F5 asks for it, the window never restarts.
        with tempfile.NamedTemporaryFile(suffix=".eml", delete=False) as f:
            f.write(message("Билеты на субботу", "Ирина Соколова <irina.sokolova@yandex.ru>"))
        try:
            appended = self.world.imap_client("append", "INBOX", "--file", f.name)
        finally:
            os.unlink(f.name)
        self.assertTrue(appended.get("ok"), appended)
        ui.key("F5")
        ui.find(re.compile(r"^Ирина Соколова, Билеты на субботу, "), role=ITEM, timeout=30)
        self.assertTrue(app.running())
        self.assertEqual(app.close(), 0)

"""The window as a user handles it: closing it with any popup open ends the app cleanly (mail that
waits still goes), a tooltip never stands between the mouse and its button, one new message is one
notification, a picked recipient suggestion leaves the caret in the field, and a close closes the
window whatever the page holds (after compose's question)."""
# ctest-timeout: 600

import email.header
import email.utils
import os
import re
import tempfile
import time

from velmo_e2e import Flow
from velmo_e2e.app import TIME_FACTOR

ITEM = "list item"
BUTTON = "push button"
FIRST = re.compile(r"^Анна Смирнова, Встреча в четверг, ")
SECOND = re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, ")
# What QML prints when a binding or a handler fails.
QML_WARNING = re.compile(r"^\S*\.qml:\d+(:\d+)?: .*$", re.M)


def message(subject, sender):
    return ("From: %s\r\nTo: alice@velmo.test\r\nSubject: %s\r\nDate: %s\r\nMessage-ID: <%d@e2e.velmo.test>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "Добрый день! Пишу, как договаривались.\r\n"
            % (sender, email.header.Header(subject, "utf-8").encode(), email.utils.formatdate(localtime=False),
               int(time.time() * 1000))).encode("utf-8")


def overlap(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


class TestWindow(Flow):
    world_options = {"users": ("alice@velmo.test", "bob@velmo.test")}
    appended = False

    def setUp(self):
        super().setUp()
        if not TestWindow.appended:
            self.world.append_fixtures(only=["alice@velmo.test"])
            TestWindow.appended = True

    def open_inbox(self):
        if not self.profile.preferences():
            self.profile.seed(self.world.account())
        app = self.launch()
        app.ui.find(FIRST, role=ITEM, timeout=40)
        return app, app.ui

    def assertNoQmlWarnings(self, app):
        self.assertEqual(QML_WARNING.findall(app.log()), [])

    def assertClosesCleanly(self, app):
        self.assertEqual(app.close(), 0, app.log()[-3000:])
        self.assertNotIn("AddressSanitizer", app.log())
        self.assertNoQmlWarnings(app)

    # --- closing with a popup open

    def test_close_with_each_popup_open(self):
        # The snack bars: test_close_with_waiting_mail_sends_it_first.
        def actions_sheet(app, ui):
            ui.click(FIRST, role=ITEM)
            ui.click("Ещё", role=BUTTON)
            ui.find("Переложить в", timeout=10)

        def category_picker(app, ui):
            ui.click(FIRST, role=ITEM)
            ui.click("Важное", role=BUTTON)
            ui.find("Куда положить письмо?", timeout=10)

        def menu(app, ui):
            ui.click("Написать", role=BUTTON)
            ui.find("Тема", role="text").click(button=3)
            ui.find("Выделить всё", role="menu item", showing=False, timeout=10)

        def tooltip(app, ui):
            ui.find("Написать", role=BUTTON).hover()
            ui.find("Написать (Ctrl+N)", role="tool tip", timeout=10)

        for kind, open_it in [("actions sheet", actions_sheet), ("category picker", category_picker),
                              ("menu", menu), ("tooltip", tooltip)]:
            with self.subTest(kind):
                app, ui = self.open_inbox()
                open_it(app, ui)
                self.assertClosesCleanly(app)

    def test_close_with_waiting_mail_sends_it_first(self):
        app, ui = self.open_inbox()
        ui.click("Написать", role=BUTTON)
        ui.find("Кому", role="text").type("bob@velmo.test, ")
        ui.find("Тема", role="text").type("Перед выходом")
        ui.click("Отправить", role=BUTTON)
        # The bar says whom the message goes to; what it is called follows the seconds it shows.
        countdown = re.compile(r"^Отправим через \d+ с\. Кому: bob@velmo\.test$")
        bar = ui.find(countdown, role="notification", timeout=10)
        first = bar.name
        ui.wait_until(lambda: ui.find(countdown, role="notification").name != first,
                      timeout=10, what="the countdown's name counting down")
        before = len(self.world.sent_mail())
        self.assertClosesCleanly(app)
        sent = self.world.sent_mail()[before:]
        self.assertEqual([m["rcpt_to"] for m in sent], [["bob@velmo.test"]])

    # --- closing with a selection, with changed compose

    def test_close_with_a_selection_closes_at_once(self):
        def inbox(ui):
            return FIRST

        def search(ui):
            ui.click("Поиск", role=BUTTON)
            ui.type("отпуск")
            return SECOND

        for page, go in [("inbox", inbox), ("search", search)]:
            with self.subTest(page):
                app, ui = self.open_inbox()
                row = go(ui)
                # A click on the avatar selects.
                x, y, _, _ = ui.find(row, role=ITEM, timeout=20).extents
                ui.mouse_click(x + 38, y + 34)
                ui.find("Снять выбор", role=BUTTON, timeout=10)
                # One close, and the window goes.
                self.assertEqual(app.close(), 0)

    def test_close_with_changed_compose_asks_then_closes(self):
        app, ui = self.open_inbox()
        ui.click("Написать", role=BUTTON)
        ui.find("Тема", role="text").type("Черновик")
        app.request_close()
        ui.find("Удалить черновик?", timeout=10)
        # "Продолжить": the window stays, and a later send does not close it.
        ui.click("Продолжить", role=BUTTON)
        ui.wait_gone("Удалить черновик?")
        self.assertIsNone(app.wait_exit(1.5))
        app.request_close()
        ui.find("Удалить черновик?", timeout=10)
        ui.click("Удалить", role=BUTTON)
        self.assertEqual(app.wait_exit(), 0)
        self.assertNoQmlWarnings(app)

    # --- names

    def test_a_greyed_switch_reads_disabled(self):
        app, ui = self.open_inbox()
        ui.click("Настройки", role=("page tab", BUTTON))
        ui.find("Доступ для ИИ-агентов", role=(BUTTON, ITEM), showing=False).press()
        access = ui.find("Разрешить доступ", role="check box", timeout=10)
        changes = ui.find("Отправка и изменения", role="check box")
        self.assertTrue(access.enabled)
        self.assertFalse(changes.enabled)
        access.press()
        ui.wait_until(lambda: ui.find("Отправка и изменения", role="check box").enabled, timeout=15,
                      what="the second switch enabled once access is on")
        self.assertClosesCleanly(app)

    # --- tooltips

    def test_click_under_a_tooltip_acts(self):
        app, ui = self.open_inbox()
        ui.click(FIRST, role=ITEM)
        flag = ui.find("Флажок", role=BUTTON)
        flag.hover()
        tip = ui.find("Флажок", role="tool tip", timeout=10)
        button, shown = flag.extents, tip.extents
        self.assertFalse(overlap(button, shown), "the tooltip %s covers its button %s" % (shown, button))
        x, y, w, h = app.geometry()
        self.assertTrue(shown[0] >= x and shown[1] >= y and shown[0] + shown[2] <= x + w
                        and shown[1] + shown[3] <= y + h, "the tooltip %s is outside the window" % (shown,))
        # The mouse rests, then clicks: the flag is set.
        ui.mouse_click(*flag.centre)
        ui.find("Снять флажок", role=BUTTON, timeout=10)
        ui.wait_until(lambda: "\\Flagged" in str(self.world.imap_client("messages", "INBOX")),
                      what="the flag on the server")
        self.assertClosesCleanly(app)

    # --- notifications

    def test_one_new_message_one_notification(self):
        app, ui = self.open_inbox()
        # Another window has the focus: the app is not in front, so new mail shows a toast.
        self.world.screen.focus(self.world.screen.root)
        before = len(self.world.notifications())
        with tempfile.NamedTemporaryFile(suffix=".eml", delete=False) as f:
            f.write(message("Счёт за октябрь", "Ирина Соколова <irina.sokolova@yandex.ru>"))
        try:
            self.assertTrue(self.world.imap_client("append", "INBOX", "--file", f.name).get("ok"))
        finally:
            os.unlink(f.name)
        ui.wait_until(lambda: len(self.world.notifications()) > before, timeout=60, what="a notification")
        # A second call for the same message would come within the same turn of the app's loop.
        time.sleep(2 * TIME_FACTOR)
        fresh = self.world.notifications()[before:]
        self.assertEqual(len(fresh), 1, fresh)
        self.assertIn("Счёт за октябрь", str(fresh[0]))
        self.assertClosesCleanly(app)

    # --- recipient suggestions

    def test_picked_suggestion_keeps_the_caret(self):
        app, ui = self.open_inbox()
        # The people alice wrote to come from her Sent folder.
        ui.wait_until(lambda: self.profile.query("SELECT count(*) FROM messages WHERE mailbox = 'Sent'")[0][0] > 0,
                      timeout=40, what="the Sent folder in mail.db")
        ui.click("Написать", role=BUTTON)
        ui.find("Кому", role="text").type("Дми")
        ui.find(re.compile(r"^Дмитрий Ковалёв$"), role=(BUTTON, ITEM), timeout=10).click()
        ui.find("Дмитрий Ковалёв <d.kovalev@mail.ru>", timeout=10)
        # No click: the next address goes into the same field.
        self.assertTrue(ui.find("Кому", role="text").focused)
        ui.type("bob@velmo.test, ")
        ui.find(re.compile(r"<bob@velmo\.test>$"), timeout=10)
        self.assertNoQmlWarnings(app)
        app.stop()


if __name__ == "__main__":
    from velmo_e2e import main
    main()

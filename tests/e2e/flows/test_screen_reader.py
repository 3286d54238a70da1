"""What a blind user hears, read from Orca's own output: every bar and banner as it appears, the
focus staying where the user was. The code copied; the undo bar of a Delete (and of the next one,
which reads the same); the send countdown, once and not at every second; the bar of a send the
server refused; and the inbox's banner while Dovecot is stopped, above the scrolled list, gone with
the first pass once Dovecot is back, without F5. Changes alice's inbox (two conversations trashed)."""

# ctest-timeout: 400

import os
import re

from velmo_e2e import Flow, paths

ITEM = "list item"
BUTTON = "push button"
FIELD = "text"
BAR = "notification"
REFUSED = "nobody@velmo.test"
FIRST = re.compile(r"^Анна Смирнова, Встреча в четверг, ")
SECOND = re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, ")
THIRD = re.compile(r"^Ольга Петрова, Фотографии с дачи, ")
# Left where it is by every flow here.
LEASE = re.compile(r"^Сергей Иванов, Договор аренды, ")
COUNTDOWN = re.compile(r"^Отправим через \d+ с(\. Кому: .+)?$")
NO_SERVER = re.compile(r"^alice@velmo\.test: Нет связи с почтовым сервером: он (не принимает подключения|закрыл "
                       r"соединение)\. Попробуйте позже\.$")


class TestScreenReader(Flow):
    world_options = {"users": ("alice@velmo.test",), "smtp_reject": (REFUSED,)}
    screen_reader = True
    appended = False

    def setUp(self):
        super().setUp()
        if not TestScreenReader.appended:
            self.world.append_fixtures(only=["alice@velmo.test"])
            TestScreenReader.appended = True

    def open_inbox(self):
        self.profile.seed(self.world.account())
        app = self.launch()
        app.ui.find(LEASE, role=ITEM, timeout=40)
        self.reader.wait_idle()
        return app, app.ui

    def shot(self, app, name):
        app.shot(os.path.join(paths.artifacts(), "screen-reader-%s.png" % name))

    def heard(self, ui, act, wanted):
        """Does `act` once Orca has caught up, then waits for Orca to say `wanted` as a notification
        ("уведомление …"); gives what it said."""
        self.reader.wait_idle()
        since = self.reader.mark()
        act()
        return self.reader.wait_spoken(re.compile("^уведомление " + wanted), since=since, timeout=30)

    def test_bars_are_heard_and_the_focus_stays(self):
        app, ui = self.open_inbox()
        self.heard(ui, lambda: ui.click("Копировать", role=BUTTON), r"Код 482915 скопирован")

        # Delete with the message open beside the list: the bar is heard, the focus goes to the
        # row that took the message's place, and the pane shows that one.
        ui.find(FIRST, role=ITEM).click()
        ui.find("Ответить", role=BUTTON, timeout=20)
        ui.wait_focus(FIRST, ITEM)
        self.heard(ui, lambda: ui.key("Delete"), r"Письмо в корзине")
        ui.wait_focus(SECOND, ITEM, what="the row that took the deleted one's place focused")
        ui.find("Re: Отпуск в августе", role="heading", timeout=20)
        self.shot(app, "after-delete")
        # The next Delete while that bar shows: another bar reading much the same, heard again.
        self.heard(ui, lambda: ui.key("Delete"), r".*в корзин")
        ui.wait_focus(THIRD, ITEM)

        # Ctrl+Enter: the countdown is heard with its seconds once; its ticks are not.
        ui.key("ctrl+n")
        ui.wait_focus("Кому", FIELD, timeout=20)
        ui.type(REFUSED + ", ")
        ui.find("Тема", role=FIELD).click()
        ui.type("Проверка")
        since = self.reader.mark()
        said = self.heard(ui, lambda: ui.key("ctrl+Return"), r"Отправим через \d+ с")
        bar = ui.find(COUNTDOWN, role=BAR)
        for _ in range(2):
            shown = bar.name
            ui.wait_until(lambda: ui.find(COUNTDOWN, role=BAR).name != shown, timeout=10,
                          what="the countdown counting down")
        self.assertEqual([s for s in self.reader.since(since) if "Отправим через" in s], [said])

        # "Отправить" on the bar: the server refuses, the failure is heard.
        self.heard(ui, lambda: ui.click("Отправить", role=BUTTON), r"Не отправлено\. ")
        focused = ui.wait_until(ui.focused, what="a focused element")
        self.assertNotEqual(focused.role, BAR)
        self.assertEqual(app.close(), 0)

    def test_the_banner_while_the_server_is_away(self):
        app, ui = self.open_inbox()
        # The list scrolled down a little: the banner still shows, over it.
        row = ui.find(LEASE, role=ITEM)
        was = row.extents[1]
        ui.move_pointer(*row.centre)
        for _ in range(3):
            ui.xdotool("click", "5")
        ui.wait_until(lambda: not ui.exists(LEASE, role=ITEM) or ui.find(LEASE, role=ITEM).extents[1] < was - 100,
                      what="the list scrolled down")
        self.world.imap_outage(True)
        try:
            self.heard(ui, lambda: ui.key("F5"), r"alice@velmo\.test: Нет связи с почтовым сервером: он ")
            banner = ui.find(NO_SERVER, role=BAR)
            self.assertNotIn("Проверьте интернет", banner.name)
            tabs = ui.find("Категории", role="page tab list")
            self.assertGreaterEqual(banner.extents[1], tabs.extents[1] + tabs.extents[3] - 1)
            self.assertNotEqual(ui.wait_until(ui.focused, what="a focused element").role, BAR)
            self.shot(app, "banner")
        finally:
            self.world.imap_outage(False)
        # No F5: the inbox watcher's reconnection runs a pass, which takes the banner away.
        ui.wait_gone(NO_SERVER, BAR, timeout=90)
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()

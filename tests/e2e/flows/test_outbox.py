"""Sending as a user meets it: the 30 s countdown of each message stays within reach while other bars
cover it and from the keyboard, and a message the server refuses is never lost, not even across a
restart."""

import os
import re
import time

from velmo_e2e import Flow

ITEM = "list item"
FIELD = "text"
BUTTON = "push button"
REFUSED = "nobody@velmo.test"
COUNTDOWN = re.compile(r"^Отправим через \d+ с$")
FAILED = re.compile(r"^Не отправлено\. .+")


class TestOutbox(Flow):
    world_options = {"users": ("alice@velmo.test",), "smtp_reject": (REFUSED,)}

    def compose(self, ui, to, subject, text, keys=False):
        ui.click("Написать", role=BUTTON)
        # The page opens with the focus in "Кому"; the comma makes the address a chip.
        ui.find("Тема", role=FIELD)
        ui.type(to + ", ")
        ui.find("Тема", role=FIELD).click()
        ui.type(subject)
        ui.find("Текст письма", role=FIELD).click()
        ui.type(text)
        if keys:
            ui.key("ctrl+Return")
        else:
            ui.click("Отправить", role=BUTTON)
        ui.wait_gone("Тема", role=FIELD)

    def chip(self, address):
        return "%s <%s>" % (address.split("@")[0], address)

    def discard_compose(self, ui):
        # The message came back from the outbox: leaving asks, even untouched.
        ui.key("Escape")
        heading = ui.find("Удалить черновик?")
        # The dialog's own button, under its title (a message pane behind may have one too).
        below = [b for b in ui.find_all("Удалить", role=BUTTON) if b.extents[1] > heading.extents[1]]
        self.assertTrue(below, ui.tree())
        below[0].click()
        ui.wait_gone("Тема", role=FIELD)

    def test_two_sends_and_an_undo_bar_each_stay_cancellable(self):
        self.world.append_fixtures(only=["alice@velmo.test"])
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        tile = ui.find(re.compile(r"^Анна Смирнова, Встреча в четверг, "), role=ITEM, timeout=30)
        self.compose(ui, "first@velmo.test", "Первое", "Раз")
        ui.find(COUNTDOWN)
        first_at = time.monotonic()
        self.compose(ui, "second@velmo.test", "Второе", "Два")
        second_at = time.monotonic()
        # An undo bar over both countdowns.
        tile = ui.find(re.compile(r"^Анна Смирнова, Встреча в четверг, "), role=ITEM)
        tile.click()
        ui.key("Delete")
        ui.wait_until(lambda: not ui.exists(COUNTDOWN), what="the undo bar over the countdown")
        # The undo bar lasts 4 s; a click on its "Отменить" can come too late on a busy machine (and
        # would then cancel the countdown that is back), so it is left to run out.
        # The second message's countdown is back; cancelling it reopens it in compose. Both
        # countdowns run 30 s on the app's real clock: where a busy machine spent them on the steps
        # above, a message went out when its time came, and alone.
        ui.find(COUNTDOWN, timeout=20)
        if time.monotonic() - second_at >= 22:
            ui.wait_until(lambda: len(self.world.sent_mail()) == 2, timeout=60,
                          what="both messages sent when their 30 s ran out")
            self.assertEqual(app.close(), 0)
            self.assertEqual(len(self.world.sent_mail()), 2)
            return
        ui.click("Отменить", role=BUTTON)
        ui.find(self.chip("second@velmo.test"))
        self.discard_compose(ui)
        # Then the first one's, still waiting.
        if time.monotonic() - first_at < 22:
            ui.find(COUNTDOWN)
            ui.click("Отменить", role=BUTTON)
            ui.find(self.chip("first@velmo.test"))
            self.discard_compose(ui)
            self.assertEqual(self.world.sent_mail(), [])
        else:
            ui.wait_until(lambda: len(self.world.sent_mail()) == 1, timeout=40,
                          what="the first message sent when its 30 s ran out")
        self.assertEqual(app.close(), 0)
        self.assertLessEqual(len(self.world.sent_mail()), 1)

    def test_keys_take_a_message_back(self):
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        # Ctrl+Enter sends, Ctrl+Z at once takes it back into compose.
        self.compose(ui, "first@velmo.test", "Передумал", "Раз", keys=True)
        ui.find(COUNTDOWN)
        ui.find("Кому: first@velmo.test")
        ui.key("ctrl+z")
        ui.find(self.chip("first@velmo.test"))
        self.discard_compose(ui)
        self.assertFalse(ui.exists(COUNTDOWN))

        # F6 goes to the countdown's "Отменить" and back; Space there cancels too.
        self.compose(ui, "second@velmo.test", "Тоже нет", "Два", keys=True)
        ui.find(COUNTDOWN)
        ui.key("F6")
        ui.wait_focus("Отменить", role=BUTTON)
        ui.key("F6")
        ui.wait_until(lambda: ui.focused() is None or ui.focused().name != "Отменить",
                      what="the focus back off the bar")
        ui.key("F6")
        ui.wait_focus("Отменить", role=BUTTON)
        ui.key("space")
        ui.find(self.chip("second@velmo.test"))
        self.discard_compose(ui)
        self.assertEqual(self.world.sent_mail(), [])
        self.assertEqual(app.close(), 0)

    def test_a_refused_send_comes_back_after_a_restart(self):
        self.profile.seed(self.world.account())
        app = self.launch()
        ui = app.ui
        self.compose(ui, REFUSED, "Никому", "Текст, который нельзя терять")
        ui.find(COUNTDOWN)
        ui.click("Отправить", role=BUTTON)  # at once
        bar = ui.find(FAILED, timeout=30)
        self.assertIn(REFUSED, bar.name)
        ui.find("Повторить", role=BUTTON)
        # A refusal needs a change: F6 goes to "Изменить", and back.
        ui.key("F6")
        ui.wait_focus("Изменить", role=BUTTON)
        ui.key("F6")
        ui.wait_until(lambda: ui.focused() is None or ui.focused().name != "Изменить",
                      what="the focus back off the bar")
        # Swiped away.
        x, y = bar.centre
        ui.xdotool("mousemove", "--sync", str(x), str(y), "mousedown", "1")
        for step in range(1, 11):
            ui.xdotool("mousemove", "--sync", str(x + step * 25), str(y))
        ui.xdotool("mouseup", "1")
        ui.wait_gone("Изменить", role=BUTTON)
        # The close tries once more; what still did not go is kept.
        self.assertEqual(app.close(), 0)
        kept = os.path.join(self.profile.support_dir, "outbox.json")
        self.assertTrue(os.path.exists(kept))
        with open(kept, encoding="utf-8") as f:
            self.assertIn("Текст, который нельзя терять", f.read())

        again = self.launch()
        ui = again.ui
        ui.find(FAILED, timeout=30)
        ui.click("Изменить", role=BUTTON)
        ui.find(self.chip(REFUSED))
        ui.find("Тема", role=FIELD)
        ui.wait_until(lambda: not os.path.exists(kept), what="the kept message taken back")
        self.discard_compose(ui)
        self.assertEqual(self.world.sent_mail(), [])
        self.assertEqual(again.close(), 0)

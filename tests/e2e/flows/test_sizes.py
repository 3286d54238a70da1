"""The desktop's sizes and dialogs: at 1180, 1920 and 2560 px every category tab lies whole inside
the list's column and takes its own clicks; a window narrowed to the message's own page and widened
again shows the two panes; saving an attachment asks in Russian, with "Сохранить", in the app's
colours."""

import os
import re

import pyatspi

from velmo_e2e import Flow, paths

ITEM = "list item"
BUTTON = "push button"
TAB = "page tab"
LEASE = re.compile(r"^Сергей Иванов, Договор аренды, ")
FIRST = re.compile(r"^Анна Смирнова, Встреча в четверг, ")
TABS = ("Важное", "Коды", "Сервисы", "Рассылки", "Все", "Спам")


def inside(inner, outer):
    ix, iy, iw, ih = inner
    ox, oy, ow, oh = outer
    return ox <= ix and oy <= iy and ix + iw <= ox + ow and iy + ih <= oy + oh


class TestSizes(Flow):
    world_options = {"users": ("alice@velmo.test",), "screen": (2600, 1200)}
    appended = False

    def setUp(self):
        super().setUp()
        if not TestSizes.appended:
            self.world.append_fixtures(only=["alice@velmo.test"])
            TestSizes.appended = True
        self.profile.seed(self.world.account())

    def open_inbox(self):
        app = self.launch()
        app.ui.find(FIRST, role=ITEM, timeout=40)
        return app, app.ui

    def tab(self, ui, label):
        return ui.find(lambda name: name == label or (name or "").startswith(label + ", "), role=TAB)

    def test_every_tab_whole_at_desktop_widths(self):
        app, ui = self.open_inbox()
        for width in (1180, 1920, 2560):
            with self.subTest(width=width):
                app.resize(width, 900)
                column = ui.find("Письма", role="list")
                row = ui.find("Категории", role="page tab list")
                # The column grows with the window; the tabs wrap inside it.
                ui.wait_until(lambda: column.extents[2] > 420 and inside(row.extents, column.extents)
                              and all(inside(self.tab(ui, t).extents, row.extents) for t in TABS),
                              what="every tab inside the list's column at %d px" % width)
                if width == 1180:
                    # Each tab takes a click at its far end.
                    for label in TABS:
                        x, y, w, h = self.tab(ui, label).extents
                        ui.mouse_click(x + w - 8, y + h // 2)
                        ui.wait_until(lambda: self.tab(ui, label).state(pyatspi.STATE_SELECTED),
                                      what="%s chosen by its far end" % label)
                    app.shot(os.path.join(paths.artifacts(), "desktop-tabs-1180.png"))
        self.assertEqual(app.close(), 0)

    def test_narrowed_then_widened_shows_both_panes(self):
        app, ui = self.open_inbox()
        app.resize(1180, 800)
        ui.click(FIRST, role=ITEM)
        ui.find("Ответить", role=BUTTON)
        app.resize(700, 800)
        # The message goes on on its own page.
        ui.wait_gone("Письма", role="list")
        ui.find("Ответить", role=BUTTON)
        app.resize(1180, 800)
        ui.find("Письма", role="list")
        ui.find("Ответить", role=BUTTON)
        self.assertTrue(ui.find(FIRST, role=ITEM).showing)
        self.assertEqual(app.close(), 0)

    def test_save_dialog_in_russian(self):
        downloads = os.path.join(self.profile.home, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        app, ui = self.open_inbox()
        app.resize(1180, 1000)
        ui.click(LEASE, role=ITEM)
        ui.press("Сохранить копию", role=BUTTON, timeout=30)
        # No portal here: Qt's own dialog, in Russian, its button saying what it does.
        save = ui.find("Сохранить", role=BUTTON, timeout=20)
        ui.find("Отмена", role=BUTTON)
        texts = ui.texts()
        for text in ("Имя файла", "Фильтр"):
            self.assertIn(text, texts)
        for english in ("File name", "Filter", "Open", "Save", "Cancel"):
            self.assertNotIn(english, texts)
        app.shot(os.path.join(paths.artifacts(), "desktop-save-dialog.png"))
        save.click()
        saved = os.path.join(downloads, "Договор аренды 2024.pdf")
        ui.wait_until(lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, what="the copy saved")
        with open(saved, "rb") as f:
            self.assertTrue(f.read(5).startswith(b"%PDF"))
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    from velmo_e2e import main

    main()

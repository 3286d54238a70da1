"""The desktop's ways to what the mail screens offer: Tab into the list at its row whatever leads it
(the fresh-code card here), the keys, each named in its button's tooltip, a row's actions by a right
click, and a file dragged onto compose from another program (a small window of the test's own, as
a file manager would). Changes alice's inbox (one conversation archived)."""

# ctest-timeout: 400

import os
import re

from velmo_e2e import Flow, paths

ITEM = "list item"
BUTTON = "push button"
FIELD = "text"
TAB = ("page tab", "push button")
FIRST = re.compile(r"^Анна Смирнова, Встреча в четверг, ")
VACATION = re.compile(r"^Дмитрий Ковалёв, Re: Отпуск в августе, ")
# Sergey's message is to alice with Irina in copy: it has "Ответить всем".
LEASE = re.compile(r"^Сергей Иванов, Договор аренды, ")


class TestDesktop(Flow):
    world_options = {"users": ("alice@velmo.test",), "screen": (1600, 900)}
    appended = False

    def setUp(self):
        super().setUp()
        if not TestDesktop.appended:
            self.world.append_fixtures(only=["alice@velmo.test"])
            TestDesktop.appended = True

    def open_inbox(self):
        self.profile.seed(self.world.account())
        app = self.launch()
        app.ui.find(FIRST, role=ITEM, timeout=40)
        return app, app.ui

    def shot(self, app, name):
        """A screenshot of a new state, kept with the run's artifacts for the eye."""
        app.shot(os.path.join(paths.artifacts(), "desktop-%s.png" % name))

    def leave_compose(self, ui):
        ui.key("Escape")
        # An untouched answer leaves at once; should the page ask, its draft goes.
        ui.wait_until(lambda: not ui.exists("Тема", role=FIELD) or ui.exists("Удалить черновик?"),
                      what="compose left or asking")
        if ui.exists("Удалить черновик?"):
            heading = ui.find("Удалить черновик?")
            [b for b in ui.find_all("Удалить", role=BUTTON) if b.extents[1] > heading.extents[1]][0].click()
        ui.wait_gone("Тема", role=FIELD)

    def test_tab_enters_the_list_at_its_row_past_the_code_card(self):
        app, ui = self.open_inbox()
        ui.find("Копировать", role=BUTTON, timeout=20)
        # Back from the list to the category tab (a click on a tab leaves the focus where it was).
        important = re.compile(r"^Важное(, |$)")
        for _ in range(6):
            ui.key("shift+Tab")
            f = ui.wait_until(ui.focused, what="a focused element after Shift+Tab")
            if f.role in TAB and important.search(f.name):
                break
        else:
            self.fail("Shift+Tab never reached the tab; the focus is on %r" % f)
        passed = []
        for _ in range(6):
            ui.key("Tab")
            f = ui.wait_until(ui.focused, what="a focused element after Tab")
            if f.role == ITEM:
                break
            passed.append(f.name)
        else:
            self.fail("Tab never reached a row; it went through %r" % passed)
        # The card's two stops, then the list's current row (its first, none chosen yet).
        self.assertEqual(passed, ["Код от Госуслуги", "Копировать"])
        self.assertEqual(min(ui.find_all(role=ITEM), key=lambda r: r.extents[1]).name, f.name)

        # From the row Tab leaves the list, never to an off-screen "Показать ещё".
        ui.key("Tab")
        after = ui.wait_until(ui.focused, what="a focused element after the row")
        self.assertNotEqual(after.role, ITEM, after)
        self.assertNotEqual(after.name, "Показать ещё", after)

        # With a message open beside the list, Tab from its row goes into the reading pane.
        row = ui.find(VACATION, role=ITEM)
        row.click()
        ui.find("Ответить", role=BUTTON, timeout=20)
        ui.wait_focus(VACATION, ITEM)
        rx, ry, rw, rh = row.extents
        # Past the row's own parts (its thread's count), into the pane.
        for _ in range(4):
            ui.key("Tab")
            inside = ui.wait_until(ui.focused, what="a focused element after the open row")
            x, y = inside.centre
            if not (rx <= x <= rx + rw and ry <= y <= ry + rh):
                break
        self.assertGreater(inside.extents[0], rx + rw, inside)
        self.assertEqual(app.close(), 0)

    def test_keys_do_what_their_buttons_say(self):
        app, ui = self.open_inbox()
        # The keys show in the buttons' tooltips.
        ui.find("Поиск", role=BUTTON).hover()
        ui.find("Поиск (Ctrl+F)", role="tool tip", timeout=10)
        self.shot(app, "tooltip")

        # Ctrl+N from the list.
        ui.find(FIRST, role=ITEM).click()
        ui.find("Ответить", role=BUTTON, timeout=20)
        ui.key("ctrl+n")
        ui.wait_focus("Кому", FIELD, timeout=20)
        self.leave_compose(ui)

        # The message beside the list answers to its keys, the focus on its row (in a window tall
        # enough to show Sergey's row under the category tabs).
        app.resize(1600, 900)
        ui.find(LEASE, role=ITEM).click()
        ui.find("Ответить всем", role=BUTTON, timeout=20)
        for button, tip in [("Ответить", "Ответить (Ctrl+R)"), ("Ответить всем", "Ответить всем (Ctrl+Shift+R)"),
                            ("Переслать", "Переслать (Ctrl+L)"), ("Удалить", "Удалить (Delete)")]:
            with self.subTest(tip=tip):
                ui.find(button, role=BUTTON).hover()
                ui.find(tip, role="tool tip", timeout=10)
        for keys, subject, copied in [("ctrl+r", "Re: Договор аренды", False),
                                      ("ctrl+shift+r", "Re: Договор аренды", True),
                                      ("ctrl+l", "Fwd: Договор аренды", False)]:
            with self.subTest(keys=keys):
                ui.wait_focus(LEASE, ITEM)
                ui.key(keys)
                ui.wait_until(lambda: ui.exists("Тема", role=FIELD) and ui.find("Тема", role=FIELD).text == subject,
                              timeout=20, what="compose with %r" % subject)
                self.assertEqual(any("irina.ivanova@rambler.ru" in t for t in ui.texts()), copied)
                self.leave_compose(ui)
                ui.find(LEASE, role=ITEM).click()

        # Ctrl+F with the focus in the reading pane: the search, its field focused.
        ui.find("Договор аренды", role="heading").click()
        ui.key("ctrl+f")
        ui.wait_focus(None, FIELD, what="the search field focused")
        ui.key("Escape")
        ui.find("Категории", role="page tab list", timeout=20)

        # F5 asks the server again.
        ui.find(FIRST, role=ITEM).click()
        before = len(self.world.command_log())
        ui.key("F5")
        ui.wait_until(lambda: len(self.world.command_log()) > before, timeout=30, what="a pass after F5")
        self.assertEqual(app.close(), 0)

    def test_right_click_opens_the_row_actions_at_the_pointer(self):
        app, ui = self.open_inbox()
        row = ui.find(VACATION, role=ITEM)
        x, y = row.centre
        ui.mouse_click(x, y, button=3)
        archive = ui.find("В архив", role="menu item", timeout=10)
        names = [m.name for m in ui.find_all(role="menu item")]
        self.assertIn("Удалить", names)
        self.assertTrue(any(n.startswith("Переложить в «") for n in names), names)
        # At the pointer: from it rightwards, over it (moved up as far as the window's end needs).
        items = ui.find_all(role="menu item")
        left = min(m.extents[0] for m in items)
        top = min(m.extents[1] for m in items)
        bottom = max(m.extents[1] + m.extents[3] for m in items)
        self.assertLess(abs(left - x), 40, (left, x))
        self.assertTrue(top <= y <= bottom, (top, y, bottom))
        self.shot(app, "row-menu")
        archive.click()
        ui.wait_gone(VACATION, ITEM, timeout=20)
        ui.find(re.compile(r"архив"), role="notification", timeout=10)
        self.assertEqual(app.close(), 0)

    def test_a_file_dropped_on_compose_is_attached(self):
        path = os.path.join(self.profile.dir, "Смета.txt")
        with open(path, "wb") as f:
            f.write(b"twelve bytes")
        app, ui = self.open_inbox()
        ui.click("Написать", role=BUTTON)
        body = ui.find("Текст письма", role=FIELD, timeout=20)
        source = self.launch(program=paths.DRAG_SOURCE, args=["1300", "100", path])
        sx, sy, sw, sh = source.geometry()
        tx, ty = body.centre
        ui.move_pointer(sx + sw // 2, sy + sh // 2)
        ui.xdotool("mousedown", "1")
        # On in steps, as a hand moves: the drag follows the pointer's motion.
        steps = 12
        for i in range(1, steps + 1):
            ui.move_pointer(sx + sw // 2 + (tx - sx - sw // 2) * i // steps,
                            sy + sh // 2 + (ty - sy - sh // 2) * i // steps)
        self.shot(app, "compose-drop")
        ui.xdotool("mouseup", "1")
        ui.find("Смета.txt · 12 Б", timeout=20)
        self.shot(app, "compose-dropped")
        self.world.screen.focus(app.window)
        self.leave_compose(ui)
        self.assertEqual(app.close(), 0)


if __name__ == "__main__":
    import unittest
    unittest.main()

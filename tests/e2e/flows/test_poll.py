"""The mail runtime's periodic sync, on the real clock: a new pass 120 s after the first, and an
unchanged mailbox stays as it was. This file costs about two and a half minutes."""
# ctest-timeout: 400

import time

from velmo_e2e import Flow

INBOX_COUNT = "SELECT count(*) FROM messages WHERE account_id = ? AND mailbox = 'INBOX'"


class TestPoll(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def lists(self):
        return sum(1 for c in self.world.command_log() if c.upper().startswith("LIST"))

    def changes(self, since, seen, until, quiet=None):
        """Polls the LIST count from `seen` on: the time of each change; stops `until` seconds after
        `since`, or once `quiet` seconds passed without a change after at least one."""
        last, times = since, []
        while time.monotonic() - since < until:
            time.sleep(0.5)
            now, count = time.monotonic(), self.lists()
            if count != seen:
                seen, last = count, now
                times.append(now)
            elif quiet is not None and times and now - last >= quiet:
                break
        return times

    def test_new_pass_after_120_seconds_unchanged(self):
        appended = self.world.append_fixtures(only=["alice@velmo.test"])
        inbox = appended["alice@velmo.test"]["INBOX"]
        (alice,) = self.profile.seed(self.world.account())
        before = self.lists()
        started = time.monotonic()
        app = self.launch()
        # The passes of the start (the first sync, and one more if the window's activation comes
        # after it ended), then quiet.
        early = self.changes(started, before, 30, quiet=8)
        self.assertTrue(early, "no pass listed the folders within 30 s")
        self.assertEqual(self.profile.query(INBOX_COUNT, alice["id"]), [(inbox,)])
        rows = self.profile.query("SELECT mailbox, uid, seen, flagged, category FROM messages ORDER BY 1, 2")
        later = self.changes(started, self.lists(), 170)[:1]
        self.assertTrue(later, "no pass after the start's")
        gap = later[0] - early[-1]
        self.assertTrue(110 < gap < 135, "the timer's pass came %.0f s after the last one" % gap)
        time.sleep(3)  # the pass ends
        self.assertEqual(self.profile.query("SELECT mailbox, uid, seen, flagged, category FROM messages ORDER BY 1, 2"),
                         rows)
        # The app is in front: no toast for mail it already had.
        self.assertEqual(self.world.notifications(), [])
        self.assertTrue(app.running())
        self.assertEqual(app.close(), 0)

"""The mail runtime's periodic sync, on the real clock: a new pass 120 s after the start's, and an
unchanged mailbox stays as it was. This file costs about two and a half minutes."""
# ctest-timeout: 400

import sys
import time

from velmo_e2e import Flow

INBOX_COUNT = "SELECT count(*) FROM messages WHERE account_id = ? AND mailbox = 'INBOX'"
MESSAGES = "SELECT mailbox, uid, seen, flagged, category FROM messages ORDER BY 1, 2"


class TestPoll(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def passes(self):
        """When each sync pass listed the folders (Dovecot's clock, epoch seconds)."""
        return [t for t, c in self.world.command_log(times=True) if c.upper().startswith("LIST")]

    def test_new_pass_after_120_seconds_unchanged(self):
        inbox = self.world.append_fixtures(only=["alice@velmo.test"])["alice@velmo.test"]["INBOX"]
        (alice,) = self.profile.seed(self.world.account())
        before = len(self.passes())
        app = self.launch()
        ui = app.ui
        ui.wait_until(lambda: len(self.passes()) > before, timeout=20, what="the first pass")
        ui.wait_until(lambda: self.profile.query(INBOX_COUNT, alice["id"]) == [(inbox,)], timeout=20,
                      what="alice's inbox in mail.db")
        # The start's passes (one more when the window's activation came after the first ended).
        time.sleep(8)
        start = self.passes()[before:]
        rows = self.profile.query(MESSAGES)
        ui.wait_until(lambda: len(self.passes()) > before + len(start), timeout=150, what="the timer's pass")
        gap = self.passes()[before + len(start)] - start[-1]
        sys.stderr.write("%d pass(es) at the start, the timer's %.1f s after the last\n" % (len(start), gap))
        self.assertTrue(115 < gap < 130, "the timer's pass came %.1f s after the start's" % gap)
        time.sleep(3)  # the pass ends
        self.assertEqual(self.profile.query(MESSAGES), rows)
        # The app is in front: no toast for mail it already had.
        self.assertEqual(self.world.notifications(), [])
        self.assertEqual(app.close(), 0)

"""The mail runtime's periodic sync, on the real clock: a new pass 120 s after the start's, and an
unchanged mailbox stays as it was. This file costs about two and a half minutes, nearly all of it
waiting, so it runs beside the other tests."""
# ctest-timeout: 420

import sys
import time

from velmo_e2e import Flow

INBOX_COUNT = "SELECT count(*) FROM messages WHERE account_id = ? AND mailbox = 'INBOX'"
MESSAGES = "SELECT mailbox, uid, seen, flagged, category, preview FROM messages ORDER BY 1, 2"
# Each folder's pass ends by stamping the folder (milliseconds since the epoch).
FOLDERS_SYNCED = "SELECT path, synced_at FROM mailboxes WHERE account_id = ? AND synced_at IS NOT NULL"
# The folders a pass syncs (the rest are only listed).
PASS_FOLDERS = "SELECT path FROM mailboxes WHERE account_id = ? AND role IN ('inbox', 'sent', 'junk')"
# What the start sets off (its pass, one more when the window's activation came after it) begins
# within this many seconds of the first pass, however loaded the machine.
START_SPREAD = 30


class TestPoll(Flow):
    world_options = {"users": ("alice@velmo.test",)}

    def passes(self):
        """When each sync pass listed the folders (Dovecot's clock, epoch seconds)."""
        return [t for t, c in self.world.command_log(times=True) if c.upper().startswith("LIST")]

    def test_new_pass_after_120_seconds_unchanged(self):
        inbox = self.world.append_fixtures(only=["alice@velmo.test"])["alice@velmo.test"]["INBOX"]
        (alice,) = self.profile.seed(self.world.account())
        before = len(self.passes())
        launched = time.time()
        app = self.launch()
        shown = time.time()
        ui = app.ui
        ui.wait_until(lambda: len(self.passes()) > before, timeout=40, what="the first pass")
        first = self.passes()[before]
        ui.wait_until(lambda: self.profile.query(INBOX_COUNT, alice["id"]) == [(inbox,)], timeout=40,
                      what="alice's inbox in mail.db")
        # The rows come before their folder's stamp, and the pass goes on to the other folders.
        def first_pass_stamped():
            wanted = {p for (p,) in self.profile.query(PASS_FOLDERS, alice["id"])}
            return wanted and wanted <= set(dict(self.profile.query(FOLDERS_SYNCED, alice["id"])))
        ui.wait_until(first_pass_stamped, timeout=40, what="the first pass's folders stamped")
        folders = dict(self.profile.query(FOLDERS_SYNCED, alice["id"]))
        self.assertIn("INBOX", folders)

        # The real clock runs on to well past the start and well before the timer is due.
        time.sleep(max(0.0, first + 95 - time.time()))
        start = self.passes()[before:]
        self.assertTrue(all(t < first + START_SPREAD for t in start),
                        "a pass between the start's and the timer's: %s" % [round(t - first, 1) for t in start])
        rows = self.profile.query(MESSAGES)
        self.assertEqual(len([r for r in rows if r[0] == "INBOX"]), inbox)

        ui.wait_until(lambda: len(self.passes()) > before + len(start), timeout=120, what="the timer's pass")
        timer = self.passes()[before + len(start)]
        sys.stderr.write("%d pass(es) at the start, the timer's %.1f s after the last, %.1f s after launch\n"
                         % (len(start), timer - start[-1], timer - launched))
        # The timer starts with the start-up sequence (after the window showed) and again on the
        # window's activation: its pass never comes before 120 s from launch, nor long after 120 s
        # from the later of the two.
        self.assertGreaterEqual(timer, launched + 120)
        self.assertLess(timer, max(start[-1], shown) + 120 + START_SPREAD)

        # The pass ends when it has stamped every folder again; nothing else changed.
        ui.wait_until(lambda: all(at >= int(timer * 1000) - 1000 for at in
                                  dict(self.profile.query(FOLDERS_SYNCED, alice["id"])).values()),
                      timeout=40, what="every folder synced again")
        self.assertEqual(set(dict(self.profile.query(FOLDERS_SYNCED, alice["id"]))), set(folders))
        self.assertEqual(self.profile.query(MESSAGES), rows)
        # The app is in front: no toast for mail it already had.
        self.assertEqual(self.world.notifications(), [])
        self.assertEqual(app.close(), 0)

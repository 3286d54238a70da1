#pragma once

// Limits the runner sets on its own process before anything else runs.

namespace velmo::platform {

// No core file: the process holds mailbox passwords, the agent key and mail text. RLIMIT_CORE 0
// (soft and hard), which also tells a core-dump helper behind a pipe to store nothing; not
// PR_SET_DUMPABLE 0, which would close /proc/<pid>/maps and the like to the user's own tools.
void disableCoreDumps();

// The soft limit of open files up to the hard one: sockets, mail.db, attachments and the toolkit
// share it, and the usual 1,024 is soon used up under many connections. Nothing here uses select().
void raiseOpenFileLimit();

} // namespace velmo::platform

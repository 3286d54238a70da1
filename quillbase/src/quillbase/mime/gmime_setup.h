#pragma once

// GMime's process-wide state, set up once for the reader and the writer alike. Declares nothing
// of GLib.

namespace velmo::mime {

// Before any GMime call; safe from any thread, any number of times.
void ensureGMime();

} // namespace velmo::mime

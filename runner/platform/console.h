#pragma once

// The runner's console. On Linux a program always starts with the standard streams its parent gave
// it, so "attaching" keeps them; there is no console to allocate for a debugger, which runs the
// program from its own terminal.

namespace velmo::platform {

// Keeps the standard streams inherited from the parent process. True when standard error was
// inherited open. Descriptors 0 to 2 that were not inherited are opened on the null device, so that
// no file opened later (the mail database, say) takes their numbers and receives log output.
bool attachParentConsole();

// True when a debugger is attached to the process.
bool debuggerPresent();

// Gives a debugged process without a console one of its own. Nothing to do on Linux.
void attachDebugConsole();

} // namespace velmo::platform

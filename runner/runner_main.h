#pragma once

namespace velmo {

// The runner's start-up and event loop: prepares the process, opens the main window with the app in
// it and runs until the window is closed. The result is the process exit code: 0 after the window
// was closed, 1 when it could not be created (the app library missing or failing included).
int runVelmo(int argc, char **argv);

} // namespace velmo

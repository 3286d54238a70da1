#pragma once

#include <string>
#include <vector>

namespace velmo::platform {

// The process's command-line arguments after the program name, each as UTF-8 text, in order. On Linux
// the arguments arrive already split in `argv` (as given to main, before the UI toolkit reads it); an
// argument that is not valid UTF-8 becomes an empty text and one longer than 32767 UTF-16 code units
// is cut to that length, as everywhere else.
std::vector<std::string> commandLineArgumentsUtf8(int argc, const char *const *argv);

} // namespace velmo::platform

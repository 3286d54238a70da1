#include "platform/command_line.h"

#include "utf_conversion.h"

namespace velmo::platform {

std::vector<std::string> commandLineArgumentsUtf8(int argc, const char *const *argv)
{
    std::vector<std::string> result;
    if (!argv)
        return result;
    for (int i = 1; i < argc; ++i) {
        // Through UTF-16 so that the length cap counts the same units as everywhere else.
        const auto wide = argv[i] ? utf8ToWide(argv[i]) : std::nullopt;
        result.push_back(wide ? wideToUtf8(wide->c_str()) : std::string());
    }
    return result;
}

} // namespace velmo::platform

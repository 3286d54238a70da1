#pragma once

// Text conversion of command-line arguments, kept free of any platform call so that the rules are the
// same everywhere: at most 32767 UTF-16 code units are converted, and text that is not valid Unicode
// becomes an empty text rather than a guess.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

// The longest argument, in UTF-16 code units, that is converted; longer ones are cut to it first.
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// UTF-8 form of a zero-terminated UTF-16 text. No text gives an empty text. Only the units before the
// terminating zero, and at most kMaxArgumentUnits of them, are converted; a text with an unpaired
// surrogate in that range (also one left by the cut) gives an empty text.
std::string wideToUtf8(const char16_t *text);

// UTF-16 form of a UTF-8 text; none when the bytes are not well-formed UTF-8 (overlong forms, encoded
// surrogates, code points above U+10FFFF and cut sequences are all rejected).
std::optional<std::u16string> utf8ToWide(std::string_view text);

} // namespace velmo

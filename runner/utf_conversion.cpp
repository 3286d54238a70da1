/*
 * Converts text between UTF-16 and UTF-8 by hand, with strict checks. wideToUtf8 measures the text
 * up to its terminator or the cap, joins surrogate pairs and writes each code point through
 * appendUtf8. utf8ToWide reads each lead byte for the sequence length, checks the continuation
 * bytes and the decoded range, and writes one unit or a surrogate pair. Malformed input gives an
 * empty or absent result, never a partial one.
 */
#include "utf_conversion.h"

namespace velmo {

namespace {

bool isHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Picks 1 to 4 bytes by the code point's range; U+00E9 becomes 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Callers pass only non-surrogate values up to 0x10FFFF.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string wideToUtf8(const char16_t *text)
{
    if (!text)
        return {};
    std::size_t length = 0;
    // The scan stops at the cap, so a longer text is cut there; a high surrogate left last by the
    // cut then fails as unpaired below.
    while (length < kMaxArgumentUnits && text[length] != 0)
        ++length;

    std::string out;
    // Three bytes per unit is the most any unit needs, since a surrogate pair's two units give
    // four bytes.
    out.reserve(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t unit = text[i];
        if (isHighSurrogate(unit)) {
            if (i + 1 >= length || !isLowSurrogate(text[i + 1]))
                return {};
            const char32_t low = text[++i];
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else if (isLowSurrogate(unit)) {
            return {};
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::optional<std::u16string> utf8ToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        char32_t cp;
        std::size_t extra;
        char32_t minimum;
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
            minimum = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            extra = 1;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            extra = 2;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            extra = 3;
            minimum = 0x10000;
        } else {
            return std::nullopt; // continuation byte, C0/C1 overlong lead, or F5..FF
        }
        // Fewer than extra + 1 bytes remain, e.g. lead 0xE2 followed by only one byte.
        if (text.size() - i <= extra)
            return std::nullopt; // cut sequence
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char next = byteAt(i + k);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The minimum catches overlong forms that the lead check lets through: E0 80 80 decodes to
        // 0, below 0x800; F4 90 80 80 decodes above 0x10FFFF.
        if (cp < minimum || cp > 0x10FFFF || isHighSurrogate(cp) || isLowSurrogate(cp))
            return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 leaves cp = 0xF600, giving 0xD800 + 0x3D = 0xD83D and then 0xDC00 + 0x200 =
            // 0xDE00.
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return out;
}

} // namespace velmo

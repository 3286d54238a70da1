#pragma once

// One digit of the base64 alphabets: A-Z, a-z, 0-9, '+' and then `last` ('/' in MIME, ',' in the
// modified UTF-7 of IMAP mailbox names). -1 for any other byte.

namespace velmo {

inline int base64Digit(char c, char last)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == last)
        return 63;
    return -1;
}

} // namespace velmo

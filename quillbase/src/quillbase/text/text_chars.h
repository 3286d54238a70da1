#pragma once

// Character helpers the text passes share (html_text.cpp, character_references.cpp,
// mail_preview.cpp, transfer_decoding.cpp): internal to quillbase's text folder.

#include <QString>
#include <QStringView>

namespace velmo::textchars {

// The white space that previews and text lines collapse: blanks plus invisible joiners and fillers.
inline bool isFiller(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case 0x00A0:
    case 0x2007:
    case 0x200B:
    case 0x200C:
    case 0x200D:
    case 0x034F:
    case 0xFEFF:
    case 0x00AD:
        return true;
    default:
        return false;
    }
}

inline QString collapseFillers(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *o = out.data();
    bool inRun = false;
    for (QChar c : text) {
        if (isFiller(c)) {
            if (!inRun)
                *o++ = QLatin1Char(' ');
            inRun = true;
        } else {
            *o++ = c;
            inRun = false;
        }
    }
    out.truncate(o - out.constData());
    return out;
}

inline QStringView trimmedRight(QStringView s)
{
    qsizetype end = s.size();
    while (end > 0 && s[end - 1].isSpace())
        --end;
    return s.left(end);
}

// The value of one hex digit, -1 for any other character.
inline int hexValue(char16_t u)
{
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

} // namespace velmo::textchars

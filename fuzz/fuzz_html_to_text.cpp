// htmlToText, references and previews on arbitrary text: no crash, linear time (libFuzzer's
// -timeout catches a quadratic path), and the output stays well-formed.
#include "quillbase/text/mail_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool hasLoneSurrogate(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks how the rest is read: UTF-8, or raw UTF-16 with lone surrogates allowed.
    const bool utf16 = data[0] & 1;
    const char *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    const QString input =
        utf16 ? QString(reinterpret_cast<const QChar *>(rest), length / 2) : QString::fromUtf8(rest, length);

    const QString text = velmo::htmlToText(input);
    check(!text.contains(QLatin1String("\n\n")) && !text.startsWith(QLatin1Char('\n'))
          && !text.endsWith(QLatin1Char('\n')));
    if (!hasLoneSurrogate(input))
        check(!hasLoneSurrogate(text) && !hasLoneSurrogate(velmo::decodeHtmlEntities(input)));

    for (const QString &source : {input, text}) {
        const QString preview = velmo::previewFromText(source);
        check(preview.size() <= 241);
        check(!hasLoneSurrogate(preview) && !preview.contains(QChar(0)));
    }
    (void)velmo::looksLikeHtml(input);
    return 0;
}

// Code extraction and classification of arbitrary subjects and previews.
#include "quillbase/classify/mail_classifier.h"
#include "quillbase/classify/verification_code.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The input splits into subject, preview and at most one header. For example, "Code 1234\nYour
    // code|X-Foo:bar" gives subject "Code 1234", preview "Your code" and the header ("X-Foo",
    // "bar").
    const QString all = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // A line break, if any, separates the subject from the preview; a "|" the headers.
    const qsizetype nl = all.indexOf(QLatin1Char('\n'));
    const QString subject = nl < 0 ? all : all.left(nl);
    QString preview = nl < 0 ? QString() : all.mid(nl + 1);
    QList<std::pair<QString, QString>> headers;
    const qsizetype bar = preview.indexOf(QLatin1Char('|'));
    if (bar >= 0) {
        const QString h = preview.mid(bar + 1);
        preview.truncate(bar);
        const qsizetype colon = h.indexOf(QLatin1Char(':'));
        // Without a colon, left(-1) yields the whole rest as the name, and the value is empty.
        headers.append({h.left(colon), colon < 0 ? QString() : h.mid(colon + 1)});
    }

    const auto code = velmo::extractVerificationCode(subject, preview);
    if (code) {
        const qsizetype n = code->size();
        // A code that is found must be either 4 to 8 ASCII digits, or 5 to 8 characters of ASCII
        // digits and capital letters; anything else aborts the run.
        bool digits = n >= 4 && n <= 8;
        for (QChar c : *code)
            digits = digits && c >= u'0' && c <= u'9';
        bool token = n >= 5 && n <= 8;
        for (QChar c : *code)
            token = token && ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'));
        if (!digits && !token)
            std::abort();
    }

    // The booleans and the last number come from the input size, so inputs of different lengths
    // reach different combinations.
    const velmo::MailSignals signals(subject.left(40), subject, preview, headers, size % 7 == 0, {}, size % 3 == 0,
                                     size % 2 == 0, int(size % 9));
    const velmo::SenderRuleBook rules = velmo::SenderRuleBook().learn(subject.left(12), velmo::MailCategory::spam, 1);
    const velmo::Classification c = velmo::MailClassifier().classify(signals, rules);
    // The classifier must always give a reason and must report the same code the extractor found
    // on its own.
    if (c.reason.isEmpty() || c.code != code)
        std::abort();
    return 0;
}

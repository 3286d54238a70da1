// MailSummary JSON: any document reads as a summary or throws FormatError; a summary read once
// writes and reads back unchanged.
#include "core/errors/velmo_error.h"
#include "quillbase/records/mail_summary.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    velmo::MailSummary summary;
    try {
        summary = velmo::MailSummary::fromJson(
            velmo::json::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))));
    } catch (const velmo::FormatError &) {
        return 0;
    }
    const QByteArray written = velmo::json::dump(summary.toJson());
    const velmo::MailSummary again = velmo::MailSummary::fromJson(velmo::json::parse(written));
    if (velmo::json::dump(again.toJson()) != written)
        std::abort();
    return 0;
}

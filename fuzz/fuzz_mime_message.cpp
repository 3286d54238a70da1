// A whole message from anywhere, read locally: parsing it, cutting every part from it (attached
// messages included), its preview text and its text less MIME syntax must never crash, loop or
// read out of bounds.
#include "core/errors/velmo_error.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/mime/mime_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void walk(const velmo::MimeMessage &message, const velmo::BodyPart &part, qsizetype size)
{
    // What a part holds lies within the message.
    if (const std::optional<QByteArray> bytes = message.partBytes(part); bytes && bytes->size() > size + 2)
        std::abort();
    (void)velmo::findPart(message.structure(), part.fetchId);
    for (const velmo::BodyPart &child : part.children)
        walk(message, child, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)velmo::mime::firstText(raw);
    (void)velmo::mime::withoutMimeSyntax(raw);
    try {
        const velmo::MimeMessage message = velmo::MimeMessage::parse(raw);
        walk(message, message.structure(), raw.size());
        (void)velmo::layoutBody(message.structure());
    } catch (const velmo::FormatError &) {
    }
    return 0;
}

// A FETCH answer from a hostile server: reading its BODYSTRUCTURE and ENVELOPE, laying the structure
// out for the body loaders and making a summary must never crash, loop or read out of bounds.
#include "quillbase/imap/imap_body_structure.h"
#include "quillbase/imap/imap_envelope.h"
#include "quillbase/imap/imap_parser.h"
#include "quillbase/mime/body_part.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/summary_fetch.h"

#include <cstddef>
#include <cstdint>

namespace {

void walk(const velmo::BodyPart &root, const velmo::BodyPart &part)
{
    (void)velmo::findPart(root, part.fetchId);
    (void)velmo::attachmentEntry(part);
    (void)part.charset();
    (void)part.bareContentId();
    for (const velmo::BodyPart &child : part.children)
        walk(root, child);
}

void structure(const velmo::BodyPart &root)
{
    const velmo::BodyLayout layout = velmo::layoutBody(root);
    (void)layout;
    (void)velmo::previewPart(root);
    (void)velmo::hasAttachmentPart(root);
    walk(root, root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    velmo::ImapResponse response;
    try {
        response = velmo::parseImapResponse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const velmo::MailProtocolError &) {
        return 0;
    }
    // Any value may be handed to the readers, not only the items named so.
    for (const velmo::ImapValue &v : response.data) {
        if (auto s = velmo::parseBodyStructure(v))
            structure(*s);
        (void)velmo::parseEnvelope(v);
        for (const velmo::ImapValue &item : v.items()) {
            if (auto s = velmo::parseBodyStructure(item))
                structure(*s);
            (void)velmo::parseEnvelope(item);
        }
    }
    if (auto fetch = velmo::ImapFetchResponse::from(response)) {
        if (auto message = velmo::FetchedMessage::from(*fetch)) {
            if (message->structure)
                structure(*message->structure);
            (void)velmo::MailSummary::fromMimeMessage(*message, QString(), 0);
        }
    }
    return 0;
}

// The IMAP framer and parser take whatever a server sends: they must hand out responses or throw
// MailProtocolError, never crash, hang or read out of bounds, however the bytes are split.
#include "quillbase/imap/imap_parser.h"
#include "quillbase/imap/modified_utf7.h"

#include <cstddef>
#include <cstdint>

namespace {
void walk(const velmo::ImapValue &v, int depth)
{
    if (v.isAtom() || v.isString()) {
        (void)v.number();
        (void)velmo::decodeModifiedUtf7(v.bytes());
    }
    for (const auto &child : v.items())
        walk(child, depth + 1);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the piece size the stream arrives in, and from which size literals
    // that have not all arrived are read aside.
    const size_t piece = 1 + data[0] % 64;
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    velmo::ImapResponseFramer framer(1 + data[0] / 64);
    try {
        for (size_t offset = 0; offset < n; offset += piece) {
            framer.append(QByteArrayView(bytes + offset, qsizetype(std::min(piece, n - offset))));
            while (auto response = framer.next()) {
                try {
                    const velmo::ImapResponse r = velmo::parseImapResponse(std::move(*response));
                    for (const auto &v : r.data)
                        walk(v, 0);
                    walk(r.code, 0);
                    (void)r.codeName();
                    if (auto f = velmo::ImapFetchResponse::from(r)) {
                        (void)f->uid();
                        (void)f->flags();
                        (void)f->body("HEADER.FIELDS (LIST-ID)");
                    }
                    if (!r.data.empty())
                        (void)r.data.front().toWire();
                } catch (const velmo::MailProtocolError &) {
                }
            }
        }
    } catch (const velmo::MailProtocolError &) {
    }
    // Whole input at once as a single response, too.
    try {
        (void)velmo::parseImapResponse(QByteArrayView(bytes, qsizetype(n)));
    } catch (const velmo::MailProtocolError &) {
    }
    return 0;
}

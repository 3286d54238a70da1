#pragma once

// BODYSTRUCTURE of a FETCH answer, read from the IMAP client's value tree into the structure model
// that both body loaders share (body_part.h). Section numbers are the server's own; parameter values
// are decoded (RFC 2231, RFC 2047, raw 8-bit).

#include "body_part.h"
#include "imap_parser.h"

#include <optional>

namespace velmo {

// None when the value is not a body structure.
std::optional<BodyPart> parseBodyStructure(const ImapValue &value);

} // namespace velmo

#pragma once

// BODYSTRUCTURE of a FETCH answer, read straight from its bytes into the structure model
// that both body loaders share (body_part.h). Section numbers are the server's own; parameter values
// are decoded (RFC 2231, RFC 2047, raw 8-bit).

#include "quillbase/imap/imap_parser.h"
#include "quillbase/mime/body_part.h"

#include <optional>

namespace velmo {

// None when the value is not a body structure, or one nested deeper than kMaxStructureDepth. A
// FETCH answer's BODYSTRUCTURE comes raw (imap_parser.h) and is read in place; a tree is read from
// its wire form.
std::optional<BodyPart> parseBodyStructure(const ImapValue &value);
// The structure list as written, "(" to ")".
std::optional<BodyPart> parseBodyStructure(QByteArrayView wire);

} // namespace velmo

#pragma once

// Reads the body of an agent request into JSON. The body must be strict UTF-8 and one JSON value.
// Objects keep the order of their keys as sent, and are built in linear time: ordered_json's own
// parser looks every key up linearly, so a megabyte of keys would hold the UI thread for seconds.
// Nesting is bounded, because writing a value back (an echoed id) recurses once per level.

#include "core/json/json.h"

#include <QByteArrayView>

#include <optional>

namespace velmo {

class McpJsonReader {
public:
    static constexpr int maxDepth = 128;

    // The value, or none when the bytes are not strict UTF-8, not JSON, or nested too deeply.
    static std::optional<Json> parse(QByteArrayView bytes);
    // Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
    static bool isStrictUtf8(QByteArrayView bytes);
};

} // namespace velmo

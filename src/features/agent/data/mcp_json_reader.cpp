/*
 * Parses a request body into an order-keeping JSON value in two passes: a byte-level check that
 * the input is well-formed UTF-8, then an nlohmann SAX parse driven by a local builder. The
 * builder keeps a stack of open containers. Each scalar or container it receives is placed into
 * the container on top of that stack, or becomes the root when the stack is empty. Objects get a
 * side hash from key to index, so a repeated key is found without scanning the object. Opening a
 * container past McpJsonReader::maxDepth makes the builder return false, which stops the parse,
 * and parse() then reports no value.
 */
#include "features/agent/data/mcp_json_reader.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace velmo {

namespace {

// SAX handler that builds an ordered_json. Keys go straight to the end of the object's vector; a
// per-object hash finds repeated keys, where the last value wins in the first key's place (as
// nlohmann's own parser does).
class OrderedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Every scalar callback ends in put(), which always returns true, so only depth, binary input
    // and parse errors can stop the parse.
    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    // The second argument is the number's source text; only the converted double is kept.
    bool number_float(number_float_t v, const string_t &) { return put(Json(v)); }
    bool string(string_t &v) { return put(Json(std::move(v))); }
    // Returning false ends sax_parse with a failure. Text JSON input yields no binary values, so
    // this is only a guard.
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    // The key is held until the next value arrives, and place() consumes it there.
    bool key(string_t &k)
    {
        _key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

    Json take() { return std::move(_root); }

private:
    // One open container: where it lives and, for objects, each key's index in the object's item
    // vector.
    struct Level {
        // Points into the parent's vector (or at _root). The parent gets no new items while this
        // level is open, because only the top level is written to, so the pointer stays valid
        // until the level is popped.
        Json *value;
        std::unordered_map<std::string, std::size_t> keys;
    };

    // Returns where the value landed, so that open() can record it as the new top level.
    Json *place(Json &&v)
    {
        if (_stack.empty()) {
            _root = std::move(v);
            return &_root;
        }
        Level &top = _stack.back();
        if (top.value->is_array()) {
            auto &array = top.value->get_ref<Json::array_t &>();
            array.push_back(std::move(v));
            return &array.back();
        }
        // Works on ordered_json's underlying vector directly, so insertion is a push_back rather
        // than the map's own linear key lookup.
        auto &items = static_cast<Json::object_t::Container &>(top.value->get_ref<Json::object_t &>());
        // Duplicate key: the new value replaces the old one at the first occurrence's index. For
        // {"a":1,"b":2,"a":3} the result is {"a":3,"b":2}.
        if (auto it = top.keys.find(_key); it != top.keys.end()) {
            items[it->second].second = std::move(v);
            return &items[it->second].second;
        }
        // The key is copied into the item here, and then moved into the hash on the next line.
        items.emplace_back(_key, std::move(v));
        top.keys.emplace(std::move(_key), items.size() - 1);
        return &items.back().second;
    }

    bool put(Json &&v)
    {
        place(std::move(v));
        return true;
    }

    bool open(Json &&container)
    {
        // The stack size is the current depth. With a limit of 128, the 129th nested container
        // sees a size of 128 and is refused.
        if (int(_stack.size()) >= McpJsonReader::maxDepth)
            return false;
        Json *slot = place(std::move(container));
        _stack.push_back(Level{slot, {}});
        return true;
    }

    bool close()
    {
        _stack.pop_back();
        return true;
    }

    Json _root;
    std::vector<Level> _stack;
    std::string _key;
};

} // namespace

// Walks the input one sequence at a time. The lead byte decides how many continuation bytes follow
// and the allowed range of the first one; later continuation bytes must lie in 0x80..0xbf. For
// example, E2 82 AC takes the E1..EF branch (extra 2), 82 and AC are in range, and p moves on by
// 3.
bool McpJsonReader::isStrictUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xbf;
        // C0 and C1 are absent from this range because they could only start overlong two-byte
        // forms. Stray continuation bytes 80..BF and leads F5..FF fall through to the final else.
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
        } else if (c == 0xe0) {
            extra = 2;
            // E0 followed by 80..9F would be an overlong three-byte form.
            lo = 0xa0;
        } else if (c == 0xed) {
            extra = 2;
            // ED followed by A0..BF would encode a UTF-16 surrogate.
            hi = 0x9f;
        } else if (c >= 0xe1 && c <= 0xef) {
            extra = 2;
        } else if (c == 0xf0) {
            extra = 3;
            // F0 followed by 80..8F would be an overlong four-byte form.
            lo = 0x90;
        } else if (c >= 0xf1 && c <= 0xf3) {
            extra = 3;
        } else if (c == 0xf4) {
            extra = 3;
            // F4 followed by 90..BF would go above U+10FFFF.
            hi = 0x8f;
        } else {
            return false;
        }
        // The sequence needs the lead plus extra bytes. A lone E2 82 at the end leaves end - p ==
        // 2, which is not more than 2, so it is refused.
        if (end - p <= extra)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xbf)
                return false;
        }
        p += extra + 1;
    }
    return true;
}

std::optional<Json> McpJsonReader::parse(QByteArrayView bytes)
{
    // The whole buffer is checked before parsing, so a bad byte fails the call wherever it sits.
    if (!isStrictUtf8(bytes))
        return std::nullopt;
    OrderedBuilder builder;
    try {
        // strict = true makes any bytes after the first complete value an error; ignore_comments =
        // false leaves comments as syntax errors.
        if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder, nlohmann::json::input_format_t::json, true, false))
            return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    return builder.take();
}

} // namespace velmo

// Strict JSON readers must throw FormatError on any input, never crash or convert out of range.
#include "core/errors/velmo_error.h"
#include "core/json/json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const velmo::Json j = velmo::json::parse(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
        if (j.is_object()) {
            (void)velmo::json::optionalString(j, "s");
            (void)velmo::json::optionalInt64(j, "n", 1, 65535);
            (void)velmo::json::optionalBool(j, "b");
        }
        (void)velmo::json::dump(j, 2);
    } catch (const velmo::FormatError &) {
    }
    return 0;
}

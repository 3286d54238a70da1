// The agent endpoint's request parser and head checks on arbitrary bytes, arriving in arbitrary
// pieces: no crash, no unbounded growth, and the same verdict whatever the split.
#include "features/agent/data/mcp_request_parser.h"
#include "features/agent/data/mcp_server.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Verdict {
    int state;
    int status;
    QByteArray body;
};

Verdict run(QByteArrayView data, int seed)
{
    velmo::McpRequestParser parser(4096); // a small limit reaches the size checks with small inputs
    quint32 rng = quint32(seed) * 2654435761u + 1;
    qsizetype pos = 0;
    int status = 0;
    bool judged = false;
    while (pos < data.size()) {
        rng = rng * 1103515245u + 12345u;
        const qsizetype step = seed == 0 ? data.size() : 1 + qsizetype((rng >> 16) % 64);
        const qsizetype n = std::min(step, data.size() - pos);
        parser.feed(data.sliced(pos, n));
        pos += n;
        if (!judged && parser.headComplete()) {
            judged = true;
            status = velmo::McpServer::precheck(parser.request(), "Bearer token", 47811);
            if (status != 0)
                break;
            parser.acceptBody();
        }
        if (parser.state() == velmo::McpRequestParser::State::Failed
            || parser.state() == velmo::McpRequestParser::State::Complete)
            break;
    }
    if (parser.request().body.size() > 4096)
        std::abort();
    if (parser.state() == velmo::McpRequestParser::State::Failed) {
        const int s = parser.failureStatus();
        if (s != 400 && s != 413 && s != 414 && s != 431 && s != 501 && s != 505)
            std::abort();
        if (status == 0)
            status = s;
    }
    if (status != 0)
        (void)velmo::McpServer::statusResponse(status);
    return {int(parser.state()), status, status == 0 ? parser.request().body : QByteArray()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536 * 2)
        return 0;
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Verdict whole = run(bytes, 0);
    const Verdict pieces = run(bytes, size ? data[0] + 1 : 1);
    // Splitting the input differently must not change the outcome.
    if (whole.state != pieces.state || whole.status != pieces.status || whole.body != pieces.body)
        std::abort();
    return 0;
}

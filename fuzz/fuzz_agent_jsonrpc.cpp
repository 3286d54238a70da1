// The agent endpoint's body reader and JSON-RPC handler on arbitrary bodies: every body gets an
// answer (or none, for a notification), and every answer is strict JSON again.
#include "features/agent/data/mcp_arguments.h"
#include "features/agent/data/mcp_json_reader.h"
#include "features/agent/data/mcp_protocol.h"

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

velmo::McpToolTable makeTools()
{
    using velmo::Json;
    using velmo::McpArguments;
    velmo::McpToolTable table;
    // Each tool is a name, title, description and schema, then a coroutine handler and two flags;
    // the echo tool returns its arguments unchanged.
    table.add({QStringLiteral("echo"), QStringLiteral("Эхо"), QStringLiteral("e"), velmo::McpToolTable::objectSchema(),
               [](Json args) -> QCoro::Task<Json> { co_return args; }, true, false});
    table.add({QStringLiteral("read"), QStringLiteral("Чтение"), QStringLiteral("r"),
               velmo::McpToolTable::objectSchema(),
               [](Json args) -> QCoro::Task<Json> {
                   // Touches every argument reader (integer, string, flag, array), so fuzzed
                   // argument objects reach each one.
                   const McpArguments a(args);
                   Json out = Json::object();
                   out["limit"] = a.integer("limit", 20, 1, 100);
                   out["query"] = velmo::json::toStd(a.string("query").value_or(QString()));
                   out["flag"] = a.flag("flag").value_or(false);
                   if (const Json *ids = a.array("ids"))
                       out["ids"] = ids->size();
                   co_return out;
               },
               true, false});
    table.add({QStringLiteral("refuse"), QStringLiteral("Отказ"), QStringLiteral("x"),
               velmo::McpToolTable::objectSchema(),
               [](Json) -> QCoro::Task<Json> {
                   // The co_return below is never reached, but it is what makes this lambda a
                   // coroutine; the throw drives the tool-error path.
                   throw velmo::McpToolError(QStringLiteral("нет"));
                   co_return Json();
               },
               true, false});
    table.add({QStringLiteral("change"), QStringLiteral("Изменить"), QStringLiteral("c"),
               velmo::McpToolTable::objectSchema(), [](Json) -> QCoro::Task<Json> { co_return Json::array(); }, false,
               true});
    return table;
}

// done is set only after handle() has returned; an empty value means the message gets no answer.
struct Answer {
    bool done = false;
    std::optional<velmo::Json> value;
};

QCoro::Task<> drive(velmo::McpProtocol &protocol, velmo::Json message, Answer *answer)
{
    answer->value = co_await protocol.handle(std::move(message));
    answer->done = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const velmo::McpToolTable tools = makeTools();
    // Both are built on the first input and kept for the whole process; the protocol holds a
    // callable that reads the table, so the table must live as long as it does.
    static velmo::McpProtocol protocol([] { return tools.tools(false); }, QStringLiteral("1.0.0"));

    const QByteArrayView body(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<velmo::Json> message = velmo::McpJsonReader::parse(body);
    // A body that is not JSON only serializes the parse-error reply.
    if (!message) {
        (void)velmo::json::dump(velmo::McpProtocol::parseError());
        return 0;
    }
    // Nothing here waits, so the handler runs to its end before drive() returns.
    Answer answer;
    drive(protocol, std::move(*message), &answer);
    // Not done means the handler suspended, which the unawaited drive() cannot resume.
    if (!answer.done)
        std::abort();
    if (answer.value) {
        const QByteArray out = velmo::json::dump(*answer.value);
        // The dumped answer must parse again with the same strict reader.
        if (!velmo::McpJsonReader::parse(out))
            std::abort();
    }
    return 0;
}

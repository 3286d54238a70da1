#pragma once

// The JSON-RPC 2.0 side of the agent endpoint: one parsed message in, its answer out. It offers the
// handshake, ping, the tool list and tool calls, and keeps no state between messages.

#include "core/json/json.h"
#include "features/agent/data/mcp_tool.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace velmo {

class McpProtocol {
public:
    using ToolList = std::function<std::vector<McpTool>()>;

    McpProtocol(ToolList tools, QString version, QString instructions = instructionsText());

    // The answer to send, or none for a notification (a message without an id) or a request
    // without a method name. Errors outside a tool's handler propagate.
    QCoro::Task<std::optional<Json>> handle(Json message);

    const QString &version() const { return _version; }

    static QString instructionsText();
    static const char *const *supportedProtocolVersions(); // null-terminated, newest first
    // {"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Не JSON"}}
    static Json parseError();
    static Json toolResult(const Json &value);
    static Json toolError(const QString &message);
    // A wrong shape of the agent's input with its detail; anything else as describeMailError
    // words it for a screen.
    static QString describeFailure(const std::exception_ptr &error);

private:
    static Json _result(const Json &id, Json result);
    static Json _error(const Json &id, int code, const QString &message);
    Json _initialize(const Json &params) const;
    QCoro::Task<Json> _call(Json params);

    ToolList _tools;
    QString _version;
    QString _instructions;
};

} // namespace velmo

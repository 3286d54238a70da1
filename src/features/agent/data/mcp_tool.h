#pragma once

// Tools offered to agents over the endpoint: their description for "tools/list", the coroutine
// that runs them, and the table that decides which of them an agent may see.

#include "core/errors/velmo_error.h"
#include "core/json/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace velmo {

// A failure a tool reports to the agent: its message reaches the agent as a tool result marked as
// an error, never as a JSON-RPC error.
class McpToolError : public VelmoError {
public:
    explicit McpToolError(QString message);
};

struct McpTool {
    // Takes the "arguments" object of "tools/call" (by value: it lives in the coroutine's frame).
    // A handler that captures state must own it (shared_ptr, QPointer): the call may outlive the
    // table it came from.
    using Handler = std::function<QCoro::Task<Json>(Json arguments)>;

    QString name;
    QString title;
    QString description;
    Json inputSchema;
    Handler handler;
    // A reading tool leaves mail as it is; the others send or change mail and are offered only
    // when the user allows changes.
    bool readOnlyHint = true;
    bool destructiveHint = false;

    bool changesMail() const { return !readOnlyHint; }
    // {"name", "title", "description", "inputSchema", "annotations"} for "tools/list".
    Json toJson() const;
};

// The tools of one offer, in the order agents see them.
class McpToolTable {
public:
    void add(McpTool tool) { _tools.push_back(std::move(tool)); }
    // The reading tools, followed by the changing ones only when changes are allowed; table order
    // is kept within each.
    std::vector<McpTool> tools(bool allowChanges) const;
    const std::vector<McpTool> &all() const { return _tools; }

    // {"type": "object", "properties", "required" (only when not empty), "additionalProperties": false}
    static Json objectSchema(Json properties = Json::object(), const std::vector<std::string> &required = {});

private:
    std::vector<McpTool> _tools;
};

// Where agent access gets its tools from; the mail tools implement it. Called anew for every
// request, so a changed allow-changes setting is seen by the next request.
class McpToolSource {
public:
    virtual ~McpToolSource() = default;
    virtual std::vector<McpTool> tools(bool allowChanges) = 0;
};

} // namespace velmo

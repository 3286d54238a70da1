/*
 * Turns a tool's fields into its "tools/list" entry, picks which of a table's tools an agent sees,
 * and builds the object schemas that tools declare for their arguments.
 */
#include "features/agent/data/mcp_tool.h"

namespace velmo {

McpToolError::McpToolError(QString message) : VelmoError(std::move(message))
{
}

Json McpTool::toJson() const
{
    Json annotations = Json::object();
    annotations["title"] = json::toStd(title);
    annotations["readOnlyHint"] = readOnlyHint;
    annotations["destructiveHint"] = destructiveHint;
    // openWorldHint is the inverse of readOnlyHint, so every tool that changes mail is flagged as
    // open-world and every reading tool is not.
    annotations["openWorldHint"] = !readOnlyHint;
    Json out = Json::object();
    out["name"] = json::toStd(name);
    out["title"] = json::toStd(title);
    out["description"] = json::toStd(description);
    out["inputSchema"] = inputSchema;
    out["annotations"] = std::move(annotations);
    return out;
}

// Two passes keep the reading tools first even when the table interleaves them: a table [send,
// search, move] gives [search] without changes and [search, send, move] with them.
std::vector<McpTool> McpToolTable::tools(bool allowChanges) const
{
    std::vector<McpTool> out;
    for (const McpTool &t : _tools) {
        if (!t.changesMail())
            out.push_back(t);
    }
    if (allowChanges) {
        for (const McpTool &t : _tools) {
            if (t.changesMail())
                out.push_back(t);
        }
    }
    return out;
}

Json McpToolTable::objectSchema(Json properties, const std::vector<std::string> &required)
{
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // An empty list leaves the "required" key out entirely rather than writing an empty array.
    if (!required.empty())
        schema["required"] = required;
    schema["additionalProperties"] = false;
    return schema;
}

} // namespace velmo

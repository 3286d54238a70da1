#pragma once

// A small tool table for the endpoint tests; the real mail tools have their own tests.

// By path: not every agent test links the test harness.
#include "await.h"

#include "core/async/async.h"
#include "core/errors/velmo_error.h"
#include "features/agent/data/mcp_arguments.h"
#include "features/agent/data/mcp_tool.h"

#include <QCoroTimer>
#include <QTimer>

#include <stdexcept>

namespace velmo::testing {

// The shared helpers: a task's failure without rethrowing it, and a check of its type.
using velmo::test::failsWith;
using velmo::test::failureOf;

// A tool's answer, or its failure as the message an agent would read.
struct ToolCall {
    Json value;
    QString error;
};

inline QCoro::Task<ToolCall> runTool(McpTool::Handler handler, Json args)
{
    ToolCall call;
    try {
        call.value = co_await handler(std::move(args));
    } catch (const VelmoError &e) {
        call.error = e.message();
    } catch (const std::exception &e) {
        call.error = QString::fromUtf8(e.what());
    }
    co_return call;
}

inline QCoro::Task<Json> echoTool(Json args)
{
    Json out = Json::object();
    out["echo"] = std::move(args);
    co_return out;
}

inline McpToolTable testToolTable()
{
    McpToolTable table;
    table.add({QStringLiteral("echo"), QStringLiteral("Эхо"), QStringLiteral("Возвращает аргументы."),
               McpToolTable::objectSchema({{"text", {{"type", "string"}, {"description", "Что вернуть"}}}}), &echoTool,
               true, false});
    table.add({QStringLiteral("list"), QStringLiteral("Список"), QStringLiteral("Возвращает список."),
               McpToolTable::objectSchema(),
               [](Json) -> QCoro::Task<Json> {
                   co_return Json::array({1, "два", 3.5});
               },
               true, false});
    table.add({QStringLiteral("wait"), QStringLiteral("Пауза"), QStringLiteral("Ждёт ms миллисекунд."),
               McpToolTable::objectSchema({{"ms", {{"type", "integer"}}}}, {"ms"}),
               [](Json args) -> QCoro::Task<Json> {
                   const auto ms = McpArguments(args).integer("ms", 0, 0, 5000);
                   QTimer timer;
                   timer.setSingleShot(true);
                   timer.start(int(ms));
                   co_await timer;
                   Json out = Json::object();
                   out["waited"] = ms;
                   out["tag"] = args.value("tag", Json());
                   co_return out;
               },
               true, false});
    table.add({QStringLiteral("refuse"), QStringLiteral("Отказ"), QStringLiteral("Всегда отказывает."),
               McpToolTable::objectSchema(),
               [](Json) -> QCoro::Task<Json> {
                   throw McpToolError(QStringLiteral("Так нельзя"));
                   co_return Json();
               },
               true, false});
    table.add({QStringLiteral("broken"), QStringLiteral("Сломан"), QStringLiteral("Падает не своей ошибкой."),
               McpToolTable::objectSchema(),
               [](Json) -> QCoro::Task<Json> {
                   throw TimeoutError(QStringLiteral("deadline"));
                   co_return Json();
               },
               true, false});
    table.add({QStringLiteral("limit"), QStringLiteral("Лимит"), QStringLiteral("Читает limit."),
               McpToolTable::objectSchema({{"limit", {{"type", "integer"}}}}),
               [](Json args) -> QCoro::Task<Json> {
                   Json out = Json::object();
                   out["limit"] = McpArguments(args).integer("limit", 20, 1, 100);
                   co_return out;
               },
               true, false});
    table.add({QStringLiteral("change"), QStringLiteral("Изменить"), QStringLiteral("Меняет почту."),
               McpToolTable::objectSchema(),
               [](Json) -> QCoro::Task<Json> {
                   co_return Json{{"changed", true}};
               },
               false, true});
    return table;
}

// Calls of the barrier tool return only when `count` of them are in progress at once, so they
// finish only when the server serves requests side by side. Each full round starts a new one.
struct Barrier {
    int count = 0;
    int arrived = 0;
    Completion<> all;
};

struct BarrierGroup {
    int count = 8;
    std::shared_ptr<Barrier> current;
};

inline McpTool barrierTool(std::shared_ptr<BarrierGroup> group)
{
    return {QStringLiteral("barrier"),
            QStringLiteral("Барьер"),
            QStringLiteral("Ждёт остальных."),
            McpToolTable::objectSchema(),
            [group](Json args) -> QCoro::Task<Json> {
                if (!group->current)
                    group->current = std::make_shared<Barrier>(Barrier{group->count, 0, {}});
                std::shared_ptr<Barrier> mine = group->current;
                if (++mine->arrived >= mine->count) {
                    group->current.reset();
                    mine->all.setValue();
                }
                co_await mine->all;
                Json out = Json::object();
                out["tag"] = args.value("tag", Json());
                co_return out;
            },
            true,
            false};
}

// The test table behind the tool-source interface, with changes allowed or not per call.
class TestToolSource : public McpToolSource {
public:
    TestToolSource() { _table.add(barrierTool(barriers)); }
    std::vector<McpTool> tools(bool allowChanges) override { return _table.tools(allowChanges); }

    std::shared_ptr<BarrierGroup> barriers = std::make_shared<BarrierGroup>();

private:
    McpToolTable _table = testToolTable();
};

} // namespace velmo::testing

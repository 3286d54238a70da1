/*
 * Maps each MessageAction to its look and turns actions into ints and names and back. Every
 * function indexes or scans the one kLooks table, whose rows follow the enum's order, so a row's
 * position is the action's value.
 */
#include "features/mail/presentation/message_action.h"

#include <array>

namespace velmo {

namespace {

// By the enum's order.
constexpr std::array<MessageActionLook, 9> kLooks{{
    {"markRead", "Прочитано", nullptr, "Отметить прочитанным", "mark-read", false},
    {"markUnread", "Новое", nullptr, "Отметить непрочитанным", "mark-unread", false},
    {"flag", "Флажок", nullptr, "Отметить флажком", "flag", false},
    {"unflag", "Снять флажок", nullptr, "Снять флажок", "unflag", false},
    {"archive", "В архив", nullptr, "В архив", "archive", false},
    {"toInbox", "Вернуть", "Во «Входящие»", "Вернуть во «Входящие»", "inbox", false},
    {"trash", "Удалить", nullptr, "Удалить", "trash", true},
    {"spam", "Это спам", nullptr, "Это спам", "spam", true},
    {"notSpam", "Не спам", nullptr, "Не спам", "not-spam", false},
}};

// Exactly one row per enum value: an action added without a row, or a row without an action, stops
// the build here.
static_assert(kLooks.size() == std::size_t(MessageAction::NotSpam) + 1);

} // namespace

const MessageActionLook &lookOf(MessageAction action)
{
    return kLooks[std::size_t(action)];
}

std::optional<MessageAction> messageActionFrom(int value)
{
    // QML can pass any int, so the range is checked before the cast. For example, 0..8 become
    // actions, while -1 or 9 give none.
    if (value < 0 || value >= int(kLooks.size()))
        return std::nullopt;
    return MessageAction(value);
}

QString actionName(MessageAction action)
{
    return QString::fromLatin1(lookOf(action).name);
}

std::optional<MessageAction> actionFromName(const QString &name)
{
    // Linear scan over the nine names. The comparison is exact, so an unknown or differently cased
    // name returns none.
    for (std::size_t i = 0; i < kLooks.size(); ++i) {
        if (name == QLatin1String(kLooks[i].name))
            return MessageAction(i);
    }
    return std::nullopt;
}

} // namespace velmo

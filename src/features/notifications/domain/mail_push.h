#pragma once

#include "quillbase/classify/mail_category.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace velmo {

// The content of one push or desktop notification: what it is about and what a tap opens.
struct MailPush {
    std::optional<QString> type; // "mail", "browser" or "reauth"
    std::optional<QString> accountId;
    std::optional<QString> mailbox;
    std::optional<qint64> uid;
    std::optional<MailCategory> category;
    std::optional<QString> code;
    std::optional<QString> title;
    std::optional<QString> body;

    bool isNewMail() const { return type == QLatin1String("mail"); }
    bool hasMessage() const { return isNewMail() && accountId && mailbox && uid; }
    bool isBrowser() const { return type == QLatin1String("browser"); }
    bool isReauth() const { return type == QLatin1String("reauth"); }

    using Data = std::vector<std::pair<QString, QString>>;

    // Values of any type are read as text; "uid" must then be a decimal integer and "category" an
    // exact category name, else they stay absent.
    static MailPush fromData(const QVariantMap &data, std::optional<QString> title, std::optional<QString> body);
    // "type", "accountId", "mailbox", "uid", "category", "code", in this order, each only when set.
    Data toData() const;

    // Gives the push-content key, or nothing when there is none.
    using KeySource = std::function<QCoro::Task<std::optional<QByteArray>>()>;
    // A received push: opens "enc" when present. A payload that cannot be opened still gives a push,
    // with fixed texts chosen by its type.
    static QCoro::Task<MailPush> decode(QVariantMap data, std::optional<QString> title, std::optional<QString> body,
                                        KeySource keySource);

    friend bool operator==(const MailPush &, const MailPush &) = default;
};

} // namespace velmo

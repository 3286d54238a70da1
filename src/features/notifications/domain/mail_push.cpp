/*
 * Converts between push data maps and MailPush. fromData reads optional text fields, keeping a uid
 * only when it parses as base-10 and a category only when tryParseMailCategory accepts it. toData
 * writes the set fields back as text pairs. decode handles sealed payloads: when "enc" is a string
 * it asks the key source, opens the payload with PushCipher and merges the opened entries into the
 * data. When the key or the payload fails, it falls back to fixed texts chosen by the push type.
 */
#include "features/notifications/domain/mail_push.h"

#include "quillbase/relay/push_cipher.h"

namespace velmo {

namespace {

std::optional<QString> textOf(const QVariantMap &data, const QString &key)
{
    const auto it = data.constFind(key);
    // A missing, invalid or null value counts as absent, while an empty string stays present.
    if (it == data.constEnd() || !it->isValid() || it->isNull())
        return std::nullopt;
    // Numbers and other values travel as their text.
    return it->toString();
}

} // namespace

MailPush MailPush::fromData(const QVariantMap &data, std::optional<QString> title, std::optional<QString> body)
{
    MailPush p;
    p.type = textOf(data, QStringLiteral("type"));
    p.accountId = textOf(data, QStringLiteral("accountId"));
    p.mailbox = textOf(data, QStringLiteral("mailbox"));
    if (const auto uid = textOf(data, QStringLiteral("uid"))) {
        bool ok = false;
        // A uid with non-digits, such as "12a", fails to parse and leaves uid unset rather than 0.
        const qint64 value = uid->toLongLong(&ok, 10);
        if (ok)
            p.uid = value;
    }
    if (const auto category = textOf(data, QStringLiteral("category")))
        p.category = tryParseMailCategory(*category);
    p.code = textOf(data, QStringLiteral("code"));
    p.title = std::move(title);
    p.body = std::move(body);
    return p;
}

MailPush::Data MailPush::toData() const
{
    Data d;
    // Unset optionals are skipped, so the output holds only the set fields, always in this fixed
    // key order.
    auto put = [&](const char *key, const std::optional<QString> &value) {
        if (value)
            d.emplace_back(QString::fromLatin1(key), *value);
    };
    put("type", type);
    put("accountId", accountId);
    put("mailbox", mailbox);
    if (uid)
        d.emplace_back(QStringLiteral("uid"), QString::number(*uid));
    if (category)
        d.emplace_back(QStringLiteral("category"), wireName(*category));
    put("code", code);
    return d;
}

QCoro::Task<MailPush> MailPush::decode(QVariantMap data, std::optional<QString> title, std::optional<QString> body,
                                       KeySource keySource)
{
    const QVariant enc = data.value(QStringLiteral("enc"));
    // Without a string "enc" the data is plain and is read as is, with the push's own title and
    // body.
    if (enc.typeId() != QMetaType::QString)
        co_return fromData(data, std::move(title), std::move(body));

    std::optional<PushCipher::Entries> opened;
    // Without a key, opened stays empty and the fixed texts below are used.
    if (const std::optional<QByteArray> key = co_await keySource()) {
        try {
            opened = PushCipher(*key).open(enc.toString());
        } catch (const PushCipherException &) {
            // A key that was replaced, or a damaged payload: show the fixed texts below.
        }
    }

    // The fallback reads the type from the unsealed data: "reauth" and "browser" get their own
    // texts, and any other type gets the generic new-mail text. The title and body the push
    // carried are discarded.
    if (!opened) {
        const QString type = data.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("reauth"))
            co_return fromData(data, QStringLiteral("Войдите в ящик снова"), QStringLiteral("Откройте Velmo"));
        if (type == QLatin1String("browser"))
            co_return fromData(data, QStringLiteral("Почта открыта в браузере"), QStringLiteral("Откройте Velmo"));
        co_return fromData(data, QStringLiteral("Velmo"), QStringLiteral("Новое письмо"));
    }

    std::optional<QString> openedTitle;
    std::optional<QString> openedBody;
    // Opened entries overwrite same-named keys in the data, so fromData reads the decrypted
    // fields. The opened "title" and "body" replace the outer ones; when the sealed payload lacks
    // them, the result has no title or body.
    for (const auto &[key, value] : *opened) {
        data.insert(key, value);
        if (key == QLatin1String("title"))
            openedTitle = value;
        else if (key == QLatin1String("body"))
            openedBody = value;
    }
    co_return fromData(data, openedTitle, openedBody);
}

} // namespace velmo

/*
 * Turns a failure into the one sentence a screen shows. describeMailError tests the error's
 * dynamic type against a fixed chain, and the first match decides the text. refusedLogin words a
 * refused login per provider and sign-in method. relayText maps relay error codes, and
 * refusedRecipients lists the refused addresses. The exception_ptr overload rethrows the stored
 * error so that it reaches the same chain.
 */
#include "shared/domain/mail_errors.h"

#include "core/errors/velmo_error.h"
#include "core/storage/storage_errors.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"
#include "quillbase/smtp/smtp_client.h"
#include "shared/domain/file_size.h"

#include <QSet>

namespace velmo {

namespace {

const QString kGeneric = QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
const QString kRelayDown = QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже.");
const QString kDiskFull = QStringLiteral("На диске закончилось место, почта на этом компьютере не сохраняется. "
                                         "Освободите место на диске — письма на сервере целы.");

// A missing provider counts as custom, which leaves the switch and gets the plain login text.
// viaRelay is true only when the method is known and is oauthRelay, because a nullopt compares
// unequal.
QString refusedLogin(std::optional<MailProvider> provider, std::optional<AuthMethod> auth)
{
    const bool viaRelay = auth == AuthMethod::oauthRelay;
    switch (provider.value_or(MailProvider::custom).kind()) {
    case MailProvider::yandex:
        return viaRelay ? QStringLiteral("Яндекс не пустил Velmo в ящик. В Яндекс Почте: Все настройки → Почтовые "
                                         "программы — включите доступ по IMAP и «Способ авторизации по IMAP».")
                        : QStringLiteral("Яндекс не принял пароль. Нужен пароль приложения, а не от почты, а в Яндекс "
                                         "Почте: Все настройки → Почтовые программы — включён доступ по IMAP и «Способ "
                                         "авторизации по IMAP».");
    // Mail.ru signed in through the relay is asked to sign in again. With a password it falls
    // through to the app-password text it shares with iCloud.
    case MailProvider::mailru:
        if (viaRelay)
            return QStringLiteral("Mail.ru не пустил Velmo в ящик. Войдите через Mail.ru заново.");
        [[fallthrough]];
    case MailProvider::icloud:
        return QStringLiteral("Сервер не принял пароль. Нужен пароль для внешнего приложения, а не пароль от почты.");
    case MailProvider::gmail:
        return QStringLiteral("Google не пустил в ящик. Войдите через Google заново.");
    case MailProvider::rambler:
        return QStringLiteral("Рамблер не принял пароль. Проверьте пароль и что в почте Рамблера включён доступ "
                              "почтовых программ: Настройки → «Программы».");
    case MailProvider::custom:
        break;
    }
    return QStringLiteral("Сервер не принял логин или пароль.");
}

// Codes in the set show the relay's own message, and kRelayDown when the relay sent none. A few
// codes have fixed texts, and every other code, unknown ones included, also gets kRelayDown.
QString relayText(const RelayError &error)
{
    // Codes whose message the relay writes for the user.
    static const QSet<QString> relayWorded{
        QStringLiteral("mail_unavailable"),        QStringLiteral("mail_error"),
        QStringLiteral("too_many_login_failures"), QStringLiteral("too_many_accounts"),
        QStringLiteral("forbidden_host"),          QStringLiteral("pairing_not_found"),
        QStringLiteral("pairing_not_allowed"),     QStringLiteral("rate_limited"),
    };
    const QString &code = error.code();
    if (relayWorded.contains(code))
        return error.relayMessage() ? *error.relayMessage() : kRelayDown;
    if (code == QLatin1String("account_not_found"))
        return QStringLiteral("Ящик больше не подключён к веб-версии. Подключите его заново.");
    if (code == QLatin1String("provider_disabled"))
        return QStringLiteral("Вход через этот сервис сейчас выключен на сервере Velmo.");
    if (code == QLatin1String("oauth_unavailable"))
        return QStringLiteral("Сервис входа временно недоступен. Попробуйте чуть позже.");
    return kRelayDown;
}

// Example: refusals for a@x and b@y with server text "550 no" give the plural form, "a@x, b@y",
// then ": 550 no". The singular form is used only for exactly one address.
QString refusedRecipients(const RecipientsRefusedError &error)
{
    QStringList addresses;
    for (const RecipientsRefusedError::Refusal &r : error.refusals())
        addresses << r.address;
    QString text = (addresses.size() == 1 ? QStringLiteral("Сервер отправки не принял адрес ")
                                          : QStringLiteral("Сервер отправки не принял адреса "))
        + addresses.join(QStringLiteral(", "));
    if (!error.serverText().isEmpty())
        text += QStringLiteral(": ") + error.serverText();
    return text;
}

} // namespace

// Order matters: if one tested type derives from another, the check that comes first wins, so
// moving a check changes what users read.
QString describeMailError(const std::exception &error, std::optional<MailProvider> provider,
                          std::optional<AuthMethod> auth)
{
    // A refused login is tested first, so the per-provider advice takes precedence over any other
    // text.
    if (dynamic_cast<const MailAuthException *>(&error))
        return refusedLogin(provider, auth);
    // Out of files and sockets is no network problem, whichever way it surfaced.
    if (const auto *exhausted = dynamic_cast<const ResourceExhaustedError *>(&error))
        return exhausted->message();
    if (dynamic_cast<const TimeoutError *>(&error))
        return QStringLiteral("Сервер не ответил вовремя. Проверьте интернет.");
    if (dynamic_cast<const TlsError *>(&error))
        return QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    // A failed name lookup is known by its type: the system's error codes for it differ by platform.
    if (dynamic_cast<const HostNotFoundError *>(&error))
        return QStringLiteral("Сервер не найден. Проверьте адрес сервера.");
    // A server that refuses or closes the connection was reached: the internet is not to blame.
    if (const auto *refused = dynamic_cast<const ServerRefusedError *>(&error))
        return refused->message();
    if (const auto *closed = dynamic_cast<const ServerClosedError *>(&error))
        return closed->message();
    // Every other socket failure, a connection lost while waiting included (derive such errors
    // from ConnectionLostError to get this text).
    if (dynamic_cast<const SocketError *>(&error))
        return QStringLiteral("Нет связи с почтовым сервером. Проверьте интернет.");
    if (const auto *relay = dynamic_cast<const RelayError *>(&error))
        return relayText(*relay);
    if (dynamic_cast<const HttpTransportError *>(&error))
        return kRelayDown;
    // Both sizes go through formatFileSize, so a size that is missing, zero or negative fills its
    // slot with an empty string.
    if (const auto *large = dynamic_cast<const MessageTooLargeError *>(&error)) {
        return QStringLiteral("Письмо весит %1, а сервер отправки принимает не больше %2. Уберите часть вложений "
                              "или отправьте большие файлы ссылкой.")
            .arg(formatFileSize(large->size()), formatFileSize(large->limit()));
    }
    if (const auto *recipients = dynamic_cast<const RecipientsRefusedError *>(&error))
        return refusedRecipients(*recipients);
    // An empty server text falls back to the generic sentence. Otherwise the prefix names the mail
    // server for IMAP and the sending server for any other protocol.
    if (const auto *server = dynamic_cast<const ServerResponseError *>(&error)) {
        if (server->serverText().isEmpty())
            return kGeneric;
        return (server->protocol() == ServerProtocol::Imap ? QStringLiteral("Почтовый сервер ответил ошибкой: ")
                                                           : QStringLiteral("Сервер отправки ответил ошибкой: "))
            + server->serverText();
    }
    if (dynamic_cast<const RelayUnauthorized *>(&error))
        return kGeneric;
    // A database error counts as a full disk only when it reports so. Other database errors go on
    // to the checks below.
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error); database && database->diskFull())
        return kDiskFull;
    if (dynamic_cast<const DiskFullError *>(&error))
        return kDiskFull;
    // The system's own errors carry a sentence written for the user ("Ящик удалён", "Письмо не
    // найдено на сервере"…).
    if (const auto *own = dynamic_cast<const VelmoError *>(&error)) {
        // A VelmoError with an empty message gets the generic sentence, not a blank one.
        if (!own->message().isEmpty())
            return own->message();
    }
    return kGeneric;
}

// A null pointer and any thrown value that is not a std::exception get the generic sentence.
// Rethrowing is what exposes the dynamic type to the chain above.
QString describeMailError(const std::exception_ptr &error, std::optional<MailProvider> provider,
                          std::optional<AuthMethod> auth)
{
    if (!error)
        return kGeneric;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeMailError(e, provider, auth);
    } catch (...) {
        return kGeneric;
    }
}

} // namespace velmo

/*
 * Checks the user-facing texts produced by describeMailError, the mail date formatters and
 * formatFileSize. Error rows hold factories rather than exceptions, so each comparison gets a
 * fresh exception_ptr. Several factories cause the failure for real: a refused loopback socket, a
 * TLS handshake against a self-signed certificate, an HTTP request to a closed port, and the async
 * kit's time-out on a fake clock. Date rows pass the zone explicitly, including days with clock
 * changes. The overloads without a zone depend on main() setting TZ before the application object
 * exists.
 */
#include "core/async/async.h"
#include "core/errors/velmo_error.h"
#include "core/storage/storage_errors.h"
#include "loopback.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "quillbase/relay/relay_error.h"
#include "quillbase/remote/state_error.h"
#include "quillbase/smtp/smtp_client.h"
#include "shared/domain/file_size.h"
#include "shared/domain/mail_errors.h"
#include "shared/domain/relative_date.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace velmo;
using velmo::test::closedPort;

namespace {

using MakeError = std::function<std::exception_ptr()>;

// Copies the arguments into the returned function, so every call builds a new E from the same
// values and wraps it in an exception_ptr.
template<typename E, typename... Args>
MakeError make(Args... args)
{
    return [=] { return std::make_exception_ptr(E(args...)); };
}

// The socket layer's failures as the mail clients turn them into the system's types.
std::exception_ptr fromSocket(QAbstractSocket::SocketError error, const QString &text)
{
    // Qt's socket codes map to the system's error types. The three TLS codes collapse into
    // TlsError, and any code not listed becomes SocketError, which errors_data expects to read as
    // the check-the-internet text.
    switch (error) {
    case QAbstractSocket::HostNotFoundError:
        return std::make_exception_ptr(HostNotFoundError(text));
    case QAbstractSocket::ConnectionRefusedError:
        return std::make_exception_ptr(ServerRefusedError(text));
    case QAbstractSocket::RemoteHostClosedError:
        return std::make_exception_ptr(ServerClosedError(text));
    case QAbstractSocket::SocketTimeoutError:
        return std::make_exception_ptr(TimeoutError(text));
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return std::make_exception_ptr(TlsError(text));
    default:
        return std::make_exception_ptr(SocketError(text));
    }
}

// A refused connection on loopback, through a real socket.
std::exception_ptr refusedSocket()
{
    // Connects to a closed loopback port and keeps the error Qt reports. Anything other than a
    // refusal within 10 seconds aborts the whole run with qFatal, since the row would otherwise
    // check the wrong kind of error.
    QTcpSocket socket;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError e) { error = e; });
    socket.connectToHost(QHostAddress::LocalHost, closedPort());
    if (!QTest::qWaitFor([&] { return error != QAbstractSocket::UnknownSocketError; }, 10000))
        qFatal("no socket error");
    if (error != QAbstractSocket::ConnectionRefusedError)
        qFatal("unexpected socket error %d", int(error));
    return fromSocket(error, socket.errorString());
}

// A TLS server whose certificate no trusted authority signed.
std::exception_ptr untrustedTls()
{
    // Creates a throwaway self-signed EC key and certificate for "localhost" in a temporary
    // directory using the openssl command. It needs openssl on the PATH, and a missing tool or a
    // non-zero exit stops the run.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")),
                   QStringLiteral("-out"), dir.filePath(QStringLiteral("cert.pem"))});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        qFatal("openssl failed: %s", openssl.readAllStandardError().constData());
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    keyFile.open(QIODevice::ReadOnly);
    // Read as an EC key to match the "-newkey ec" request.
    const QSslKey key(&keyFile, QSsl::Ec);
    const auto certs = QSslCertificate::fromPath(dir.filePath(QStringLiteral("cert.pem")));

    QSslServer server;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(certs.value(0));
    config.setPrivateKey(key);
    server.setSslConfiguration(config);
    if (!server.listen(QHostAddress::LocalHost))
        qFatal("no TLS server");

    QSslSocket socket;
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // Keeps only the first error. The handshake failure is what must be mapped, and a later error
    // on the same socket would otherwise overwrite it.
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError e) {
        if (error == QAbstractSocket::UnknownSocketError)
            error = e;
    });
    // Connects by the name in the certificate's subject, so the name matches and only the missing
    // trusted signer fails the handshake.
    socket.connectToHostEncrypted(QStringLiteral("localhost"), server.serverPort());
    if (!QTest::qWaitFor([&] { return error != QAbstractSocket::UnknownSocketError; }, 10000))
        qFatal("no TLS error");
    return fromSocket(error, socket.errorString());
}

// A relay request that gets no answer at all.
std::exception_ptr refusedHttp()
{
    QNetworkAccessManager manager;
    // The reply is owned here and deleted on return. Only a refused connection counts; anything
    // else stops the run.
    std::unique_ptr<QNetworkReply> reply(
        manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/pairings").arg(closedPort())))));
    if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 10000))
        qFatal("no HTTP answer");
    if (reply->error() != QNetworkReply::ConnectionRefusedError)
        qFatal("unexpected HTTP error %d", int(reply->error()));
    return std::make_exception_ptr(HttpTransportError(reply->errorString()));
}

// The async kit's own time-out, bounding work that never ends.
std::exception_ptr timedOut()
{
    // Awaits a Completion that nothing sets, wrapped in withTimeout with a 60000 ms limit on a
    // FakeClock; the callback given to withTimeout sets that completion. The wrapper coroutine
    // stores whatever the awaited task throws in `caught`. `caught` is checked right after
    // advance(), so the time-out must be delivered during the advance. An empty `caught` stops the
    // run.
    FakeClock clock;
    Completion<> never;
    auto forever = [](Completion<> c) -> QCoro::Task<> { co_await c; };
    std::exception_ptr caught;
    [](QCoro::Task<> t, std::exception_ptr *out) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            *out = std::current_exception();
        }
    }(withTimeout(clock, 60'000, forever(never), [never]() mutable { never.setValue(); }), &caught);
    clock.advance(60'000);
    if (caught)
        return caught;
    qFatal("no time-out");
}

// An error kind defined only in this test. Its row expects the user text passed to VelmoError to
// be shown exactly, with the second argument not shown.
class LaterOwnError : public VelmoError {
public:
    LaterOwnError() : VelmoError(QStringLiteral("Папка переименована на сервере"), QStringLiteral("detail")) {}
};

// The fallback for anything without a text of its own, such as a foreign exception, an empty
// server reply or a null exception_ptr.
const QString kGeneric = QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
const QString kRelayDown = QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже.");
// Expected only for a lost connection and for other socket errors.
const QString kNoLink = QStringLiteral("Нет связи с почтовым сервером. Проверьте интернет.");
const QString kRefused =
    QStringLiteral("Нет связи с почтовым сервером: он не принимает подключения. Попробуйте позже.");
const QString kClosed = QStringLiteral("Нет связи с почтовым сервером: он закрыл соединение. Попробуйте позже.");

// Turns an ISO date with an offset into epoch milliseconds. A text Qt cannot parse stops the run,
// so a typo in the table cannot become a wrong instant.
qint64 at(const char *iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    if (!t.isValid())
        qFatal("bad test date %s", iso);
    return t.toMSecsSinceEpoch();
}

} // namespace

// QTest columns can only hold types registered with the meta-type system.
Q_DECLARE_METATYPE(MakeError)
Q_DECLARE_METATYPE(std::optional<velmo::MailProvider>)
Q_DECLARE_METATYPE(std::optional<velmo::AuthMethod>)

class TestFormatting : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void refusedLogin_data();
    void refusedLogin();
    void errors_data();
    void errors();
    void errorPointerForms();
    void dates_data();
    void dates();
    void fullDate();
    void systemZoneOverloads();
    void fileSizes_data();
    void fileSizes();
};

// Pairs of provider and auth method, each with the expected text. Rows with no auth method get
// their provider's password text. icloud gives the app-password text even with the relay, and
// gmail gives its sign-in text even with a password. custom, or no provider at all, gets the
// general text whatever the method.
void TestFormatting::refusedLogin_data()
{
    using P = std::optional<MailProvider>;
    using A = std::optional<AuthMethod>;
    QTest::addColumn<P>("provider");
    QTest::addColumn<A>("auth");
    QTest::addColumn<QString>("text");
    const QString yandexRelay =
        QStringLiteral("Яндекс не пустил Velmo в ящик. В Яндекс Почте: Все настройки → Почтовые "
                       "программы — включите доступ по IMAP и «Способ авторизации по IMAP».");
    const QString yandexPassword =
        QStringLiteral("Яндекс не принял пароль. Нужен пароль приложения, а не от почты, а в "
                       "Яндекс Почте: Все настройки → Почтовые программы — включён доступ по "
                       "IMAP и «Способ авторизации по IMAP».");
    const QString appPassword =
        QStringLiteral("Сервер не принял пароль. Нужен пароль для внешнего приложения, а не пароль от почты.");
    QTest::newRow("yandex relay") << P(MailProvider::yandex) << A(AuthMethod::oauthRelay) << yandexRelay;
    QTest::newRow("yandex password") << P(MailProvider::yandex) << A(AuthMethod::password) << yandexPassword;
    QTest::newRow("yandex no auth") << P(MailProvider::yandex) << A() << yandexPassword;
    QTest::newRow("mailru relay") << P(MailProvider::mailru) << A(AuthMethod::oauthRelay)
                                  << QStringLiteral("Mail.ru не пустил Velmo в ящик. Войдите через Mail.ru заново.");
    QTest::newRow("mailru password") << P(MailProvider::mailru) << A(AuthMethod::password) << appPassword;
    QTest::newRow("mailru no auth") << P(MailProvider::mailru) << A() << appPassword;
    QTest::newRow("icloud") << P(MailProvider::icloud) << A(AuthMethod::password) << appPassword;
    QTest::newRow("icloud relay") << P(MailProvider::icloud) << A(AuthMethod::oauthRelay) << appPassword;
    QTest::newRow("gmail google") << P(MailProvider::gmail) << A(AuthMethod::oauthGoogle)
                                  << QStringLiteral("Google не пустил в ящик. Войдите через Google заново.");
    QTest::newRow("gmail password") << P(MailProvider::gmail) << A(AuthMethod::password)
                                    << QStringLiteral("Google не пустил в ящик. Войдите через Google заново.");
    QTest::newRow("rambler") << P(MailProvider::rambler) << A()
                             << QStringLiteral("Рамблер не принял пароль. Проверьте пароль и что в почте Рамблера "
                                               "включён доступ почтовых программ: Настройки → «Программы».");
    QTest::newRow("custom") << P(MailProvider::custom) << A(AuthMethod::password)
                            << QStringLiteral("Сервер не принял логин или пароль.");
    QTest::newRow("no provider") << P() << A() << QStringLiteral("Сервер не принял логин или пароль.");
    QTest::newRow("no provider, relay") << P() << A(AuthMethod::oauthRelay)
                                        << QStringLiteral("Сервер не принял логин или пароль.");
}

void TestFormatting::refusedLogin()
{
    QFETCH(std::optional<MailProvider>, provider);
    QFETCH(std::optional<AuthMethod>, auth);
    QFETCH(QString, text);
    // The server's own words are never shown.
    const MailAuthException refused(QStringLiteral("[AUTHENTICATIONFAILED] Invalid credentials (Failure)"));
    QCOMPARE(describeMailError(refused, provider, auth), text);
}

// Each row pairs an error factory with the text the user sees. Rows built by timedOut,
// untrustedTls, refusedSocket and refusedHttp check the mapping against what those layers actually
// throw, not only against hand-made exceptions.
void TestFormatting::errors_data()
{
    QTest::addColumn<MakeError>("error");
    QTest::addColumn<QString>("text");

    QTest::newRow("time-out of the kit") << MakeError(timedOut)
                                         << QStringLiteral("Сервер не ответил вовремя. Проверьте интернет.");
    // The TimeoutError's own words are ignored: both kinds of time-out read the same.
    QTest::newRow("time-out with relay words") << make<TimeoutError>(QStringLiteral("Ящик не ответил"))
                                               << QStringLiteral("Сервер не ответил вовремя. Проверьте интернет.");
    QTest::newRow("unknown CA on loopback")
        << MakeError(untrustedTls) << QStringLiteral("Не удалось установить защищённое соединение с сервером.");
    QTest::newRow("host not found") << make<HostNotFoundError>(QStringLiteral("Host imap.nowhere not found"))
                                    << QStringLiteral("Сервер не найден. Проверьте адрес сервера.");
    // Only a network that is down asks to check the internet: a server that refuses or closes the
    // connection was reached.
    QTest::newRow("closed port on loopback") << MakeError(refusedSocket) << kRefused;
    QTest::newRow("closed by the server") << make<ServerClosedError>(QStringLiteral("BYE")) << kClosed;
    QTest::newRow("connection lost") << make<ConnectionLostError>(QStringLiteral("aborted")) << kNoLink;
    QTest::newRow("other socket error") << make<SocketError>(QStringLiteral("network unreachable")) << kNoLink;

    // Builds a factory for a RelayError from a code, an optional HTTP status and an optional
    // message.
    auto relay = [](const char *code, std::optional<int> status, std::optional<QString> message) -> MakeError {
        return [=] { return std::make_exception_ptr(RelayError(QString::fromLatin1(code), status, message)); };
    };
    // For these eight codes, the relay's message is shown word for word when present, and the
    // relay-down text when absent. Each code gives two rows.
    for (const char *code : {"mail_unavailable", "mail_error", "too_many_login_failures", "too_many_accounts",
                             "forbidden_host", "pairing_not_found", "pairing_not_allowed", "rate_limited"}) {
        QTest::addRow("relay %s with message", code)
            << relay(code, 400, QStringLiteral("Слов нет: %1").arg(code)) << QStringLiteral("Слов нет: %1").arg(code);
        QTest::addRow("relay %s without message", code) << relay(code, 400, std::nullopt) << kRelayDown;
    }
    // These codes have fixed texts, and their rows show the message being ignored whether or not
    // it is present.
    QTest::newRow("relay account_not_found")
        << relay("account_not_found", 404, QStringLiteral("gone"))
        << QStringLiteral("Ящик больше не подключён к веб-версии. Подключите его заново.");
    QTest::newRow("relay provider_disabled")
        << relay("provider_disabled", 403, std::nullopt)
        << QStringLiteral("Вход через этот сервис сейчас выключен на сервере Velmo.");
    QTest::newRow("relay oauth_unavailable")
        << relay("oauth_unavailable", 503, QStringLiteral("x"))
        << QStringLiteral("Сервис входа временно недоступен. Попробуйте чуть позже.");
    // An unknown code, and a known one written in capitals, get the relay-down text even with a
    // message, so codes must match exactly.
    QTest::newRow("relay unknown code with message")
        << relay("teapot", 418, QStringLiteral("I'm a teapot")) << kRelayDown;
    QTest::newRow("relay without status") << relay("mail_timeout", std::nullopt, std::nullopt) << kRelayDown;
    QTest::newRow("relay code case matters") << relay("RATE_LIMITED", 429, QStringLiteral("m")) << kRelayDown;
    QTest::newRow("relay rejected the secret") << make<RelayUnauthorized>() << kGeneric;
    QTest::newRow("relay unreachable on loopback") << MakeError(refusedHttp) << kRelayDown;

    // Server replies keep their text after a fixed prefix, which differs for IMAP and SMTP. A
    // reply with no text falls back to kGeneric.
    QTest::newRow("imap NO") << make<ServerResponseError>(ServerProtocol::Imap, QByteArray("NO"),
                                                          QStringLiteral("[OVERQUOTA] Mailbox is full"))
                             << QStringLiteral("Почтовый сервер ответил ошибкой: [OVERQUOTA] Mailbox is full");
    QTest::newRow("imap BAD") << make<ServerResponseError>(ServerProtocol::Imap, QByteArray("BAD"),
                                                           QStringLiteral("Unknown command"))
                              << QStringLiteral("Почтовый сервер ответил ошибкой: Unknown command");
    QTest::newRow("imap NO without text")
        << make<ServerResponseError>(ServerProtocol::Imap, QByteArray("NO"), QString()) << kGeneric;
    QTest::newRow("smtp 550") << make<ServerResponseError>(ServerProtocol::Smtp, QByteArray("550"),
                                                           QStringLiteral("5.1.1 User unknown"))
                              << QStringLiteral("Сервер отправки ответил ошибкой: 5.1.1 User unknown");
    QTest::newRow("smtp without text") << make<ServerResponseError>(ServerProtocol::Smtp, QByteArray("451"), QString())
                                       << kGeneric;
    // What to change: the refused addresses by name, the sizes.
    using Refusal = RecipientsRefusedError::Refusal;
    QTest::newRow("one refused recipient")
        << make<RecipientsRefusedError>(
               QList<Refusal>{{QStringLiteral("nobody@velmo.test"), 550, QStringLiteral("5.1.1 No such user here")}})
        << QStringLiteral("Сервер отправки не принял адрес nobody@velmo.test: 5.1.1 No such user here");
    // Every refused address is listed, but only the first refusal's server text is shown.
    QTest::newRow("two refused recipients")
        << make<RecipientsRefusedError>(QList<Refusal>{{QStringLiteral("a@x.ru"), 550, QStringLiteral("5.1.1 Unknown")},
                                                       {QStringLiteral("b@y.ru"), 451, QStringLiteral("4.7.1 Later")}})
        << QStringLiteral("Сервер отправки не принял адреса a@x.ru, b@y.ru: 5.1.1 Unknown");
    // Worked through: 40 × 1048576 + 300000 = 42243040 bytes, about 40.3 MB, shown as "40 МБ". The
    // limit 33554432 is exactly 32 × 1048576 and is shown as "32 МБ".
    QTest::newRow("message above SIZE")
        << make<MessageTooLargeError>(qint64(40) * 1024 * 1024 + 300'000, qint64(33554432))
        << QStringLiteral("Письмо весит 40 МБ, а сервер отправки принимает не больше 32 МБ. Уберите часть вложений "
                          "или отправьте большие файлы ссылкой.");

    // The system's own errors with ready texts show them.
    for (const char *text : {"Письмо не найдено на сервере", "Вложение не найдено на сервере", "Ящик удалён",
                             "Соединение закрыто", "У ящика нет папки «Входящие»"}) {
        QTest::addRow("state error: %s", text) << make<StateError>(QString::fromUtf8(text)) << QString::fromUtf8(text);
    }
    QTest::newRow("a later error kind") << make<LaterOwnError>() << QStringLiteral("Папка переименована на сервере");
    // A full disk says so, whether SQLite or a file write found it; other storage failures do not.
    const QString diskFull = QStringLiteral("На диске закончилось место, почта на этом компьютере не сохраняется. "
                                            "Освободите место на диске — письма на сервере целы.");
    QTest::newRow("SQLITE_FULL") << make<DatabaseError>(13, QStringLiteral("database or disk is full")) << diskFull;
    // The extended code 13 | (1 << 8) = 269 keeps 13 in its low byte, and it must read as a full
    // disk too, even with an empty message.
    QTest::newRow("SQLITE_FULL, extended code") << make<DatabaseError>(13 | (1 << 8), QString()) << diskFull;
    QTest::newRow("file write, ENOSPC") << make<DiskFullError>(QStringLiteral("cannot write x.part")) << diskFull;
    // A different database code, whose message mentions the disk, must not read as a full disk.
    QTest::newRow("other database error")
        << make<DatabaseError>(11, QStringLiteral("database disk image is malformed"))
        << QStringLiteral("Не удалось прочитать или сохранить почту на этом компьютере.");
    // The expected text is whatever a FormatError built with no detail reports, so the detail
    // given here must not change it.
    QTest::newRow("format error") << make<FormatError>(QStringLiteral("field \"uid\"")) << FormatError({}).message();
    QTest::newRow("foreign error") << make<std::runtime_error>("boom") << kGeneric;
    // Exceptions from outside the system's own types, down to std::bad_alloc, get kGeneric.
    QTest::newRow("bad_alloc") << MakeError([] { return std::make_exception_ptr(std::bad_alloc()); }) << kGeneric;
}

// The factory is called once per comparison, so the two checks see separate exceptions.
void TestFormatting::errors()
{
    QFETCH(MakeError, error);
    QFETCH(QString, text);
    // The provider only matters for refused logins.
    QCOMPARE(describeMailError(error()), text);
    QCOMPARE(describeMailError(error(), MailProvider::yandex, AuthMethod::oauthRelay), text);
}

// The exception_ptr overload: a null pointer and one holding an int both give the generic text. A
// pointer taken inside a catch block still reaches the per-provider refused-login texts.
void TestFormatting::errorPointerForms()
{
    QCOMPARE(describeMailError(std::exception_ptr()), kGeneric);
    QCOMPARE(describeMailError(std::make_exception_ptr(42)), kGeneric);
    try {
        throw MailAuthException(QStringLiteral("no"));
    } catch (...) {
        QCOMPARE(describeMailError(std::current_exception(), MailProvider::gmail),
                 QStringLiteral("Google не пустил в ящик. Войдите через Google заново."));
    }
}

// Columns are a zone id, `now` and the mail's `date` in epoch milliseconds, the list's short text
// and the day header. The rows count calendar days in the given zone. The same day, or any later
// time, gives the clock time and "Сегодня"; the previous day gives "вчера"; two to six days back
// give the weekday; older dates in the same year give day and month; an earlier year gives the
// numeric date, or the full date with the year.
void TestFormatting::dates_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<qint64>("date");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("header");

    // Friday, 15 May 2026, noon in Moscow (UTC+3, no clock changes).
    const QByteArray msk = "Europe/Moscow";
    const qint64 now = at("2026-05-15T12:00:00+03:00");
    QTest::newRow("this morning") << msk << now << at("2026-05-15T09:05:00+03:00") << "09:05"
                                  << "Сегодня";
    QTest::newRow("just after midnight") << msk << now << at("2026-05-15T00:00:00+03:00") << "00:00"
                                         << "Сегодня";
    QTest::newRow("later today") << msk << now << at("2026-05-15T23:59:00+03:00") << "23:59"
                                 << "Сегодня";
    QTest::newRow("tomorrow (future)") << msk << now << at("2026-05-16T10:00:00+03:00") << "10:00"
                                       << "Сегодня";
    QTest::newRow("yesterday 23:59") << msk << now << at("2026-05-14T23:59:00+03:00") << "вчера"
                                     << "Вчера";
    QTest::newRow("yesterday 00:00") << msk << now << at("2026-05-14T00:00:00+03:00") << "вчера"
                                     << "Вчера";
    QTest::newRow("Wednesday") << msk << now << at("2026-05-13T18:00:00+03:00") << "ср"
                               << "Среда";
    QTest::newRow("Monday") << msk << now << at("2026-05-11T08:00:00+03:00") << "пн"
                            << "Понедельник";
    QTest::newRow("Saturday, 6 days") << msk << now << at("2026-05-09T23:59:00+03:00") << "сб"
                                      << "Суббота";
    QTest::newRow("Sunday") << msk << now << at("2026-05-10T12:00:00+03:00") << "вс"
                            << "Воскресенье";
    QTest::newRow("7 days") << msk << now << at("2026-05-08T12:00:00+03:00") << "8 мая"
                            << "8 мая";
    QTest::newRow("8 days") << msk << now << at("2026-05-07T12:00:00+03:00") << "7 мая"
                            << "7 мая";
    QTest::newRow("January") << msk << now << at("2026-01-02T12:00:00+03:00") << "2 янв."
                             << "2 января";
    QTest::newRow("February") << msk << now << at("2026-02-20T12:00:00+03:00") << "20 февр."
                              << "20 февраля";
    QTest::newRow("March") << msk << now << at("2026-03-08T12:00:00+03:00") << "8 мар."
                           << "8 марта";
    QTest::newRow("last year") << msk << now << at("2025-12-31T23:00:00+03:00") << "31.12.25"
                               << "31 декабря 2025";
    QTest::newRow("long ago") << msk << now << at("2019-09-01T10:00:00+03:00") << "01.09.19"
                              << "1 сентября 2019";
    // Worked: 22:30 UTC plus 3 hours is 01:30 on the next Moscow day, the same day as `now`, so it
    // counts as today. The next row reads the same instant in UTC and gets yesterday.
    QTest::newRow("local day, not UTC day") << msk << now << at("2026-05-14T22:30:00Z") << "01:30"
                                            << "Сегодня";
    QTest::newRow("same instant in UTC") << QByteArray("UTC") << now << at("2026-05-14T22:30:00Z") << "вчера"
                                         << "Вчера";

    // Berlin moves its clocks forward at 02:00 on 29 March 2026: that day has 23 hours.
    const QByteArray ber = "Europe/Berlin";
    const qint64 afterSpring = at("2026-03-29T10:00:00+02:00");
    QTest::newRow("spring: yesterday morning") << ber << afterSpring << at("2026-03-28T10:30:00+01:00") << "вчера"
                                               << "Вчера";
    // This date is 32.5 hours before `now` across the 23-hour day, yet it falls on the previous
    // local date, so it is still yesterday.
    QTest::newRow("spring: yesterday 00:30") << ber << afterSpring << at("2026-03-28T00:30:00+01:00") << "вчера"
                                             << "Вчера";
    QTest::newRow("spring: before the change") << ber << afterSpring << at("2026-03-29T01:30:00+01:00") << "01:30"
                                               << "Сегодня";
    // The two instants are 23 hours 20 minutes apart, less than a day, but two local dates apart,
    // so the weekday is shown rather than yesterday.
    QTest::newRow("spring: 2 days") << ber << at("2026-03-30T00:10:00+02:00") << at("2026-03-28T23:50:00+01:00") << "сб"
                                    << "Суббота";
    QTest::newRow("spring: 7 days") << ber << afterSpring << at("2026-03-22T12:00:00+01:00") << "22 мар."
                                    << "22 марта";
    // And back at 03:00 on 25 October: that day has 25 hours.
    QTest::newRow("autumn: yesterday") << ber << at("2026-10-26T00:30:00+01:00") << at("2026-10-25T00:30:00+02:00")
                                       << "вчера"
                                       << "Вчера";
    // With the 25-hour day, the row above is 25 hours apart and still yesterday. This one is 26
    // hours apart, only one hour more, yet two local dates back, so it gets a weekday.
    QTest::newRow("autumn: 2 days") << ber << at("2026-10-26T00:30:00+01:00") << at("2026-10-24T23:30:00+02:00") << "сб"
                                    << "Суббота";
}

// A zone id missing from the system's time-zone data fails here instead of producing misleading
// text.
void TestFormatting::dates()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, now);
    QFETCH(qint64, date);
    QFETCH(QString, shortText);
    QFETCH(QString, header);
    const QTimeZone tz(zone);
    QVERIFY(tz.isValid());
    QCOMPARE(shortMailDate(date, now, tz), shortText);
    QCOMPARE(dayHeader(date, now, tz), header);
}

// Day, month and year come from local time. 20:59 UTC on the year's last day is 23:59 in Moscow,
// and a minute later the text moves into the next year. The Berlin row is in summer time, two
// hours ahead of UTC.
void TestFormatting::fullDate()
{
    const QTimeZone msk("Europe/Moscow");
    QCOMPARE(fullMailDate(at("2026-05-03T09:05:00+03:00"), msk), QStringLiteral("3 мая 2026, 09:05"));
    QCOMPARE(fullMailDate(at("2025-12-31T20:59:00Z"), msk), QStringLiteral("31 декабря 2025, 23:59"));
    QCOMPARE(fullMailDate(at("2025-12-31T21:00:00Z"), msk), QStringLiteral("1 января 2026, 00:00"));
    QCOMPARE(fullMailDate(at("2026-08-01T12:00:00Z"), QTimeZone("Europe/Berlin")),
             QStringLiteral("1 августа 2026, 14:00"));
}

// The overloads without a zone use the process's zone, which main() sets.
void TestFormatting::systemZoneOverloads()
{
    // main() set TZ to Moscow before Qt read it.
    const qint64 date = at("2026-05-03T09:05:00+03:00");
    QCOMPARE(fullMailDate(date), QStringLiteral("3 мая 2026, 09:05"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(dayHeader(now), QStringLiteral("Сегодня"));
    // 400 days back always falls in an earlier calendar year, so the short form is the 8-character
    // numeric date. The qint64 factor makes the product 64-bit, since 34,560,000,000 ms does not
    // fit an int.
    QCOMPARE(shortMailDate(now - 24 * 3600 * 1000 * qint64(400)).size(), 8); // dd.MM.yy
}

// Worked thresholds: sizes below 1024 bytes are shown as they are. Kilobytes are whole and round
// half up: 1535 / 1024 ≈ 1.499 → 1 and 1536 / 1024 = 1.5 → 2, while 1048575 rounds to "1024 КБ"
// rather than moving to MB. Megabytes under 10 keep one decimal with a comma, so 10485759 gives
// "10,0 МБ"; from 10 MB they are whole, 11010048 / 1048576 = 10.5 → 11. Gigabytes keep one decimal
// and are the largest unit, so 2 TB is "2048,0 ГБ".
void TestFormatting::fileSizes_data()
{
    QTest::addColumn<std::optional<qint64>>("bytes");
    QTest::addColumn<QString>("text");
    using B = std::optional<qint64>;
    // An absent size, zero and a negative size all give an empty text.
    QTest::newRow("none") << B() << "";
    QTest::newRow("0") << B(0) << "";
    QTest::newRow("negative") << B(-5) << "";
    QTest::newRow("1") << B(1) << "1 Б";
    QTest::newRow("1023") << B(1023) << "1023 Б";
    QTest::newRow("1024") << B(1024) << "1 КБ";
    QTest::newRow("1535") << B(1535) << "1 КБ";
    QTest::newRow("1536 half rounds up") << B(1536) << "2 КБ";
    QTest::newRow("1048575") << B(1048575) << "1024 КБ";
    QTest::newRow("1048576") << B(1048576) << "1,0 МБ";
    QTest::newRow("1.5 MB") << B(1572864) << "1,5 МБ";
    QTest::newRow("just under 10 MB") << B(10485759) << "10,0 МБ";
    QTest::newRow("10485760") << B(10485760) << "10 МБ";
    QTest::newRow("10.5 MB") << B(11010048) << "11 МБ";
    QTest::newRow("just under 1 GB") << B(1073741823) << "1024 МБ";
    QTest::newRow("1073741824") << B(1073741824) << "1,0 ГБ";
    QTest::newRow("5.5 GB") << B(5905580032) << "5,5 ГБ";
    QTest::newRow("2 TB") << B(2199023255552) << "2048,0 ГБ";
}

void TestFormatting::fileSizes()
{
    QFETCH(std::optional<qint64>, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatFileSize(bytes), text);
}

// A hand-written main instead of QTEST_MAIN, because TZ must be in the environment before
// QCoreApplication exists for Qt to take Moscow as the system zone.
int main(int argc, char **argv)
{
    qputenv("TZ", "Europe/Moscow");
    QCoreApplication app(argc, argv);
    TestFormatting test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_formatting.moc"

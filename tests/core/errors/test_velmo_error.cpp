// The kit's error types and their Russian texts.

#include "core/errors/velmo_error.h"

#include <QTest>

using namespace velmo;

class TestVelmoError : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void errorTypes();
};

void TestVelmoError::errorTypes()
{
    // The catch clause names SocketError, so a HostNotFoundError is one. message() gives the user
    // text, while what() keeps the host name.
    try {
        throw HostNotFoundError(QStringLiteral("imap.nowhere.invalid"));
    } catch (const SocketError &e) {
        QCOMPARE(e.message(), QStringLiteral("Сервер не найден. Проверьте адрес сервера."));
        QVERIFY(QByteArray(e.what()).contains("imap.nowhere.invalid"));
    }
    // The server's own text follows the fixed prefix as it came.
    const ServerResponseError no(ServerProtocol::Imap, "NO", QStringLiteral("Mailbox is full"));
    QCOMPARE(no.message(), QStringLiteral("Почтовый сервер ответил ошибкой: Mailbox is full"));
    // An empty server text does not leave a bare prefix: message() falls back to the general
    // try-again text.
    const ServerResponseError bare(ServerProtocol::Imap, "NO", {});
    QCOMPARE(bare.message(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."));
}

QTEST_GUILESS_MAIN(TestVelmoError)
#include "test_velmo_error.moc"

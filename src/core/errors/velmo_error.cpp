/*
 * Builds the error hierarchy's messages: each subclass supplies its fixed user-facing sentence and
 * passes the caller's technical detail through unchanged. Two constructors are protected and take
 * a sentence, so subclasses stay SocketErrors or ConnectionLostErrors while using their own text.
 * outOfFileDescriptors tests for descriptor exhaustion by opening a file. serverMessage builds the
 * sentence for a mail server's error reply.
 */
#include "core/errors/velmo_error.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velmo {

VelmoError::VelmoError(QString message, QString detail) : _message(std::move(message)), _detail(std::move(detail))
{
    // what() returns a pointer into _utf8, so the text is built once here and lives as long as the
    // error. Message "M" with detail "d" gives "M (d)"; an empty detail gives "M" alone.
    _utf8 = (_detail.isEmpty() ? _message : _message + QStringLiteral(" (") + _detail + QStringLiteral(")")).toUtf8();
}

FormatError::FormatError(QString detail)
    : VelmoError(QStringLiteral("Данные повреждены или имеют неверный формат."), std::move(detail))
{
}

SocketError::SocketError(QString detail)
    : TransportError(QStringLiteral("Нет связи с почтовым сервером. Проверьте интернет."), std::move(detail))
{
}

SocketError::SocketError(QString message, QString detail) : TransportError(std::move(message), std::move(detail))
{
}

HostNotFoundError::HostNotFoundError(QString detail)
    : SocketError(QStringLiteral("Сервер не найден. Проверьте адрес сервера."), std::move(detail))
{
}

ServerRefusedError::ServerRefusedError(QString detail)
    : SocketError(QStringLiteral("Нет связи с почтовым сервером: он не принимает подключения. Попробуйте позже."),
                  std::move(detail))
{
}

ConnectionLostError::ConnectionLostError(QString detail)
    : SocketError(QStringLiteral("Соединение закрыто"), std::move(detail))
{
}

ResourceExhaustedError::ResourceExhaustedError(QString detail)
    : TransportError(QStringLiteral("Компьютеру не хватает ресурсов: открыто слишком много файлов и соединений. "
                                    "Закройте лишние программы или перезапустите Velmo."),
                     std::move(detail))
{
}

// Opens a descriptor and closes it again at once. Only EMFILE (the process limit) or ENFILE (the
// system limit) counts as exhaustion; any other open failure returns false. On Windows the answer
// is always false.
bool outOfFileDescriptors()
{
#ifdef Q_OS_WIN
    return false;
#else
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // errno is read straight after the failed open, before another call can change it.
    return errno == EMFILE || errno == ENFILE;
#endif
}

ConnectionLostError::ConnectionLostError(QString message, QString detail)
    : SocketError(std::move(message), std::move(detail))
{
}

ServerClosedError::ServerClosedError(QString detail)
    : ConnectionLostError(QStringLiteral("Нет связи с почтовым сервером: он закрыл соединение. Попробуйте позже."),
                          std::move(detail))
{
}

TlsError::TlsError(QString detail)
    : TransportError(QStringLiteral("Не удалось установить защищённое соединение с сервером."), std::move(detail))
{
}

TimeoutError::TimeoutError(QString detail)
    : TransportError(QStringLiteral("Сервер не ответил вовремя. Проверьте интернет."), std::move(detail))
{
}

HttpTransportError::HttpTransportError(QString detail)
    : TransportError(QStringLiteral("Сервер Velmo не ответил. Попробуйте ещё раз чуть позже."), std::move(detail))
{
}

static QString serverMessage(ServerProtocol protocol, const QString &text)
{
    // An empty server text gives the generic retry sentence rather than a prefix followed by
    // nothing.
    if (text.isEmpty())
        return QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
    return (protocol == ServerProtocol::Imap ? QStringLiteral("Почтовый сервер ответил ошибкой: ")
                                             : QStringLiteral("Сервер отправки ответил ошибкой: "))
        + text;
}

// The raw status goes into the log detail as Latin-1, and the server text is also kept on its own
// for serverText().
ServerResponseError::ServerResponseError(ServerProtocol protocol, QByteArray status, QString serverText)
    : VelmoError(serverMessage(protocol, serverText), QString::fromLatin1(status)),
      _protocol(protocol),
      _status(std::move(status)),
      _serverText(std::move(serverText))
{
}

// guarded() and requireOwner() pass their `what` here, so the detail names the operation given up.
CancelledError::CancelledError(QString detail) : VelmoError(QStringLiteral("Операция отменена."), std::move(detail))
{
}

} // namespace velmo

/*
 * Gives the app one log line format, masks credentials in IMAP and SMTP command lines, and turns a
 * captured exception into log text. handler is what installLogHandler installs, so messages keep
 * Qt's default format until that call. describeForLog recovers a message by rethrowing the stored
 * exception. logFailure uses describeForLog for its warning and logs a CancelledError at debug
 * level instead.
 */
#include "core/logging/log.h"

#include "core/errors/velmo_error.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstdio>

Q_LOGGING_CATEGORY(lcVelmo, "velmo")

namespace velmo {

namespace {
void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Indexed by QtMsgType, whose values run debug 0, warning 1, critical 2, fatal 3, info 4, so
    // this order must match the enum.
    static const char *const levels[] = {"debug", "warning", "critical", "fatal", "info"};
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss.zzz")).toUtf8() + ' '
        + (context.category ? context.category : "default") + ' ' + levels[type] + ": " + message.toUtf8() + '\n';
    // The whole line goes out in one write and is flushed at once, so lines are not held back in a
    // buffer.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
} // namespace

void installLogHandler()
{
    qInstallMessageHandler(handler);
}

QByteArray redactProtocolLine(const QByteArray &line)
{
    // IMAP: "<tag> LOGIN user pass", "<tag> AUTHENTICATE XOAUTH2 <token>"; SMTP: "AUTH PLAIN <b64>".
    static const QRegularExpression imap(QStringLiteral("^(\\S+\\s+(?:UID\\s+)?)(LOGIN|AUTHENTICATE)(\\s.*)?$"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression smtp(QStringLiteral("^(AUTH)(\\s+\\S+)?(\\s.*)?$"),
                                         QRegularExpression::CaseInsensitiveOption
                                             | QRegularExpression::DotMatchesEverythingOption);
    const QString text = QString::fromLatin1(line);
    // SMTP is tried first. "AUTH PLAIN <b64>" splits into "AUTH", " PLAIN" and " <b64>" and
    // becomes "AUTH PLAIN ***". A bare "AUTH LOGIN" has no third group and comes back unchanged.
    if (auto m = smtp.match(text); m.hasMatch())
        return (m.captured(1) + m.captured(2) + (m.captured(3).isEmpty() ? QString() : QStringLiteral(" ***")))
            .toLatin1();
    if (auto m = imap.match(text); m.hasMatch()) {
        const QString verb = m.captured(2);
        QString rest = m.captured(3);
        // "a1 AUTHENTICATE XOAUTH2 <token>" becomes "a1 AUTHENTICATE XOAUTH2 ***". With nothing
        // after the verb, parts holds one empty string, giving "a1 AUTHENTICATE " with a trailing
        // space.
        if (verb.compare(QLatin1String("AUTHENTICATE"), Qt::CaseInsensitive) == 0) {
            // Keep the mechanism name, hide any initial response.
            const QStringList parts = rest.trimmed().split(QLatin1Char(' '));
            return (m.captured(1) + verb + QLatin1Char(' ') + parts.value(0)
                    + (parts.size() > 1 ? QStringLiteral(" ***") : QString()))
                .toLatin1();
        }
        // LOGIN always gets "***", even with no arguments: "a1 LOGIN user pass" and "a1 LOGIN"
        // both become "a1 LOGIN ***".
        return (m.captured(1) + verb + QStringLiteral(" ***")).toLatin1();
    }
    // A line that matches neither pattern comes back as the original bytes, not the Latin-1 round
    // trip.
    return line;
}

QString describeForLog(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("(no error)");
    // The only way to reach the exception's message is to rethrow it. VelmoError and
    // std::exception both give what(), and any other thrown type gives fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const VelmoError &e) {
        return QString::fromUtf8(e.what());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

void logFailure(const QLoggingCategory &category, const QString &context, const std::exception_ptr &error)
{
    // Work whose owner went away (a guarded await) ended as it should: no failure to warn of.
    try {
        // The rethrow only tests for CancelledError, and every other exception is swallowed here.
        // A null error skips the rethrow and is still logged as a warning, with the text "(no
        // error)".
        if (error)
            std::rethrow_exception(error);
    } catch (const CancelledError &) {
        qCDebug(category).noquote() << context << "ended with its owner";
        return;
    } catch (...) {
    }
    qCWarning(category).noquote() << context << "failed:" << describeForLog(error);
}

} // namespace velmo

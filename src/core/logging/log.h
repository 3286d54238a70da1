#pragma once

// Logging goes to the debug console (stderr) by category. Nothing secret is ever logged: protocol
// lines pass through redactProtocolLine before they reach a log call.

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <exception>

Q_DECLARE_LOGGING_CATEGORY(lcVelmo)

namespace velmo {

// Installs the message format "time category: text" once; safe to call again.
void installLogHandler();

// A command or reply line as it may be logged: arguments of LOGIN, AUTHENTICATE and AUTH commands
// (and SASL continuation lines that follow them) become "***".
QByteArray redactProtocolLine(const QByteArray &line);

// The text of a failure for the log: its type-independent message and detail.
QString describeForLog(const std::exception_ptr &error);

// Logs a failed background step and carries on.
void logFailure(const QLoggingCategory &category, const QString &context, const std::exception_ptr &error);

} // namespace velmo

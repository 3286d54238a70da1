#pragma once

// copyCode: a confirmation code onto the clipboard with one tap (the tiles' CodeChip, the inbox's
// fresh-code card, the message screen's code card), and the snack bar that says so.
//
//   CodeCopy.copyCode(code)

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class SnackBarMessenger;

// The code as plain text on the clipboard, then "Код <code> скопирован" in place of the bar on
// screen (timed). Without a messenger only the clipboard changes.
void copyCode(SnackBarMessenger *messenger, const QString &code);

class CodeCopy : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // With the app's messenger.
    Q_INVOKABLE void copyCode(const QString &code) const;
};

} // namespace velmo

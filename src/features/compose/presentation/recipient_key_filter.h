#pragma once

// The recipient input's own keys, taken before the text editor sees them (it would use Up, Down,
// Enter and Backspace itself): Up and Down move through the suggestions, Enter takes one or commits,
// Backspace in an empty input removes the last chip, Esc hides open suggestions, Tab leaves. Each signal sets
// `accepted`; a key left unaccepted goes on to the editor and its parents.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class RecipientKeyFilter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool accepted MEMBER _accepted)

public:
    explicit RecipientKeyFilter(QObject *parent = nullptr) : QObject(parent) {}

    QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);

Q_SIGNALS:
    void targetChanged();
    void upPressed();
    void downPressed();
    void enterPressed();
    void backspacePressed();
    void escapePressed();
    // Tab and Shift+Tab: the editor would type a tab character.
    void tabPressed();
    void backtabPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickItem> _target;
    bool _accepted = false;
};

} // namespace velmo

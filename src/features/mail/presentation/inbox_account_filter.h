#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

// The inbox's mailbox filter: an account id, or none for all mailboxes. It keeps an id whose
// account was removed (the list then shows nothing) and survives leaving the inbox.
class InboxAccountFilter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per app: MailScreenState.accountFilter")
    // The account id, empty for all mailboxes.
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY changed)
public:
    explicit InboxAccountFilter(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<QString> &state() const { return _state; }
    void set(std::optional<QString> accountId);

    QString value() const { return _state.value_or(QString()); }
    void setValue(const QString &accountId);

Q_SIGNALS:
    void changed();

private:
    std::optional<QString> _state;
};

} // namespace velmo

#pragma once

// The letters a sender avatar shows: the first grapheme of the first two words of the contact's
// display name, upper-cased; "@" when the name has no letter or digit at all.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class MailContact;

class SenderInitials : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;

    // From a display name: every code point that is neither a letter, a digit nor white space
    // counts as a blank; the words are what is left between blanks.
    static QString fromName(const QString &displayName);
    static QString of(const MailContact &contact);

    // For QML: the contact made of `name` (may be empty) and `address`.
    Q_INVOKABLE QString initials(const QString &name, const QString &address) const;
};

} // namespace velmo

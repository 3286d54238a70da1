#pragma once

// What the onboarding screens say about each provider of the table: the headline, the genitive
// ("Открыть настройки Google"), the app-password steps, the password field's label and an example
// address. One row per provider, in the table's order.

#include "quillbase/connection/mail_provider.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmo {

struct ProviderTextRow {
    QString headline;
    QString genitive;
    // The app-password steps, without their numbers; empty for a provider without the hint.
    QStringList steps;
    QString passwordLabel;
    QString exampleAddress;
};

const ProviderTextRow &providerTexts(MailProvider provider);

// The provider table for QML: `ProviderTexts.providers` ({id, title} in table order) and the
// title of one provider by id.
class ProviderTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList providers READ providers CONSTANT)
public:
    using QObject::QObject;

    static QVariantList providers();
    Q_INVOKABLE QString title(const QString &providerId) const;
};

} // namespace velmo

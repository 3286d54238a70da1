#pragma once

// The mail categories as every mail screen names and draws them: label, icon and description by
// MailCategory index. Each category keeps its one icon throughout the mail screens.

#include "mail_category.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

// The icon name (icons.txt) of a category.
QString categoryIcon(MailCategory category);
// "Письма от людей и ответы в переписке", … (the category picker's second line).
QString categoryDescription(MailCategory category);

class MailCategories : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count CONSTANT)
public:
    explicit MailCategories(QObject *parent = nullptr) : QObject(parent) {}

    int count() const { return int(allMailCategories.size()); }
    // Empty for an index outside MailCategory.
    Q_INVOKABLE QString label(int category) const;
    Q_INVOKABLE QString icon(int category) const;
    Q_INVOKABLE QString description(int category) const;
    Q_INVOKABLE QString wireName(int category) const;
};

} // namespace velmo

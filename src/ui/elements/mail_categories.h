#pragma once

// What the screens show for each mail category: its label, the line that explains it (the
// notification switches and the category picker), its icon, and where its colours are in the tokens.

#include "quillbase/classify/mail_category.h"
#include "ui/theme/sorel_tokens.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmo {

struct MailCategoryInfo {
    MailCategory category;
    QString label;
    QString description;
    QString icon; // a name of icons.txt
    CategoryColors SorelTokens::*colors;
};

class MailCategories : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int count READ count CONSTANT)
    // One map per category in MailCategory order: index, wire, label, description, icon.
    Q_PROPERTY(QVariantList all READ all CONSTANT)
public:
    using QObject::QObject;

    static const MailCategoryInfo &info(MailCategory category);
    static int count() { return int(allMailCategories.size()); }
    static QVariantList all();

    // Out-of-range indexes answer for `important`, the readers' fallback category.
    Q_INVOKABLE QString label(int index) const;
    Q_INVOKABLE QString description(int index) const;
    Q_INVOKABLE QString icon(int index) const;
    Q_INVOKABLE QString wireName(int index) const;
    // The category's colours in `tokens` (QML reads SorelTheme.tokens.categories[index]).
    static CategoryColors colors(int index, const SorelTokens &tokens);

private:
    static const MailCategoryInfo &at(int index);
};

} // namespace velmo

#pragma once

#include "quillbase/classify/mail_category.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

// The inbox's category tab: a category, or none for the all tab. Important at start; it survives
// leaving the inbox.
class SelectedCategory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one per app: MailScreenState.selectedCategory")
    // The MailCategory index, -1 for the all tab.
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY changed)
public:
    explicit SelectedCategory(QObject *parent = nullptr) : QObject(parent) {}

    std::optional<MailCategory> state() const { return _state; }
    void set(std::optional<MailCategory> category);

    int value() const { return _state ? int(*_state) : -1; }
    // -1 (or any index outside MailCategory) is the all tab.
    void setValue(int index);

Q_SIGNALS:
    void changed();

private:
    std::optional<MailCategory> _state = MailCategory::important;
};

} // namespace velmo

#pragma once

// The two notification settings: which categories raise a desktop notification, and whether
// notifications hide the message preview (also sent to the relay with the registration). `set` and
// `toggle` change the state at once (watchers rebuild before the write), then write the preference.

#include "quillbase/classify/mail_category.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace velmo {

class PreferencesStore;
class ServiceContainer;

class NotifiedCategoriesController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("notified_categories");

    // Absent: the default set (important, codes, notifications); names that are no category are
    // ignored.
    explicit NotifiedCategoriesController(std::shared_ptr<PreferencesStore> preferences);
    // The set, in the order categories joined it.
    const QList<MailCategory> &state() const { return _state; }
    bool contains(MailCategory category) const { return _state.contains(category); }
    QCoro::Task<> toggle(MailCategory category, bool on);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    QList<MailCategory> _state;
};

class NotificationPreviewHiddenController : public QObject {
    Q_OBJECT
public:
    static inline const QString kKey = QStringLiteral("notification_preview_hidden");

    explicit NotificationPreviewHiddenController(std::shared_ptr<PreferencesStore> preferences);
    bool state() const { return _state; }
    QCoro::Task<> set(bool hidden);
Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<PreferencesStore> _preferences;
    bool _state;
};

// Registers both controllers; each reads PreferencesStore from the container when created.
void provideNotificationSettings(ServiceContainer &container);

} // namespace velmo

#pragma once

// The settings page: the mailboxes with their sync failures, notifications, the rules count, remote
// images, agent access, offline storage and the theme, with the version at the foot. Each value is
// read from its service at each use and re-read on that service's `changed`; the switches only ask
// their controllers, and show what those hold.

#include "ui/screen_model.h"

#include <QCoroTask>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace velmo {

class RulesModel;
class StorageUsageHandle;

// "Velmo 1.2.2 (8)": the version and build number the relay is told of, read from the one place
// that knows them.
QString appVersionFooter();

class SettingsViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT

    // {id, email, provider, providerTitle, failed}, in the list's order.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    // The hint row warns: no push permission, and the desktop notifications found no service.
    Q_PROPERTY(bool notificationsForbidden READ notificationsForbidden NOTIFY notificationsChanged)
    // MailCategory indexes that raise a notification.
    Q_PROPERTY(QVariantList notifiedCategories READ notifiedCategories NOTIFY notificationsChanged)
    Q_PROPERTY(bool previewHidden READ previewHidden NOTIFY notificationsChanged)
    Q_PROPERTY(int rulesCount READ rulesCount NOTIFY rulesChanged)
    Q_PROPERTY(QString rulesText READ rulesText NOTIFY rulesChanged)
    Q_PROPERTY(bool remoteImages READ remoteImages NOTIFY remoteImagesChanged)
    Q_PROPERTY(QString agentText READ agentText NOTIFY agentChanged)
    Q_PROPERTY(bool storageEnabled READ storageEnabled NOTIFY storageChanged)
    Q_PROPERTY(QString storageText READ storageText NOTIFY storageChanged)
    // 0 system, 1 light, 2 dark.
    Q_PROPERTY(int themeMode READ themeMode NOTIFY themeModeChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)

public:
    explicit SettingsViewModel(QObject *parent = nullptr);
    ~SettingsViewModel() override;

    QVariantList accounts() const;
    bool notificationsForbidden() const;
    QVariantList notifiedCategories() const;
    bool previewHidden() const;
    int rulesCount() const;
    QString rulesText() const;
    bool remoteImages() const;
    QString agentText() const;
    bool storageEnabled() const;
    QString storageText() const;
    int themeMode() const;
    QString versionText() const { return appVersionFooter(); }

    Q_INVOKABLE void openAccount(const QString &accountId);
    // The page is shown again: the storage usage as it is now.
    Q_INVOKABLE void refreshStorage();
    Q_INVOKABLE void setNotified(int category, bool on);
    Q_INVOKABLE void setPreviewHidden(bool hidden);
    Q_INVOKABLE void setRemoteImages(bool load);
    Q_INVOKABLE void setThemeMode(int mode);

    // The work the switches start, for tests.
    QCoro::Task<> toggleNotified(int category, bool on);
    QCoro::Task<> hidePreview(bool hidden);

Q_SIGNALS:
    void accountsChanged();
    void notificationsChanged();
    void rulesChanged();
    void remoteImagesChanged();
    void agentChanged();
    void storageChanged();
    void themeModeChanged();

private:
    void _connect();
    void _followStorage();
    QCoro::Task<> _readPushPermission();

    RulesModel *_rules = nullptr;
    StorageUsageHandle *_usage = nullptr;
    // None until answered; a failed reading counts as granted (the hint row stays normal).
    std::optional<bool> _pushGranted;
};

} // namespace velmo

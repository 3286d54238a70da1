#pragma once

// The "/folders" branch page: one card per mailbox with its folders (the cache's order: by role,
// then name) and their unread counts, pull-to-refresh of every mailbox, and the way to a folder.

#include "features/mail/presentation/mail_values.h"
#include "ui/screen_model.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class FoldersViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    // {id, email, provider (id), folders} per account, in list order; folders: {accountId, path,
    // title, icon, unread} in the cache's order, empty while loading or failed.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit FoldersViewModel(QObject *parent = nullptr);
    ~FoldersViewModel() override;

    QVariantList accounts() const { return _accounts; }
    bool refreshing() const { return _refreshing; }

    // The icon of a folder role; a plain folder for others.
    static QString roleIcon(MailboxRole role);

    // Opens the folder's page.
    Q_INVOKABLE void open(const QString &accountId, const QString &path);
    // Pull-to-refresh and F5: every mailbox.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void accountsChanged();
    void refreshingChanged();

private:
    void _followAccounts();
    void _read();
    QCoro::Task<> _refresh();

    QHash<QString, FoldersValue *> _folders;
    QVariantList _accounts;
    bool _refreshing = false;
};

} // namespace velmo

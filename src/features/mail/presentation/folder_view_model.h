#pragma once

// A folder's page ("/folders/folder"): its cached messages (100, then 50 more a step), synced when
// the page opens and on pull, with older mail fetched from the server once the cache has no more.
//
// A larger page is a new value of the screen state, computed afresh: until it arrives the rows of
// the previous page stay (the new one applies as inserts) and count for paging, and nothing is
// paged before the first value, so a step neither empties the list nor fetches what the cache holds.

#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_list_model.h"
#include "ui/screen_model.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <optional>

namespace velmo {

class MessageSelection;

class FolderViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY folderChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY folderChanged)
    Q_PROPERTY(velmo::MessageListModel *rows READ rows CONSTANT)
    // The first value has been computed.
    Q_PROPERTY(bool loaded READ loaded NOTIFY listChanged)
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    Q_PROPERTY(int limit READ limit NOTIFY listChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY listChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY listChanged)
    // describeMailError of the last failed sync or fetch; empty when there is none.
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    // The folder role's icon for "Здесь пусто".
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY folderChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    static constexpr int kFirstLimit = 100;
    static constexpr int kStep = 50;
    static constexpr double kLoadMoreWithin = 600;
    static constexpr qint64 kRefreshWaitMs = 20000;

    explicit FolderViewModel(QObject *parent = nullptr);
    ~FolderViewModel() override;

    QString accountId() const { return _accountId; }
    void setAccountId(const QString &id);
    QString path() const { return _path; }
    void setPath(const QString &path);
    QString title() const { return _title; }
    void setTitle(const QString &title);
    MessageListModel *rows() const { return _rows; }
    bool loaded() const { return _loaded; }
    int count() const { return int(_shown.size()); }
    int limit() const { return _limit; }
    bool loadingMore() const { return _loadingMore; }
    bool moreOnServer() const { return _moreOnServer; }
    std::optional<qint64> total() const { return _total; }
    bool hasMore() const;
    std::exception_ptr error() const { return _error; }
    QString errorText() const;
    QString emptyIcon() const;
    bool refreshing() const { return _refreshing; }
    // The step that is running (its value is being computed or its server fetch runs).
    bool stepping() const { return _loadingMore || _pending; }

    // After the page's first frame: syncs the folder.
    Q_INVOKABLE void start();
    // The footer's "Показать ещё".
    Q_INVOKABLE void loadMore();
    // A scroll of the list: pages when less than 600 px remain below.
    Q_INVOKABLE void scrolled(double remaining);
    // Pull-to-refresh and F5: the sync, waited for at most 20 s (it goes on after that).
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void folderChanged();
    void listChanged();
    void errorChanged();
    void refreshingChanged();

private:
    void _rebind();
    void _valueChanged();
    void _setError(std::exception_ptr error);
    std::optional<EmailAccount> _account() const;
    std::optional<MailFolder> _folder() const;
    void _loadMore(int count);
    QCoro::Task<> _sync();
    QCoro::Task<> _readTotal();
    QCoro::Task<> _fetchOlder(EmailAccount account, MailFolder folder);
    QCoro::Task<> _refresh();

    MessageListModel *_rows;
    FolderMessagesValue *_value;
    QPointer<MessageSelection> _selection;
    QString _accountId;
    QString _path;
    QString _title = QStringLiteral("Папка");
    QList<MessageItem> _shown;
    int _limit = kFirstLimit;
    bool _loaded = false;
    // A larger page is asked for and not in yet.
    bool _pending = false;
    bool _loadingMore = false;
    bool _moreOnServer = true;
    std::optional<qint64> _total;
    std::exception_ptr _error;
    bool _refreshing = false;
    // Syncs of the folder running: no older mail is fetched meanwhile.
    int _syncing = 0;
};

} // namespace velmo

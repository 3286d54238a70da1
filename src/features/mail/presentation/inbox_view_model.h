#pragma once

// The inbox page's state: the merged inbox of every mailbox (or the chosen one) for the chosen
// category tab, as list rows; the tabs with their unread counts; a banner per mailbox whose last
// sync failed; the fresh code of the important tab; what an empty tab says; paging in older mail;
// pull-to-refresh. The tab, the mailbox filter, the pager and the selection are the app's
// (MailScreenState) and outlive the page.

#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_list_model.h"
#include "ui/screen_model.h"

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

namespace velmo {

class MailScreenState;

class InboxViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmo::MessageListModel *rows READ rows CONSTANT)
    Q_PROPERTY(velmo::InboxMessagesValue *messages READ messages CONSTANT)
    // MailCategory index; -1 for the all tab.
    Q_PROPERTY(int category READ category WRITE setCategory NOTIFY categoryChanged)
    // {category, label, icon, unread} per tab, in tab order.
    Q_PROPERTY(QVariantList tabs READ tabs NOTIFY tabsChanged)
    // The mailbox menu: {id, email, name} per account, in list order; shown with two or more.
    Q_PROPERTY(QVariantList accounts READ accounts NOTIFY accountsChanged)
    Q_PROPERTY(bool showAccountMenu READ showAccountMenu NOTIFY accountsChanged)
    // The filtered mailbox's id; empty for all of them.
    Q_PROPERTY(QString accountFilter READ accountFilter WRITE setAccountFilter NOTIFY accountFilterChanged)
    // {id, email, name} of the filtered mailbox; empty when all are shown.
    Q_PROPERTY(QVariantMap filteredAccount READ filteredAccount NOTIFY accountFilterChanged)
    // {accountId, email, text, signIn} per mailbox whose last sync failed, in list order.
    Q_PROPERTY(QVariantList problems READ problems NOTIFY problemsChanged)
    // The first recent code younger than 15 minutes (a messageItem; not valid when none), and its
    // sender's name.
    Q_PROPERTY(QVariant freshCode READ freshCode NOTIFY freshCodeChanged)
    Q_PROPERTY(QString freshCodeSender READ freshCodeSender NOTIFY freshCodeChanged)
    Q_PROPERTY(bool syncing READ syncing NOTIFY syncingChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
    Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY pagerChanged)
    Q_PROPERTY(bool hasMore READ hasMore NOTIFY pagerChanged)
    // What an empty tab shows.
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY categoryChanged)
    Q_PROPERTY(QString emptyMessage READ emptyMessage NOTIFY categoryChanged)
    Q_PROPERTY(QString emptyIcon READ emptyIcon NOTIFY categoryChanged)
    // {category, label, icon, total, text} of the other tabs that hold mail.
    Q_PROPERTY(QVariantList elsewhere READ elsewhere NOTIFY elsewhereChanged)

public:
    static constexpr double kLoadMoreWithin = 800;

    explicit InboxViewModel(QObject *parent = nullptr);
    ~InboxViewModel() override;

    MessageListModel *rows() const { return _rows; }
    InboxMessagesValue *messages() const { return _messages; }
    int category() const;
    void setCategory(int category);
    QVariantList tabs() const;
    QVariantList accounts() const;
    bool showAccountMenu() const;
    QString accountFilter() const;
    void setAccountFilter(const QString &id);
    QVariantMap filteredAccount() const;
    QVariantList problems() const { return _problems; }
    QVariant freshCode() const;
    QString freshCodeSender() const;
    bool syncing() const;
    bool refreshing() const { return _refreshing; }
    bool loadingMore() const;
    bool hasMore() const;
    QString emptyTitle() const;
    QString emptyMessage() const;
    QString emptyIcon() const;
    QVariantList elsewhere() const;

    // Pull-to-refresh and F5: every mailbox, waited for at most 20 s.
    Q_INVOKABLE void refresh();
    // The footer's "Показать ещё".
    Q_INVOKABLE void loadMore();
    // A scroll of the list: loads more when less than 800 px remain below.
    Q_INVOKABLE void scrolled(double remaining);
    // "Войти" of a banner: the add-account screen for that mailbox.
    Q_INVOKABLE void signIn(const QString &accountId);
    // Logs, once a process, when the first frame that shows `page`'s rows is on screen: where the
    // start ends for the user (the start benchmark waits for the line).
    Q_INVOKABLE void watchFirstRows(QObject *page);

Q_SIGNALS:
    void categoryChanged();
    void tabsChanged();
    void accountsChanged();
    void accountFilterChanged();
    void problemsChanged();
    void freshCodeChanged();
    void syncingChanged();
    void refreshingChanged();
    void pagerChanged();
    void elsewhereChanged();

private:
    MailScreenState *_state() const;
    void _choiceChanged();
    void _accountsChanged();
    void _readProblems();
    void _readFreshCode();
    QStringList _shownAccounts() const;
    QCoro::Task<> _refresh();

    MessageListModel *_rows;
    InboxMessagesValue *_messages;
    CategoryCountsValue *_unread;
    CategoryCountsValue *_totals;
    RecentCodesValue *_codes;
    QVariantList _problems;
    std::optional<MessageItem> _freshCode;
    std::unique_ptr<Timer> _freshExpiry;
    bool _refreshing = false;
};

} // namespace velmo

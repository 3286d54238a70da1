#pragma once

// Handles on the values of MailScreenState: one small QObject per watcher. A page declares one in
// QML, a list model owns one in C++; while it lives it watches its value (so the value recomputes
// on every cache revision) and it re-emits the value's changes. Setting a parameter moves the
// handle to that key's value. A value made per key dies with its last handle.
//
//   InboxMessagesValue { id: inbox; category: MailScreenState.selectedCategory.value }
//   // inbox.loading, inbox.error, inbox.count, inbox.items; onChanged: …
//
//   auto *inbox = new InboxMessagesValue(MailCategory::codes, std::nullopt, this);
//   connect(inbox, &CacheValueHandle::changed, this, [=] { apply(inbox->messages()); });

#include "features/mail/domain/message_item.h"
#include "features/mail/presentation/cache_value.h"
#include "quillbase/classify/mail_category.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <memory>
#include <optional>

namespace velmo {

class MailScreenState;

class CacheValueHandle : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ANONYMOUS
    // Never computed yet (a recompute keeps the previous value and does not count as loading).
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // A value is there (possibly being recomputed).
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
    // describeMailError of the failure; empty when there is none.
    Q_PROPERTY(QString error READ errorText NOTIFY changed)
public:
    ~CacheValueHandle() override;

    bool loading() const { return !_value || _value->loading(); }
    bool ready() const { return _value && !_value->loading() && !_value->failed() && _value->hasValue(); }
    bool failed() const { return _value && _value->failed(); }
    std::exception_ptr failure() const { return _value ? _value->error() : nullptr; }
    QString errorText() const;
    // The value watched (tests and benchmarks look at its runs).
    CacheValueBase *value() const { return _value.get(); }

    void classBegin() override;
    void componentComplete() override;

Q_SIGNALS:
    void changed();

protected:
    explicit CacheValueHandle(QObject *parent);
    // The state of the app's container (ServiceContainer::instance()); null when it has none.
    static MailScreenState *state();
    // Finds the value for the current parameters (unless QML is still setting them).
    void rebind();
    virtual std::shared_ptr<CacheValueBase> _find(MailScreenState &state) = 0;
    // The value, typed by the subclass that asked for it.
    template<typename T>
    const std::optional<T> &_as() const
    {
        static const std::optional<T> none;
        return _value ? static_cast<const CacheValue<T> &>(*_value).value() : none;
    }

private:
    void _attach(std::shared_ptr<CacheValueBase> value);
    std::shared_ptr<CacheValueBase> _value;
    QMetaObject::Connection _watch;
    bool _completing = false;
};

// A list of messages (inbox, folder, thread, search, recent codes).
class MessageListValue : public CacheValueHandle {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY changed)
    // messageItem values, newest first (a thread oldest first).
    Q_PROPERTY(QVariantList items READ qmlItems NOTIFY changed)
public:
    // Empty until the first value.
    const QList<MessageItem> &messages() const;
    int count() const { return int(messages().size()); }
    QVariantList qmlItems() const;

protected:
    using CacheValueHandle::CacheValueHandle;
};

class InboxMessagesValue : public MessageListValue {
    Q_OBJECT
    QML_ELEMENT
    // MailCategory index; -1: every category but spam (the all tab).
    Q_PROPERTY(int category READ categoryIndex WRITE setCategoryIndex NOTIFY parametersChanged)
    // Empty: all accounts.
    Q_PROPERTY(QString accountId READ accountIdText WRITE setAccountIdText NOTIFY parametersChanged)
public:
    explicit InboxMessagesValue(QObject *parent = nullptr);
    InboxMessagesValue(std::optional<MailCategory> category, std::optional<QString> accountId,
                       QObject *parent = nullptr);

    void setKey(std::optional<MailCategory> category, std::optional<QString> accountId);
    int categoryIndex() const { return _category ? int(*_category) : -1; }
    void setCategoryIndex(int index);
    QString accountIdText() const { return _accountId.value_or(QString()); }
    void setAccountIdText(const QString &id);

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    std::optional<MailCategory> _category;
    std::optional<QString> _accountId;
};

class FolderMessagesValue : public MessageListValue {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY parametersChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY parametersChanged)
    Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY parametersChanged)
public:
    static constexpr int kFirstLimit = 100;
    explicit FolderMessagesValue(QObject *parent = nullptr);
    FolderMessagesValue(QString accountId, QString path, int limit, QObject *parent = nullptr);

    QString accountId() const { return _accountId; }
    void setAccountId(const QString &id);
    QString path() const { return _path; }
    void setPath(const QString &path);
    int limit() const { return _limit; }
    void setLimit(int limit);

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _accountId;
    QString _path;
    int _limit = kFirstLimit;
};

class ThreadValue : public MessageListValue {
    Q_OBJECT
    QML_ELEMENT
    // MessageRef::key() of the message.
    Q_PROPERTY(QString messageKey READ messageKey WRITE setMessageKey NOTIFY parametersChanged)
public:
    explicit ThreadValue(QObject *parent = nullptr);
    ThreadValue(const MessageRef &ref, QObject *parent = nullptr);

    QString messageKey() const { return _key; }
    void setMessageKey(const QString &key);

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _key;
};

class SearchResultsValue : public MessageListValue {
    Q_OBJECT
    QML_ELEMENT
    // Nothing is watched while it is empty.
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY parametersChanged)
public:
    explicit SearchResultsValue(QObject *parent = nullptr);
    SearchResultsValue(const QString &query, QObject *parent = nullptr);

    QString query() const { return _query; }
    void setQuery(const QString &query);

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _query;
};

class RecentCodesValue : public MessageListValue {
    Q_OBJECT
    QML_ELEMENT
public:
    explicit RecentCodesValue(QObject *parent = nullptr);

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;
};

class FoldersValue : public CacheValueHandle {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString accountId READ accountId WRITE setAccountId NOTIFY parametersChanged)
    // {accountId, path, name, role (wire string), unread} per folder, in the cache's order.
    Q_PROPERTY(QVariantList folders READ qmlFolders NOTIFY changed)
public:
    explicit FoldersValue(QObject *parent = nullptr);
    FoldersValue(const QString &accountId, QObject *parent = nullptr);

    QString accountId() const { return _accountId; }
    void setAccountId(const QString &id);
    const QList<MailFolder> &folders() const;
    QVariantList qmlFolders() const;

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _accountId;
};

// Messages per category in the inbox (and spam in the junk folder): unread ones or all.
class CategoryCountsValue : public CacheValueHandle {
    Q_OBJECT
    QML_ELEMENT
    // Empty: all accounts.
    Q_PROPERTY(QString accountId READ accountIdText WRITE setAccountIdText NOTIFY parametersChanged)
    Q_PROPERTY(bool unreadOnly READ unreadOnly WRITE setUnreadOnly NOTIFY parametersChanged)
    // Wire name ("codes") to count; categories without mail are absent.
    Q_PROPERTY(QVariantMap counts READ qmlCounts NOTIFY changed)
public:
    explicit CategoryCountsValue(QObject *parent = nullptr);
    CategoryCountsValue(std::optional<QString> accountId, bool unreadOnly, QObject *parent = nullptr);

    QString accountIdText() const { return _accountId.value_or(QString()); }
    void setAccountIdText(const QString &id);
    bool unreadOnly() const { return _unreadOnly; }
    void setUnreadOnly(bool unreadOnly);
    // Empty until the first value.
    const QMap<MailCategory, int> &counts() const;
    QVariantMap qmlCounts() const;
    // The count of the category with this index, 0 when it has none.
    Q_INVOKABLE int countOf(int category) const;

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    std::optional<QString> _accountId;
    bool _unreadOnly = true;
};

class MessageItemValue : public CacheValueHandle {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString messageKey READ messageKey WRITE setMessageKey NOTIFY parametersChanged)
    // Computed, and the message is there.
    Q_PROPERTY(bool found READ found NOTIFY changed)
    // Computed, and the message is not there: "Письма больше нет".
    Q_PROPERTY(bool missing READ missing NOTIFY changed)
    // The messageItem; not valid while there is none.
    Q_PROPERTY(QVariant item READ qmlItem NOTIFY changed)
public:
    explicit MessageItemValue(QObject *parent = nullptr);
    MessageItemValue(const MessageRef &ref, QObject *parent = nullptr);

    QString messageKey() const { return _key; }
    void setMessageKey(const QString &key);
    std::optional<MessageItem> item() const;
    bool found() const { return item().has_value(); }
    bool missing() const { return ready() && !found(); }
    QVariant qmlItem() const;

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _key;
};

class MessageBodyValue : public CacheValueHandle {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString messageKey READ messageKey WRITE setMessageKey NOTIFY parametersChanged)
    Q_PROPERTY(bool hasHtml READ hasHtml NOTIFY changed)
    Q_PROPERTY(QString html READ html NOTIFY changed)
    Q_PROPERTY(bool hasPlain READ hasPlain NOTIFY changed)
    Q_PROPERTY(QString plain READ plain NOTIFY changed)
    // {fetchId, fileName, mediaType, size (-1 when unknown)} per attachment.
    Q_PROPERTY(QVariantList attachments READ qmlAttachments NOTIFY changed)
public:
    explicit MessageBodyValue(QObject *parent = nullptr);
    MessageBodyValue(const MessageRef &ref, QObject *parent = nullptr);

    QString messageKey() const { return _key; }
    void setMessageKey(const QString &key);
    // Empty until loaded.
    const std::optional<MessageBody> &body() const { return _as<MessageBody>(); }
    bool hasHtml() const { return body() && body()->html.has_value(); }
    QString html() const { return body() ? body()->html.value_or(QString()) : QString(); }
    bool hasPlain() const { return body() && body()->plain.has_value(); }
    QString plain() const { return body() ? body()->plain.value_or(QString()) : QString(); }
    QVariantList qmlAttachments() const;
    // Loads the body again ("Повторить").
    Q_INVOKABLE void reload();

Q_SIGNALS:
    void parametersChanged();

protected:
    std::shared_ptr<CacheValueBase> _find(MailScreenState &state) override;

private:
    QString _key;
};

} // namespace velmo

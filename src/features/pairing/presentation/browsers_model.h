#pragma once

// The browsers where this installation's mail is open, for the paired browsers screen. Rows are keyed
// by browser id (rows without an id by their position) and applied as keyed changes, so a reload
// moves nothing; during a reload the old rows stay. Each row has its own signing-out flag.

#include "quillbase/relay/relay_contract.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class BrowsersModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // "loading" (no list yet), "failed" (no list, a failure), "empty" or "list".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    // describeMailError of the failed fetch.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    // A fetch is under way (the pull-to-refresh spinner waits for it).
    Q_PROPERTY(bool reloading READ reloading NOTIFY reloadingChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        BrowserIdRole,
        TitleRole,
        DetailRole,
        PhoneRole,
        CanSignOutRole,
        SigningOutRole
    };

    explicit BrowsersModel(QObject *parent = nullptr);
    ~BrowsersModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString state() const;
    QString error() const { return _error; }
    bool reloading() const { return _reloading; }

    // Fetches the list again; the rows on screen stay until the answer.
    Q_INVOKABLE void reload();
    // "Повторить": forgets the failure and fetches again.
    Q_INVOKABLE void retry();
    // The dialog's "Выйти" for the row of that key: nothing when the row is gone or has no id.
    Q_INVOKABLE void signOut(const QString &key);
    Q_INVOKABLE int rowOfKey(const QString &key) const;

    // The rows as the relay gave them (tests).
    QList<RelayBrowser> browsers() const;

Q_SIGNALS:
    void stateChanged();
    void reloadingChanged();

private:
    struct Row {
        QString key;
        RelayBrowser browser;
        QString title;
        QString detail;
    };
    QCoro::Task<> _load(quint64 generation);
    QCoro::Task<> _signOut(QString key, QString id, QString title);
    void apply(const QList<RelayBrowser> &browsers);
    void setReloading(bool reloading);
    QModelIndex indexOfKey(const QString &key) const;

    QList<Row> _rows;
    QSet<QString> _signingOut;
    bool _loaded = false; // a list arrived at least once
    QString _error;
    bool _reloading = false;
    quint64 _generation = 0;
};

} // namespace velmo

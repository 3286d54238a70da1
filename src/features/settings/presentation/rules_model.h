#pragma once

// The sender rules the user taught by filing mail, newest first, as the rules page and the settings
// card show them. Read again after every cache revision (one reading in flight, one more for the
// revisions meanwhile) and applied by kind and pattern as inserts, removals, moves and changes,
// never a reset. "Забыть" removes a rule; its row stays (busy) until the re-filed cache drops it.

#include "quillbase/classify/sender_rules.h"
#include "ui/screen_model.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class RulesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // False until the first reading ended (a failed reading counts as an empty list).
    Q_PROPERTY(bool loaded READ loaded NOTIFY countChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        TitleRole, // "Все с @domain" or the address
        SubtitleRole, // "→ " and the category's label
        CategoryRole, // MailCategory index
        DomainRole, // a domain rule
        PatternRole,
        BusyRole, // its removal runs
    };

    explicit RulesModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_rules.size()); }
    bool loaded() const { return _loaded; }
    const QList<SenderRule> &rules() const { return _rules; }

    // "Забыть" on a row (ignored while that rule's removal runs).
    Q_INVOKABLE void forget(int row);
    // The removal itself, for tests.
    QCoro::Task<> remove(SenderRule rule);

    static QString keyOf(const SenderRule &rule);
    static QString titleOf(const SenderRule &rule);

Q_SIGNALS:
    void countChanged();

private:
    void _read();
    QCoro::Task<> _load();
    void _apply(const QList<SenderRule> &rules);
    void _setBusy(const QString &key, bool busy);

    QList<SenderRule> _rules;
    QSet<QString> _busy;
    bool _loaded = false;
    bool _reading = false;
    bool _again = false;
};

} // namespace velmo

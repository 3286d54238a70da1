/*
 * Keeps a list model of sender rules in step with the classification service. The constructor
 * hooks each cache revision to _read. _read runs one _load at a time and sets _again for revisions
 * that arrive meanwhile. _load sorts the rules and hands them to _apply, which turns the
 * difference into row removals, moves, inserts and data changes, keyed by keyOf. forget starts
 * remove, which marks the key in _busy while the service removes the rule, then clears the mark
 * and starts a preference sync; the row itself goes only when a later reading no longer lists it.
 */
#include "rules_model.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/accounts/data/relay_registrar.h"
#include "features/mail/data/cache_revision.h"
#include "features/mail/data/classification_service.h"
#include "settings_screens_log.h"
#include "shared/domain/mail_errors.h"

#include <QPointer>

#include <algorithm>

namespace velmo {

RulesModel::RulesModel(QObject *parent) : QAbstractListModel(parent)
{
    // Without a CacheRevision the warning is logged and the model reads only once, here.
    try {
        auto revision = ServiceContainer::instance().get<CacheRevision>();
        connect(revision.get(), &CacheRevision::changed, this, &RulesModel::_read);
    } catch (const std::exception &e) {
        qCWarning(lcSettingsScreens, "rules without the cache: %s", e.what());
    }
    // Runs even when the connection failed; _load catches its own failures, so loaded still turns
    // true.
    _read();
}

QString RulesModel::keyOf(const SenderRule &rule)
{
    // Two rules with the same kind and pattern share a key, so _apply, BusyRole and _busy treat
    // them as one row.
    return wireName(rule.kind) + u':' + rule.pattern;
}

QString RulesModel::titleOf(const SenderRule &rule)
{
    return rule.kind == SenderRuleKind::domain ? QStringLiteral("Все с @") + rule.pattern : rule.pattern;
}

int RulesModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: any valid parent has no child rows.
    return parent.isValid() ? 0 : int(_rules.size());
}

QVariant RulesModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _rules.size())
        return {};
    const SenderRule &rule = _rules.at(index.row());
    switch (role) {
    case KeyRole:
        return keyOf(rule);
    case TitleRole:
        return titleOf(rule);
    case SubtitleRole:
        return QStringLiteral("→ ") + label(rule.category);
    case CategoryRole:
        return int(rule.category);
    case DomainRole:
        return rule.kind == SenderRuleKind::domain;
    case PatternRole:
        return rule.pattern;
    case BusyRole:
        // Busy marks are held by key, not by row, so they follow a rule when its row moves.
        return _busy.contains(keyOf(rule));
    default:
        return {};
    }
}

QHash<int, QByteArray> RulesModel::roleNames() const
{
    // The names QML delegates use to read each role.
    return {{KeyRole, "key"},       {TitleRole, "title"},     {SubtitleRole, "subtitle"}, {CategoryRole, "category"},
            {DomainRole, "domain"}, {PatternRole, "pattern"}, {BusyRole, "busy"}};
}

void RulesModel::_read()
{
    // Calls while a reading runs collapse into a single extra reading, started when it ends.
    if (_reading) {
        _again = true;
        return;
    }
    _reading = true;
    startHeld(_load(), lcSettingsScreens(), QStringLiteral("правила сортировки"));
}

QCoro::Task<> RulesModel::_load()
{
    // The model can be destroyed while the service is awaited; self turns null then and is checked
    // before any member is touched.
    const QPointer<RulesModel> self(this);
    QList<SenderRule> rules;
    try {
        std::shared_ptr<ClassificationService> service = ServiceContainer::instance().get<ClassificationService>();
        const SenderRuleBook book = co_await service->rules();
        rules = book.rules();
        // Newest first; the third address of a domain and the domain rule it made share their
        // time, and the domain rule, which covers it, comes first.
        std::stable_sort(rules.begin(), rules.end(), [](const SenderRule &a, const SenderRule &b) {
            // For example A (address, time 5), B (domain, time 5) and C (time 3) sort as B, A, C;
            // other ties keep the book's order because the sort is stable.
            if (a.updatedAt != b.updatedAt)
                return a.updatedAt > b.updatedAt;
            return a.kind == SenderRuleKind::domain && b.kind != SenderRuleKind::domain;
        });
    } catch (const std::exception &e) {
        // A failed reading shows as no rules.
        qCWarning(lcSettingsScreens, "rules not read: %s", e.what());
    }
    // A destroyed model stops here, leaving its members untouched.
    if (!self)
        co_return;
    // Cleared before the re-read at the end, or the guard in _read would swallow it.
    _reading = false;
    _apply(rules);
    if (_again) {
        _again = false;
        _read();
    }
}

void RulesModel::_apply(const QList<SenderRule> &rules)
{
    // For example rows [a, b, c] and rules [c, a, d]: removal leaves [a, c]; c moves from 1 to 0,
    // a stays at 1, d is inserted at 2, giving [c, a, d].
    const int before = int(_rules.size());
    // Lets the first reading emit countChanged even when the count stays the same, so loaded is
    // announced.
    const bool wasLoaded = _loaded;
    _loaded = true;
    QSet<QString> wanted;
    for (const SenderRule &rule : rules)
        wanted.insert(keyOf(rule));
    // Rows that went.
    for (int i = int(_rules.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(keyOf(_rules.at(i)))) {
            beginRemoveRows({}, i, i);
            // The busy mark goes with its row.
            _busy.remove(keyOf(_rules.at(i)));
            _rules.removeAt(i);
            endRemoveRows();
        }
    }
    // Then, row by row, the wanted rule moved, changed or inserted at its place.
    for (int i = 0; i < rules.size(); ++i) {
        const SenderRule &rule = rules.at(i);
        const QString key = keyOf(rule);
        int at = -1;
        // Starts at i because rows before i already hold rules 0 to i-1, so any match lies at i or
        // after.
        for (int j = i; j < _rules.size(); ++j) {
            if (keyOf(_rules.at(j)) == key) {
                at = j;
                break;
            }
        }
        if (at < 0) {
            beginInsertRows({}, i, i);
            _rules.insert(i, rule);
            endInsertRows();
            continue;
        }
        if (at != i) {
            // at is always greater than i here, an upward move, where the destination equals the
            // final row.
            beginMoveRows({}, at, at, {}, i);
            _rules.move(at, i);
            endMoveRows();
        }
        // Kind and pattern already match through the key, so only category and time are compared.
        if (_rules.at(i).category != rule.category || _rules.at(i).updatedAt != rule.updatedAt) {
            _rules[i] = rule;
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
    // countChanged also carries loaded, hence the emit on the first reading.
    if (before != int(_rules.size()) || !wasLoaded)
        Q_EMIT countChanged();
}

void RulesModel::_setBusy(const QString &key, bool busy)
{
    // Acts only when the mark really changes, so repeated calls emit nothing.
    if (busy ? !_busy.contains(key) : _busy.contains(key)) {
        if (busy)
            _busy.insert(key);
        else
            _busy.remove(key);
        for (int i = 0; i < _rules.size(); ++i) {
            if (keyOf(_rules.at(i)) == key)
                Q_EMIT dataChanged(index(i), index(i), {BusyRole});
        }
    }
}

void RulesModel::forget(int row)
{
    // Rows out of range are ignored, and so is a rule whose removal already runs.
    if (row < 0 || row >= _rules.size())
        return;
    // A copy: the row may move or go while the removal runs.
    const SenderRule rule = _rules.at(row);
    if (_busy.contains(keyOf(rule)))
        return;
    startHeld(remove(rule), lcSettingsScreens(), QStringLiteral("забыть правило"));
}

QCoro::Task<> RulesModel::remove(SenderRule rule)
{
    const QPointer<RulesModel> self(this);
    const QString key = keyOf(rule);
    ServiceContainer &box = ServiceContainer::instance();
    // The messenger is looked up with find and tested for null before use.
    std::shared_ptr<ClassificationService> service = box.get<ClassificationService>();
    std::shared_ptr<RelayRegistrar> registrar = box.get<RelayRegistrar>();
    std::shared_ptr<SnackBarMessenger> messenger = box.find<SnackBarMessenger>();
    // Set before awaiting, so the row shows busy and forget ignores it during the removal.
    _setBusy(key, true);
    try {
        co_await service->removeRule(rule);
    } catch (const std::exception &e) {
        // The row stays, and the user reads why.
        qCWarning(lcSettingsScreens, "rule not removed: %s", e.what());
        if (messenger)
            messenger->showText(describeMailError(e));
    }
    if (!self)
        co_return;
    // Cleared on success and failure alike; after a success the row stays until a reading after a
    // later revision drops it.
    _setBusy(key, false);
    // Runs whatever the removal's outcome.
    startHeld(registrar->syncPreferences(), lcSettingsScreens(), QStringLiteral("настройки на сервере"));
}

} // namespace velmo

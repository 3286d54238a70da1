/*
 * A QML list model of paired browsers, filled from PairingService::browsers. reload bumps
 * _generation and starts _load, which drops answers from older fetches and passes a good answer to
 * apply. apply turns the new list into keyed removals, moves, updates and insertions rather than a
 * reset. signOut flags a row in _signingOut and runs _signOut, which reloads on success; apply
 * keeps only flags whose keys are still listed. Failures become describeMailError text: the error
 * state before any list arrived, a snack bar after.
 */
#include "features/pairing/presentation/browsers_model.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/container/service_container.h"
#include "features/pairing/data/pairing_service.h"
#include "features/pairing/domain/browser_title.h"
#include "features/pairing/presentation/browser_detail.h"
#include "features/pairing/presentation/pairing_screens_log.h"
#include "shared/domain/mail_errors.h"
#include "ui/app_clock.h"
#include "ui/controls/snack_bar_messenger.h"

#include <QHash>
#include <QPointer>
#include <QTimeZone>

namespace velmo {

namespace {

ServiceContainer &container()
{
    return ServiceContainer::instance();
}

void showText(const QString &text)
{
    // Without a registered messenger the text is only logged.
    if (container().has<SnackBarMessenger>())
        container().get<SnackBarMessenger>()->showText(text);
    else
        qCWarning(lcPairingScreens).noquote() << "no snack bar for:" << text;
}

} // namespace

BrowsersModel::BrowsersModel(QObject *parent) : QAbstractListModel(parent)
{
    // Every screen that shows the list fetches it anew.
    reload();
}

BrowsersModel::~BrowsersModel() = default;

int BrowsersModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant BrowsersModel::data(const QModelIndex &index, int role) const
{
    // Guards against indexes that outlived a removal.
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const Row &row = _rows.at(index.row());
    switch (role) {
    case KeyRole:
        return row.key;
    case BrowserIdRole:
        return row.browser.id.value_or(QString());
    case TitleRole:
    case Qt::DisplayRole:
        return row.title;
    case DetailRole:
        return row.detail;
    case PhoneRole:
        return browserIsPhone(row.browser);
    case CanSignOutRole:
        // Mirrors the checks in signOut, so the button only shows where the call would act.
        return row.browser.id.has_value() && !row.browser.id->isEmpty();
    case SigningOutRole:
        return _signingOut.contains(row.key);
    default:
        return {};
    }
}

QHash<int, QByteArray> BrowsersModel::roleNames() const
{
    return {{KeyRole, "key"},     {BrowserIdRole, "browserId"},   {TitleRole, "title"},          {DetailRole, "detail"},
            {PhoneRole, "phone"}, {CanSignOutRole, "canSignOut"}, {SigningOutRole, "signingOut"}};
}

QString BrowsersModel::state() const
{
    // Once a list has arrived, later failures never change the state; before that, the error alone
    // decides between "loading" and "failed".
    if (!_loaded)
        return _error.isEmpty() ? QStringLiteral("loading") : QStringLiteral("failed");
    return _rows.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

void BrowsersModel::reload()
{
    // The generation is bumped before _load starts, so each task carries its own number and an
    // older task finishing late sees a mismatch and leaves the rows alone.
    startHeld(_load(++_generation), lcPairingScreens(), QStringLiteral("paired browsers"));
}

void BrowsersModel::retry()
{
    // Clearing the error and signalling first moves the state from "failed" back to "loading" at
    // once, before the new fetch answers.
    _error.clear();
    Q_EMIT stateChanged();
    reload();
}

int BrowsersModel::rowOfKey(const QString &key) const
{
    for (int i = 0; i < _rows.size(); ++i) {
        if (_rows.at(i).key == key)
            return i;
    }
    return -1;
}

QList<RelayBrowser> BrowsersModel::browsers() const
{
    QList<RelayBrowser> out;
    for (const Row &row : _rows)
        out << row.browser;
    return out;
}

void BrowsersModel::setReloading(bool reloading)
{
    if (_reloading == reloading)
        return;
    _reloading = reloading;
    Q_EMIT reloadingChanged();
}

QCoro::Task<> BrowsersModel::_load(quint64 generation)
{
    // Detects the model being destroyed while the fetch is awaited.
    const QPointer<BrowsersModel> self(this);
    setReloading(true);
    auto service = container().get<PairingService>();
    QList<RelayBrowser> list;
    std::exception_ptr failure;
    try {
        list = co_await service->browsers();
    } catch (...) {
        failure = std::current_exception();
    }
    // The page is gone, or a newer fetch answers for it.
    if (!self || generation != _generation)
        co_return;
    // Only the current fetch clears the spinner; a superseded one leaves it to the newer fetch.
    setReloading(false);
    if (failure) {
        const QString text = describeMailError(failure);
        if (_loaded) {
            // The list stays on screen; the failure goes to a snack bar.
            showText(text);
            co_return;
        }
        _error = text;
        Q_EMIT stateChanged();
        co_return;
    }
    _error.clear();
    _loaded = true;
    apply(list);
    Q_EMIT stateChanged();
}

void BrowsersModel::apply(const QList<RelayBrowser> &browsers)
{
    // One "now" for every row, so all day texts in one apply agree.
    const qint64 now = appClock(container()).nowMs();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    QList<Row> wanted;
    QSet<QString> keys;
    for (int i = 0; i < browsers.size(); ++i) {
        const RelayBrowser &b = browsers.at(i);
        // With id "abc" the key is "id:abc"; without an id, the position, e.g. "at:3" for the
        // fourth entry.
        QString key = b.id && !b.id->isEmpty() ? QStringLiteral("id:") + *b.id : QStringLiteral("at:%1").arg(i);
        // A relay that lists one id twice still gets one row per entry.
        for (int n = 2; keys.contains(key); ++n)
            key = QStringLiteral("%1#%2").arg(key.section(QLatin1Char('#'), 0, 0)).arg(n);
        // Traced: id "x" listed three times gives keys "id:x", "id:x#2" and "id:x#3".
        keys.insert(key);
        wanted << Row{key, b, browserTitle(b), browserDetail(b, now, zone)};
    }

    // Rows that went, from the end.
    for (int i = int(_rows.size()) - 1; i >= 0; --i) {
        // Walking from the end keeps the indexes of rows not yet visited valid after each removal.
        if (!keys.contains(_rows.at(i).key)) {
            beginRemoveRows({}, i, i);
            _rows.removeAt(i);
            endRemoveRows();
        }
    }
    // Then, position by position: the same row updates, a later one moves up, a new one goes in.
    for (int i = 0; i < wanted.size(); ++i) {
        const Row &want = wanted.at(i);
        // Positions before i already hold wanted's first i rows and keys are unique, so a found
        // row sits at i or later. Old A, B, C and new C, A: B goes, then C moves from 1 to 0, then
        // A at 1 only updates.
        const int at = rowOfKey(want.key);
        if (at == i) {
            Row &row = _rows[i];
            // Only the fields a row shows or acts on are compared; an unchanged row emits nothing.
            if (row.title != want.title || row.detail != want.detail || row.browser.id != want.browser.id
                || row.browser.os != want.browser.os) {
                row = want;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        if (at > i) {
            beginMoveRows({}, at, at, {}, i);
            _rows.move(at, i);
            endMoveRows();
            // The moved row takes the new data too, since its texts may differ.
            _rows[i] = want;
            Q_EMIT dataChanged(index(i), index(i));
            continue;
        }
        // The key is not in _rows at all, so the row is new.
        beginInsertRows({}, i, i);
        _rows.insert(i, want);
        endInsertRows();
    }
    // Flags of rows that left the list are dropped, so a returning key starts without one.
    QSet<QString> flags;
    for (const QString &key : std::as_const(_signingOut)) {
        if (keys.contains(key))
            flags.insert(key);
    }
    _signingOut = flags;
}

QModelIndex BrowsersModel::indexOfKey(const QString &key) const
{
    const int row = rowOfKey(key);
    return row < 0 ? QModelIndex() : index(row);
}

void BrowsersModel::signOut(const QString &key)
{
    const int row = rowOfKey(key);
    // A row already signing out ignores further taps.
    if (row < 0 || _signingOut.contains(key))
        return;
    const RelayBrowser &browser = _rows.at(row).browser;
    if (!browser.id || browser.id->isEmpty())
        return;
    _signingOut.insert(key);
    Q_EMIT dataChanged(index(row), index(row), {SigningOutRole});
    // Key, id and title are passed by value, so the task keeps them even if a reload replaces or
    // removes the row.
    startHeld(_signOut(key, *browser.id, _rows.at(row).title), lcPairingScreens(), QStringLiteral("sign out browser"));
}

QCoro::Task<> BrowsersModel::_signOut(QString key, QString id, QString title)
{
    const QPointer<BrowsersModel> self(this);
    auto service = container().get<PairingService>();
    try {
        co_await service->signOut(id);
    } catch (...) {
        const QString text = describeMailError(std::current_exception());
        // remove returns false when a reload's apply already dropped the flag, and then nothing is
        // signalled.
        if (self && _signingOut.remove(key)) {
            const QModelIndex at = indexOfKey(key);
            if (at.isValid())
                Q_EMIT dataChanged(at, at, {SigningOutRole});
        }
        showText(text);
        co_return;
    }
    // The browser is signed out whether or not the page is still there.
    showText(QStringLiteral("Почта закрыта в «") + title + QStringLiteral("»"));
    // The flag is not cleared here; the reload's apply drops it once the relay no longer lists the
    // browser.
    if (self)
        reload();
}

} // namespace velmo

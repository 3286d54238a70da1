/*
 * Turns typed text into a trimmed query after a 200 ms debounce, hands it to the cached search
 * value, and mirrors that value's results into the row model. searchServers skips the wait and
 * also starts a server search, counted in _searching. Every query change runs _resultsChanged at
 * once, so an empty query clears the rows without waiting for the cache.
 */
#include "features/mail/presentation/search_view_model.h"

#include "core/async/async.h"
#include "core/async/held_work.h"
#include "features/mail/data/mail_sync.h"
#include "features/mail/presentation/inbox_pager.h"
#include "features/mail/presentation/mail_screen_state.h"
#include "features/mail/presentation/message_selection.h"

#include <QMetaObject>
#include <QPointer>

namespace velmo {

SearchViewModel::SearchViewModel(QObject *parent)
    : ScreenModel(parent), _rows(new MessageListModel(this)), _results(new SearchResultsValue(this))
{
    if (container().has<MailScreenState>())
        _selection = service<MailScreenState>()->selection();
    _rows->setShowCategory(true);
    connect(_results, &CacheValueHandle::changed, this, &SearchViewModel::_resultsChanged);
}

SearchViewModel::~SearchViewModel()
{
    // Cancelled first, so a pending debounce never fires into the destroyed model.
    _debounce.reset();
    // After the page has gone, so the shell's selection bar does not stay behind it.
    if (QPointer<MessageSelection> selection = _selection)
        QMetaObject::invokeMethod(
            selection,
            [selection] {
                if (selection)
                    selection->clear();
            },
            Qt::QueuedConnection);
}

void SearchViewModel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
    // Each key replaces the timer, restarting the wait: typing "ab " settles as the query "ab" 200
    // ms after the last key.
    _debounce = clock().singleShot(kDebounceMs, [this] {
        _debounce.reset();
        _setQuery(_text.trimmed());
    });
}

void SearchViewModel::clear()
{
    _debounce.reset();
    if (!_text.isEmpty()) {
        _text.clear();
        Q_EMIT textChanged();
    }
    _setQuery(QString());
}

void SearchViewModel::_setQuery(const QString &query)
{
    // Text that trims to the current query, such as an added space, changes nothing.
    if (query == _query)
        return;
    _query = query;
    _results->setQuery(query);
    Q_EMIT queryChanged();
    Q_EMIT searchingChanged();
    _resultsChanged();
}

void SearchViewModel::_resultsChanged()
{
    // A new query's value is loading: the previous rows stay until its results are in.
    // A failed one shows its error in place of the rows.
    if (_query.isEmpty() || _results->failed())
        _rows->setMessages({});
    else if (!_results->loading())
        _rows->setMessages(_results->messages());
    Q_EMIT resultsChanged();
}

bool SearchViewModel::loading() const
{
    return !_query.isEmpty() && _results->loading();
}

bool SearchViewModel::noResults() const
{
    return !_query.isEmpty() && _results->ready() && _results->count() == 0;
}

QString SearchViewModel::error() const
{
    return _query.isEmpty() || !_results->failed() ? QString() : _results->errorText();
}

void SearchViewModel::searchServers()
{
    const QString query = _text.trimmed();
    if (query.isEmpty())
        return;
    _debounce.reset();
    _setQuery(query);
    // The local query is set first, so the rows and the server search are for the same trimmed
    // text.
    startHolding(container(), service<MailSync>(), _searchServer(query), lcScreens(),
                 QStringLiteral("искать на серверах"));
}

QCoro::Task<> SearchViewModel::_searchServer(QString query)
{
    const QPointer<SearchViewModel> self(this);
    std::shared_ptr<MailSync> sync = service<MailSync>();
    ++_searching;
    Q_EMIT searchingChanged();
    try {
        QCoro::Task<> search = sync->searchServer(query);
        co_await std::move(search);
    } catch (...) {
        // Failures of single accounts are the sync's to log; the page shows none.
    }
    // When the model went away during the search, the counter is left alone. Otherwise the counter
    // drops even when the search failed, since failures are caught above.
    if (!self)
        co_return;
    --_searching;
    // Set only when a search ends, so serverDone turns true for a query only after its server
    // search.
    _serverQuery = query;
    Q_EMIT searchingChanged();
}

} // namespace velmo

#pragma once

// The search page's state: the typed text, the query the results are for (the text trimmed, 200 ms
// after the last key on the app's clock), the cached mail matching it as list rows with category
// marks, and the search of the servers' inboxes for older mail. A new query keeps the previous
// rows until its own results are in, so the list changes by key and never blinks.

#include "features/mail/presentation/mail_values.h"
#include "features/mail/presentation/message_list_model.h"
#include "ui/screen_model.h"

#include "core/async/clock.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace velmo {

class MessageSelection;

class SearchViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(velmo::MessageListModel *rows READ rows CONSTANT)
    Q_PROPERTY(velmo::SearchResultsValue *results READ results CONSTANT)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The trimmed text the results are for; empty: "Что ищем?".
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    // A server search is running.
    Q_PROPERTY(bool searching READ searching NOTIFY searchingChanged)
    // The query of the last server search that ended.
    Q_PROPERTY(QString serverQuery READ serverQuery NOTIFY searchingChanged)
    // The servers were searched for the query shown: "Поиск на серверах выполнен.".
    Q_PROPERTY(bool serverDone READ serverDone NOTIFY searchingChanged)
    // The results of the query are computed and there are none.
    Q_PROPERTY(bool noResults READ noResults NOTIFY resultsChanged)
    // The local query failed: describeMailError of it; empty otherwise.
    Q_PROPERTY(QString error READ error NOTIFY resultsChanged)
    // A new query runs: the rows on screen are the previous query's (shown dimmed).
    Q_PROPERTY(bool loading READ loading NOTIFY resultsChanged)

public:
    static constexpr qint64 kDebounceMs = 200;

    explicit SearchViewModel(QObject *parent = nullptr);
    ~SearchViewModel() override;

    MessageListModel *rows() const { return _rows; }
    SearchResultsValue *results() const { return _results; }
    QString text() const { return _text; }
    void setText(const QString &text);
    QString query() const { return _query; }
    bool loading() const;
    bool searching() const { return _searching > 0; }
    QString serverQuery() const { return _serverQuery; }
    bool serverDone() const { return !searching() && !_query.isEmpty() && _serverQuery == _query; }
    bool noResults() const;
    QString error() const;

    // "Очистить": empties the field and the query at once.
    Q_INVOKABLE void clear();
    // Enter and "Искать и в старых письмах": the typed text, locally at once and on the servers.
    Q_INVOKABLE void searchServers();

Q_SIGNALS:
    void textChanged();
    void queryChanged();
    void searchingChanged();
    void resultsChanged();

private:
    void _setQuery(const QString &query);
    void _resultsChanged();
    QCoro::Task<> _searchServer(QString query);

    MessageListModel *_rows;
    SearchResultsValue *_results;
    QPointer<MessageSelection> _selection;
    std::unique_ptr<Timer> _debounce;
    QString _text;
    QString _query;
    QString _serverQuery;
    // Server searches running: the indicator stays until the last one ends.
    int _searching = 0;
};

} // namespace velmo

#pragma once

// One address line of the compose screen: the typed text, the suggestions from the mail cache and
// the turning of text into recipients. It owns no list: it shows the contacts it was last given and
// reports every change as a whole new list through the change handler (the compose screen applies
// it at once, so the list is current when the next key arrives).
//
// Suggestions follow the input 150 ms after the last keystroke (on the app clock). Only the newest
// query counts, and only while its text is still what is typed: a slower older query, or one started
// before the text became a chip, never shows a list for text that is gone.

#include "quillbase/records/mail_summary.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcCompose)

namespace velmo {

class Timer;

class RecipientFieldController : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the compose screen makes its three fields")
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    // {email, name, displayName} for each chip.
    Q_PROPERTY(QVariantList contacts READ contactList NOTIFY contactsChanged)
    Q_PROPERTY(QVariantList suggestions READ suggestionList NOTIFY suggestionsChanged)
    Q_PROPERTY(int highlighted READ highlighted NOTIFY highlightedChanged)

public:
    static constexpr qint64 kSuggestDelayMs = 150;

    explicit RecipientFieldController(QString label, QObject *parent = nullptr);
    ~RecipientFieldController() override;

    using ChangeHandler = std::function<void(const QList<MailContact> &)>;
    // Called with the complete new list on every change; without one the field keeps it itself.
    void setChangeHandler(ChangeHandler handler) { _onChange = std::move(handler); }

    const QString &label() const { return _label; }
    const QString &text() const { return _text; }
    const QList<MailContact> &contacts() const { return _contacts; }
    void setContacts(const QList<MailContact> &contacts);
    const QList<MailContact> &suggestions() const { return _suggestions; }
    QVariantList contactList() const;
    QVariantList suggestionList() const;
    int highlighted() const { return _highlighted; }

    // Turns the typed text into a recipient if it is one. True when the field is clean now; false when
    // the text is no address (it stays for correction).
    Q_INVOKABLE bool commitPending();
    // The input's change handler.
    Q_INVOKABLE void onChanged(const QString &text);
    // Enter: takes the highlighted suggestion, else commits the text.
    Q_INVOKABLE void accept();
    Q_INVOKABLE void pickSuggestion(int index);
    // Up (-1) and Down (+1) through the suggestions.
    Q_INVOKABLE void moveHighlight(int step);
    // Esc: true when there were suggestions to hide.
    Q_INVOKABLE bool hideSuggestions();
    Q_INVOKABLE void removeContact(const QString &email);
    // Backspace in an empty input.
    Q_INVOKABLE void removeLast();

    // The address check of typed text (a no-break space counts as white space).
    static bool isAddress(const QString &text);
    // What commitPending makes of a typed text: the address in lower case, "" for nothing, none
    // when it is no address (one trailing separator is dropped).
    static std::optional<QString> _pendingAddress(const QString &text);
    void _add(const MailContact &contact);

Q_SIGNALS:
    void textChanged();
    void contactsChanged();
    void suggestionsChanged();
    void highlightedChanged();

private:
    void _setText(const QString &text);
    void _setSuggestions(QList<MailContact> suggestions);
    void _report(const QList<MailContact> &contacts);
    void _takeList(const QString &text);
    void _schedule(const QString &text);
    QCoro::Task<> _suggest(QString text, quint64 serial);

    const QString _label;
    QString _text;
    QList<MailContact> _contacts;
    QList<MailContact> _suggestions;
    int _highlighted = -1;
    ChangeHandler _onChange;
    std::unique_ptr<Timer> _timer;
    quint64 _serial = 0; // the newest query; older answers are dropped
};

} // namespace velmo

/*
 * Turns what is typed in one recipient line into contacts, and looks up address suggestions while
 * typing. onChanged routes each edit. A trailing separator or space commits the text or takes a
 * pasted list, a separator inside the text takes a list, and anything else schedules a lookup on
 * the app clock that later runs _suggest against the mail cache. Every change to the contacts goes
 * out as a complete new list through _report. The field replaces its own list only when no change
 * handler is set. _serial and _timer are shared by scheduling and answers: each chip added, list
 * taken or hide bumps the serial and drops the timer, so an answer for earlier text is thrown
 * away.
 */
#include "features/compose/presentation/recipient_field_controller.h"

#include "core/async/held_work.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/logging/log.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/data/mail_cache.h"

#include <QPointer>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcCompose, "velmo.compose")

namespace velmo {

namespace {

// The name is an empty string when the contact has none, so QML always gets all three keys.
QVariantMap toMap(const MailContact &c)
{
    return {{QStringLiteral("email"), c.email()},
            {QStringLiteral("name"), c.name().value_or(QString())},
            {QStringLiteral("displayName"), c.displayName()}};
}

QVariantList toList(const QList<MailContact> &contacts)
{
    QVariantList out;
    out.reserve(contacts.size());
    for (const MailContact &c : contacts)
        out << toMap(c);
    return out;
}

} // namespace

RecipientFieldController::RecipientFieldController(QString label, QObject *parent)
    : ScreenModel(parent), _label(std::move(label))
{
}

RecipientFieldController::~RecipientFieldController() = default;

bool RecipientFieldController::isAddress(const QString &text)
{
    static const QRegularExpression email(QStringLiteral("^[^@\\s,;<>]+@[^@\\s,;<>]+\\.[^@\\s,;<>]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    // The sender refuses quotes, parentheses and colons much later, in the outbox; refuse them here.
    return email.match(text).hasMatch() && isSendableAddress(text.toLower());
}

// An equal list emits nothing, so a handler that applies the same list back causes no extra
// contactsChanged.
void RecipientFieldController::setContacts(const QList<MailContact> &contacts)
{
    if (contacts == _contacts)
        return;
    _contacts = contacts;
    Q_EMIT contactsChanged();
}

QVariantList RecipientFieldController::contactList() const
{
    return toList(_contacts);
}
QVariantList RecipientFieldController::suggestionList() const
{
    return toList(_suggestions);
}

// With a handler set, the new list is only proposed; _contacts changes only when the owner calls
// setContacts with it.
void RecipientFieldController::_report(const QList<MailContact> &contacts)
{
    if (_onChange)
        _onChange(contacts);
    else
        setContacts(contacts);
}

std::optional<QString> RecipientFieldController::_pendingAddress(const QString &text)
{
    static const QRegularExpression separator(QStringLiteral("[,;]$"));
    QString value = text.trimmed();
    value.remove(separator);
    if (value.isEmpty())
        return QString();
    if (!isAddress(value))
        return std::nullopt;
    return value.toLower();
}

// Empty text counts as success without adding anything. An invalid address leaves the text and the
// suggestions as they are.
bool RecipientFieldController::commitPending()
{
    const std::optional<QString> address = _pendingAddress(_text);
    if (!address)
        return false;
    if (!address->isEmpty())
        _add(MailContact(*address));
    return true;
}

// A contact whose email is already present is not reported again, but the text and suggestions are
// still cleared, so picking an existing contact just empties the input.
void RecipientFieldController::_add(const MailContact &contact)
{
    const bool present = std::any_of(_contacts.cbegin(), _contacts.cend(),
                                     [&](const MailContact &c) { return c.email() == contact.email(); });
    if (!present) {
        QList<MailContact> next = _contacts;
        next << contact;
        _report(next);
    }
    // Whatever is still on its way belongs to text that is gone now.
    _timer.reset();
    ++_serial;
    _setText(QString());
    _setSuggestions({});
}

// An unchanged text does nothing, so the same text reported twice starts no second lookup.
void RecipientFieldController::onChanged(const QString &text)
{
    if (text == _text)
        return;
    _setText(text);
    if (text.endsWith(QLatin1Char(',')) || text.endsWith(QLatin1Char(';')) || text.endsWith(QLatin1Char(' '))) {
        if (text.contains(QRegularExpression(QStringLiteral("[,;].*\\S"))))
            _takeList(text);
        else
            commitPending();
        return;
    }
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char(';'))) {
        _takeList(text);
        return;
    }
    _schedule(text);
}

// A pasted list: every piece that is an address becomes a chip, the rest stays typed.
void RecipientFieldController::_takeList(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,;]"));
    QStringList rest;
    int taken = 0;
    QList<MailContact> next = _contacts;
    for (const QString &raw : text.split(separators)) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        // Only a piece that parses to exactly one contact whose email passes isAddress becomes a
        // chip; anything else is kept as typed text.
        const QList<MailContact> parsed = parseAddressList(piece);
        if (parsed.size() != 1 || !isAddress(parsed.first().email())) {
            rest << piece;
            continue;
        }
        const MailContact &c = parsed.first();
        // taken also counts pieces that were already chips, so a pasted list of duplicates is
        // still removed from the text.
        ++taken;
        if (std::none_of(next.cbegin(), next.cend(), [&](const MailContact &n) { return n.email() == c.email(); }))
            next << c;
    }
    if (taken == 0) {
        // Nothing here is an address: the text stays as typed.
        _schedule(text);
        return;
    }
    if (next != _contacts)
        _report(next);
    _timer.reset();
    ++_serial;
    _setSuggestions({});
    _setText(rest.join(QStringLiteral(", ")));
}

void RecipientFieldController::_schedule(const QString &text)
{
    // The serial is taken now, so any keystroke, chip or hide before the delay passes makes this
    // lookup's answer stale. The QPointer guards the callback if the field is gone when it fires.
    const quint64 serial = ++_serial;
    const QPointer<RecipientFieldController> self(this);
    _timer = clock().singleShot(kSuggestDelayMs, [self, text, serial] {
        if (!self)
            return;
        const QString query = text.trimmed();
        // One character or less clears the suggestions instead of querying: "a" shows nothing,
        // "ab" queries.
        if (query.size() <= 1) {
            self->_setSuggestions({});
            return;
        }
        startHeld(self->_suggest(query, serial), lcCompose(), QStringLiteral("подсказки адресов"));
    });
}

QCoro::Task<> RecipientFieldController::_suggest(QString text, quint64 serial)
{
    // self is checked after the await because the field may be destroyed while the cache works.
    const QPointer<RecipientFieldController> self(this);
    QList<MailContact> found;
    try {
        std::shared_ptr<MailCache> cache = service<MailCache>();
        found = co_await cache->suggestContacts(text);
    } catch (...) {
        logFailure(lcCompose(), QStringLiteral("подсказки адресов"), std::current_exception());
        co_return; // the list stays as it was
    }
    // An answer is applied only if no newer query, chip or hide came in and the trimmed input
    // still equals the query.
    if (!self || serial != self->_serial || self->_text.trimmed() != text)
        co_return;
    self->_setSuggestions(std::move(found));
}

void RecipientFieldController::accept()
{
    // With no highlight (-1), Enter falls back to committing the typed text.
    if (_highlighted >= 0 && _highlighted < _suggestions.size()) {
        _add(_suggestions.at(_highlighted));
        return;
    }
    commitPending();
}

void RecipientFieldController::pickSuggestion(int index)
{
    if (index >= 0 && index < _suggestions.size())
        _add(_suggestions.at(index));
}

void RecipientFieldController::moveHighlight(int step)
{
    if (_suggestions.isEmpty())
        return;
    // The highlight runs from -1 (none) to the last suggestion. With 3 suggestions, Down at 2
    // stays at 2 and Up at 0 goes to -1.
    const int next = std::clamp(_highlighted + step, -1, int(_suggestions.size()) - 1);
    if (next == _highlighted)
        return;
    _highlighted = next;
    Q_EMIT highlightedChanged();
}

bool RecipientFieldController::hideSuggestions()
{
    // Pending lookups are dropped even when nothing is shown, so a query still on its way cannot
    // reopen the list after Esc.
    _timer.reset();
    ++_serial;
    if (_suggestions.isEmpty())
        return false;
    _setSuggestions({});
    return true;
}

void RecipientFieldController::removeContact(const QString &email)
{
    // Emails are compared exactly; an email not in the list reports nothing.
    QList<MailContact> next;
    for (const MailContact &c : _contacts) {
        if (c.email() != email)
            next << c;
    }
    if (next != _contacts)
        _report(next);
}

void RecipientFieldController::removeLast()
{
    // Only an empty input removes a chip, so Backspace with text left edits the text instead.
    if (!_text.isEmpty() || _contacts.isEmpty())
        return;
    QList<MailContact> next = _contacts;
    next.removeLast();
    _report(next);
}

void RecipientFieldController::_setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    Q_EMIT textChanged();
}

void RecipientFieldController::_setSuggestions(QList<MailContact> suggestions)
{
    // Any new list, even an equal one, resets the highlight to -1; highlightedChanged fires only
    // if something was highlighted.
    const bool highlightMoves = _highlighted != -1;
    _highlighted = -1;
    if (suggestions != _suggestions) {
        _suggestions = std::move(suggestions);
        Q_EMIT suggestionsChanged();
    }
    if (highlightMoves)
        Q_EMIT highlightedChanged();
}

} // namespace velmo

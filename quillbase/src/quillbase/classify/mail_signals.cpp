/*
 * Builds the normalised MailSignals record and answers sender and header questions about it. Both
 * constructors store the sender trimmed and lower-cased and key the header hash by lower-cased
 * name, so every lookup lower-cases the requested name the same way before searching. The map
 * constructor delegates with an empty header list and then fills the hash itself.
 */
#include "quillbase/classify/mail_signals.h"

namespace velmo {

namespace {
// Callers mostly pass lower-case literals; skip the copy then.
QString lowerName(const QString &name)
{
    // Any upper-case character forces a lower-cased copy: "List-Id" becomes "list-id", while
    // "list-id" is returned as given.
    for (QChar c : name) {
        if (c.isUpper())
            return name.toLower();
    }
    return name;
}
} // namespace

MailSignals::MailSignals(const QString &from, QString subject, QString preview,
                         const QList<std::pair<QString, QString>> &headers, bool inJunkFolder, QList<QString> labels,
                         bool knownCorrespondent, bool addressedToMe, int recipientCount)
    : _from(from.trimmed().toLower()),
      _subject(std::move(subject)),
      _preview(std::move(preview)),
      _inJunkFolder(inJunkFolder),
      _labels(std::move(labels)),
      _knownCorrespondent(knownCorrespondent),
      _addressedToMe(addressedToMe),
      _recipientCount(recipientCount)
{
    _headers.reserve(headers.size());
    for (const auto &[name, value] : headers)
        _headers.insert(name.toLower(), value);
}

MailSignals::MailSignals(const QString &from, QString subject, QString preview, const QMap<QString, QString> &headers,
                         bool inJunkFolder, QList<QString> labels, bool knownCorrespondent, bool addressedToMe,
                         int recipientCount)
    : MailSignals(from, std::move(subject), std::move(preview), QList<std::pair<QString, QString>>(), inJunkFolder,
                  std::move(labels), knownCorrespondent, addressedToMe, recipientCount)
{
    // The delegated constructor received an empty list, so the hash starts empty here. QMap keys
    // that differ only in case collapse into one entry, and the one later in the map's key order
    // wins.
    _headers.reserve(headers.size());
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it)
        _headers.insert(it.key().toLower(), it.value());
}

QString MailSignals::fromDomain() const
{
    // Splitting at the last "@" lets the local part hold an "@": "\"a@b\"@example.com" gives the
    // domain "example.com".
    const qsizetype at = _from.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? QString() : _from.mid(at + 1);
}

QString MailSignals::fromLocalPart() const
{
    const qsizetype at = _from.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? _from : _from.left(at);
}

std::optional<QString> MailSignals::header(const QString &name) const
{
    // Stored names are lower-case, so header("X-Spam-Flag") and header("x-spam-flag") find the
    // same entry.
    auto it = _headers.constFind(lowerName(name));
    if (it == _headers.constEnd())
        return std::nullopt;
    return *it;
}

bool MailSignals::hasHeader(const QString &name) const
{
    return _headers.contains(lowerName(name));
}

} // namespace velmo

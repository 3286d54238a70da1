// GLib headers come before Qt's (see QT_NO_KEYWORDS).
#include <gmime/gmime.h>

#include "quillbase/records/mail_summary.h"

#include "core/errors/velmo_error.h"

#include <QRegularExpression>

#include <cmath>

namespace velmo {

namespace {

// Turns a present but empty name into none, so a contact never holds an empty name and equality
// and hashing cannot tell the two apart.
std::optional<QString> nonEmpty(std::optional<QString> name)
{
    if (name && name->isEmpty())
        return std::nullopt;
    return name;
}

// Turns null into an empty QString, since the GMime getters used below can hand back null for an
// absent name or address.
QString fromUtf8OrEmpty(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// A JSON number truncated toward zero; anything else, or a value beyond qint64, is a FormatError.
qint64 truncatedNumber(const Json &value, std::string_view key)
{
    // Integers go through json::integerOf, and a value it cannot give falls through to the
    // FormatError below.
    if (value.is_number_integer()) {
        if (auto i = json::integerOf(value))
            return *i;
    } else if (value.is_number_float()) {
        // Truncation goes toward zero, so 1.9 gives 1 and -1.9 gives -1.
        const double d = std::trunc(value.get<double>());
        // The bounds are -2^63 and 2^63 as doubles, checked before the cast, because converting a
        // double outside qint64 is undefined in C++.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return qint64(d);
    }
    throw FormatError(
        QStringLiteral("field \"%1\": expected a number").arg(QLatin1String(key.data(), qsizetype(key.size()))));
}

// Only a JSON boolean true counts. A missing key, false, the string "true" or the number 1 all
// give false.
bool literalTrue(const Json &obj, std::string_view key)
{
    auto it = obj.find(key);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

// A missing field gives an empty list and a non-array throws. Each item must pass
// MailContact::fromJson, so one bad item fails the whole read.
QList<MailContact> contactList(const Json &obj, std::string_view key)
{
    QList<MailContact> out;
    const Json *v = json::field(obj, key);
    if (!v)
        return out;
    if (!v->is_array())
        throw FormatError(
            QStringLiteral("field \"%1\": expected an array").arg(QLatin1String(key.data(), qsizetype(key.size()))));
    out.reserve(qsizetype(v->size()));
    for (const Json &item : *v)
        out.append(MailContact::fromJson(item));
    return out;
}

// Always gives an array, empty for no contacts, so "to" and "cc" are written even when they are
// empty.
Json contactArray(const QList<MailContact> &contacts)
{
    Json array = Json::array();
    for (const MailContact &c : contacts)
        array.push_back(c.toJson());
    return array;
}

// First "<…>" of a header value, else its first word; none when the result is empty.
std::optional<QString> firstMessageId(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    // The match needs at least one character between the brackets. For "x <a@b> <c@d>" the result
    // is "<a@b>", while "<>" does not match and falls to the first-word rule.
    static const QRegularExpression bracketed(QStringLiteral("<[^>]+>"));
    const QRegularExpressionMatch m = bracketed.match(*value);
    if (m.hasMatch())
        return m.captured(0);
    // With no bracketed id, "  abc def" gives "abc". A value that is empty or all blanks leaves
    // end at 0 and gives none.
    const QString trimmed = value->trimmed();
    qsizetype end = 0;
    while (end < trimmed.size() && !trimmed.at(end).isSpace())
        ++end;
    if (end == 0)
        return std::nullopt;
    return trimmed.left(end);
}

} // namespace

// Every constructor path goes through nonEmpty, so the no-empty-name rule also holds for contacts
// read from JSON.
MailContact::MailContact(QString email, std::optional<QString> name)
    : _email(std::move(email)), _name(nonEmpty(std::move(name)))
{
}

MailContact MailContact::fromAddress(const QString &name, const QString &address)
{
    // Only one quote is removed at each end. "\"Ann\"" gives Ann, and "\"\"" becomes empty and so
    // gives no name.
    QString cleaned = name.trimmed();
    if (cleaned.startsWith(QLatin1Char('"')))
        cleaned.remove(0, 1);
    if (cleaned.endsWith(QLatin1Char('"')))
        cleaned.chop(1);
    cleaned = cleaned.trimmed();
    return MailContact(address.trimmed().toLower(), cleaned.isEmpty() ? std::nullopt : std::optional<QString>(cleaned));
}

MailContact MailContact::fromAddress(InternetAddress *address)
{
    // A group address or null gives a default contact, with an empty email and no name.
    if (!address || !INTERNET_ADDRESS_IS_MAILBOX(address))
        return MailContact();
    return fromAddress(fromUtf8OrEmpty(internet_address_get_name(address)),
                       fromUtf8OrEmpty(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
}

QString MailContact::displayName() const
{
    if (_name && !_name->isEmpty())
        return *_name;
    const qsizetype at = _email.indexOf(QLatin1Char('@'));
    if (at > 0)
        return _email.left(at);
    return _email;
}

InternetAddress *MailContact::toMailAddress() const
{
    // Both byte arrays outlive the GMime call. An absent name is passed as null, not as an empty
    // string.
    const QByteArray name = _name ? _name->toUtf8() : QByteArray();
    const QByteArray email = _email.toUtf8();
    return internet_address_mailbox_new(_name ? name.constData() : nullptr, email.constData());
}

Json MailContact::toJson() const
{
    Json j = Json::object();
    j["email"] = json::toStd(_email);
    if (_name)
        j["name"] = json::toStd(*_name);
    return j;
}

MailContact MailContact::fromJson(const Json &j)
{
    json::requireObject(j, "contact");
    const QString email = json::requireString(j, "email");
    std::optional<QString> name;
    auto it = j.find("name");
    if (it != j.end() && it->is_string())
        name = json::toQString(it->get_ref<const std::string &>());
    return MailContact(email, std::move(name));
}

size_t qHash(const MailContact &contact, size_t seed) noexcept
{
    // Hashes the same fields that operator== compares, so equal contacts hash equally.
    return qHashMulti(seed, contact.email(), contact.name().has_value(), contact.name().value_or(QString()));
}

MailSignals MailSummary::signals(bool inJunkFolder, bool knownCorrespondent, const QSet<QString> &ownAddresses) const
{
    bool toMe = false;
    // Looks through To and then Cc, and stops at the first address found in ownAddresses. The
    // comparison is exact and case-sensitive.
    for (const QList<MailContact> *list : {&to, &cc}) {
        for (const MailContact &c : *list) {
            if (ownAddresses.contains(c.email())) {
                toMe = true;
                break;
            }
        }
        if (toMe)
            break;
    }
    // The recipient count is the number of To and Cc entries, duplicates included.
    return MailSignals(from.email(), subject, preview, signalHeaders, inJunkFolder, labels, knownCorrespondent, toMe,
                       int(to.size() + cc.size()));
}

Json MailSummary::toJson() const
{
    Json j = Json::object();
    j["uid"] = uid;
    // Optional fields are left out when unset. The scalars, lists, headers and labels are always
    // written, even when empty.
    if (messageId)
        j["messageId"] = json::toStd(*messageId);
    if (inReplyTo)
        j["inReplyTo"] = json::toStd(*inReplyTo);
    if (threadId)
        j["threadId"] = json::toStd(*threadId);
    j["from"] = from.toJson();
    j["to"] = contactArray(to);
    j["cc"] = contactArray(cc);
    if (replyTo)
        j["replyTo"] = replyTo->toJson();
    j["subject"] = json::toStd(subject);
    j["preview"] = json::toStd(preview);
    j["date"] = date;
    j["seen"] = seen;
    j["flagged"] = flagged;
    j["answered"] = answered;
    j["hasAttachments"] = hasAttachments;
    j["size"] = size;
    Json headers = Json::object();
    for (auto it = signalHeaders.constBegin(); it != signalHeaders.constEnd(); ++it)
        headers[json::toStd(it.key())] = json::toStd(it.value());
    j["signalHeaders"] = std::move(headers);
    Json labelArray = Json::array();
    for (const QString &label : labels)
        labelArray.push_back(json::toStd(label));
    j["labels"] = std::move(labelArray);
    return j;
}

MailSummary MailSummary::fromJson(const Json &j)
{
    json::requireObject(j, "summary");
    MailSummary s;
    // uid and date are required. A missing field throws here, and a present one that is not a
    // number throws in truncatedNumber.
    const Json *uid = json::field(j, "uid");
    if (!uid)
        throw FormatError(QStringLiteral("field \"uid\": expected a number"));
    s.uid = truncatedNumber(*uid, "uid");
    s.messageId = json::optionalString(j, "messageId");
    s.inReplyTo = json::optionalString(j, "inReplyTo");
    s.threadId = json::optionalString(j, "threadId");
    s.from = MailContact::fromJson(json::requireObjectField(j, "from"));
    s.to = contactList(j, "to");
    s.cc = contactList(j, "cc");
    // When replyTo is given it must be a contact object, or MailContact::fromJson throws.
    if (const Json *replyTo = json::field(j, "replyTo"))
        s.replyTo = MailContact::fromJson(*replyTo);
    // A missing subject or preview becomes an empty string rather than failing the read.
    s.subject = json::optionalString(j, "subject").value_or(QString());
    s.preview = json::optionalString(j, "preview").value_or(QString());
    const Json *date = json::field(j, "date");
    if (!date)
        throw FormatError(QStringLiteral("field \"date\": expected a number"));
    s.date = truncatedNumber(*date, "date");
    s.seen = literalTrue(j, "seen");
    s.flagged = literalTrue(j, "flagged");
    s.answered = literalTrue(j, "answered");
    s.hasAttachments = literalTrue(j, "hasAttachments");
    // size is optional and stays 0 when missing.
    if (const Json *size = json::field(j, "size"))
        s.size = truncatedNumber(*size, "size");
    if (const Json *headers = json::field(j, "signalHeaders")) {
        if (!headers->is_object())
            throw FormatError(QStringLiteral("field \"signalHeaders\": expected an object"));
        // One header value that is not text fails the whole summary, not just that header.
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            if (!it->is_string())
                throw FormatError(QStringLiteral("field \"signalHeaders\": expected text values"));
            s.signalHeaders.insert(json::toQString(it.key()), json::toQString(it->get_ref<const std::string &>()));
        }
    }
    if (const Json *labels = json::field(j, "labels")) {
        if (!labels->is_array())
            throw FormatError(QStringLiteral("field \"labels\": expected an array"));
        // Likewise, a single label that is not text fails the whole read.
        for (const Json &label : *labels) {
            if (!label.is_string())
                throw FormatError(QStringLiteral("field \"labels\": expected text items"));
            s.labels.append(json::toQString(label.get_ref<const std::string &>()));
        }
    }
    return s;
}

std::optional<QString> threadKey(const std::optional<QString> &gmailThreadId, const std::optional<QString> &references,
                                 const std::optional<QString> &inReplyTo, const std::optional<QString> &messageId)
{
    // An empty Gmail thread id counts as none and falls through to the headers. "123" gives
    // "gm:123".
    if (gmailThreadId && !gmailThreadId->isEmpty())
        return QStringLiteral("gm:") + *gmailThreadId;
    // The headers are tried in this order. A References that is present but yields no id falls to
    // In-Reply-To, so for References "<a@x> <b@x>" the key is "<a@x>".
    for (const std::optional<QString> *header : {&references, &inReplyTo, &messageId}) {
        if (auto id = firstMessageId(*header))
            return id;
    }
    return std::nullopt;
}

bool isSendableAddress(const QString &address)
{
    // Needs exactly one "@" with at least one character on each side. Neither side may hold
    // whitespace, angle brackets, comma, semicolon, colon, quote, parentheses, square brackets,
    // backslash or a second "@". "a@b" passes, while "a b@c" and "a@b@c" fail.
    static const QRegularExpression shape(QStringLiteral("^[^\\s<>,;:\"()\\[\\]\\\\@]+@[^\\s<>,;:\"()\\[\\]\\\\@]+$"));
    // The length cap is checked first, so over-long input never reaches the regex.
    if (address.size() > 320 || !shape.match(address).hasMatch())
        return false;
    // Also rejects control and format characters such as zero-width marks, which the \s class in
    // the pattern does not cover.
    for (QChar c : address) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c.isSpace())
            return false;
    }
    return true;
}

} // namespace velmo

#include "imap_envelope.h"

#include "mime_message.h"

namespace velmo {

QString ImapAddress::address() const
{
    if (host.isEmpty())
        return mailbox;
    return mailbox + QLatin1Char('@') + host;
}

bool ImapAddress::isComplete() const
{
    return !mailbox.isEmpty() && !host.isEmpty();
}

MailContact ImapAddress::contact() const
{
    if (isComplete())
        return MailContact::fromAddress(name, address());
    // Nothing to write to: the name, else the bare local part, and no address.
    return MailContact::fromAddress(name.isEmpty() ? mailbox : name, QString());
}

namespace {

std::optional<QByteArray> nstring(const ImapValue &v)
{
    if (v.isString() || v.isAtom())
        return v.bytes();
    return std::nullopt;
}

// What servers write where an address lacks a part (Dovecot; UW-IMAP and its heirs).
bool isPlaceholder(const QString &part)
{
    return part.compare(QLatin1String("MISSING_DOMAIN"), Qt::CaseInsensitive) == 0
        || part.compare(QLatin1String("MISSING_MAILBOX"), Qt::CaseInsensitive) == 0
        || part.compare(QLatin1String(".MISSING-HOST-NAME."), Qt::CaseInsensitive) == 0;
}

QString addressPart(const ImapValue &v)
{
    QString part = mime::decode8bit(v.bytes());
    return isPlaceholder(part) ? QString() : part;
}

bool isGroupEnd(const ImapValue &a)
{
    return a[2].isNil() && a[3].isNil();
}

// Whether the NIL-host entry at `i` starts a group: a group end follows before any other entry
// with a NIL host (groups do not nest).
bool opensGroup(const std::vector<ImapValue> &items, size_t i)
{
    for (size_t j = i + 1; j < items.size(); ++j) {
        const ImapValue &b = items[j];
        if (!b.isList() || b.size() < 4 || !b[3].isNil())
            continue;
        return isGroupEnd(b);
    }
    return false;
}

// RFC 3501 address lists; group markers (NIL host, closed by NIL NIL NIL NIL) are left out,
// their members kept. A NIL host that no group end follows is an address without a domain.
QList<ImapAddress> addresses(const ImapValue &v)
{
    QList<ImapAddress> out;
    if (!v.isList())
        return out;
    const auto &items = v.items();
    for (size_t i = 0; i < items.size(); ++i) {
        const ImapValue &a = items[i];
        if (!a.isList() || a.size() < 4)
            continue;
        if (isGroupEnd(a))
            continue;
        if (a[3].isNil() && opensGroup(items, i))
            continue;
        ImapAddress address;
        if (auto name = nstring(a[0]))
            address.name = mime::decodePhrase(*name).trimmed();
        address.mailbox = addressPart(a[2]);
        address.host = addressPart(a[3]);
        if (address.name.isEmpty() && address.mailbox.isEmpty() && address.host.isEmpty())
            continue; // placeholders only
        out.append(std::move(address));
    }
    return out;
}

} // namespace

std::optional<ImapEnvelope> parseEnvelope(const ImapValue &v)
{
    if (!v.isList() || v.size() < 10)
        return std::nullopt;
    ImapEnvelope e;
    if (auto date = nstring(v[0]); date && !date->trimmed().isEmpty()) {
        e.dateText = mime::decode8bit(*date);
        e.date = mime::parseDate(*date);
    }
    if (auto subject = nstring(v[1]))
        e.subject = mime::decodeHeaderText(*subject);
    e.from = addresses(v[2]);
    e.sender = addresses(v[3]);
    e.replyTo = addresses(v[4]);
    e.to = addresses(v[5]);
    e.cc = addresses(v[6]);
    e.bcc = addresses(v[7]);
    if (auto id = nstring(v[8]))
        e.inReplyTo = mime::decode8bit(*id);
    if (auto id = nstring(v[9]))
        e.messageId = mime::decode8bit(*id);
    return e;
}

} // namespace velmo

#include "imap_envelope.h"

#include "mime_message.h"

namespace velmo {

QString ImapAddress::address() const
{
    if (host.isEmpty())
        return mailbox;
    return mailbox + QLatin1Char('@') + host;
}

namespace {

std::optional<QByteArray> nstring(const ImapValue &v)
{
    if (v.isString() || v.isAtom())
        return v.bytes();
    return std::nullopt;
}

// RFC 3501 address lists; group markers (NIL host) are left out, their members kept.
QList<ImapAddress> addresses(const ImapValue &v)
{
    QList<ImapAddress> out;
    if (!v.isList())
        return out;
    for (const ImapValue &a : v.items()) {
        if (!a.isList() || a.size() < 4)
            continue;
        if (a[3].isNil())
            continue; // start ("name" NIL) or end (NIL NIL) of a group
        ImapAddress address;
        if (auto name = nstring(a[0]))
            address.name = mime::decodePhrase(*name).trimmed();
        address.mailbox = mime::decode8bit(a[2].bytes());
        address.host = mime::decode8bit(a[3].bytes());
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

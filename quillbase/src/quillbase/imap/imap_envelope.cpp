#include "quillbase/imap/imap_envelope.h"

#include "quillbase/imap/imap_wire_reader.h"
#include "quillbase/mime/mime_message.h"

#include <QVarLengthArray>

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

// What servers write where an address lacks a part (Dovecot; UW-IMAP and its heirs).
bool isPlaceholder(QByteArrayView part)
{
    return part.compare("MISSING_DOMAIN", Qt::CaseInsensitive) == 0
        || part.compare("MISSING_MAILBOX", Qt::CaseInsensitive) == 0
        || part.compare(".MISSING-HOST-NAME.", Qt::CaseInsensitive) == 0;
}

// One entry of an address list as written: NIL parts are none.
struct RawAddress {
    std::optional<QByteArray> name;
    std::optional<QByteArray> mailbox;
    std::optional<QByteArray> host;
    bool isGroupEnd() const { return !mailbox && !host; }
};

std::optional<QByteArray> readNString(ImapWireReader &r)
{
    QByteArray scratch;
    const std::optional<QByteArrayView> t = r.text(scratch);
    if (!t)
        return std::nullopt;
    return t->toByteArray();
}

// Whether the NIL-host entry at `i` starts a group: a group end follows before any other entry
// with a NIL host (groups do not nest).
bool opensGroup(const QVarLengthArray<RawAddress, 4> &items, qsizetype i)
{
    for (qsizetype j = i + 1; j < items.size(); ++j) {
        if (!items[j].host)
            return items[j].isGroupEnd();
    }
    return false;
}

QString addressPart(const std::optional<QByteArray> &part)
{
    if (!part || isPlaceholder(*part))
        return QString();
    return mime::decode8bit(*part);
}

// RFC 3501 address lists; group markers (NIL host, closed by NIL NIL NIL NIL) are left out,
// their members kept. A NIL host that no group end follows is an address without a domain.
QList<ImapAddress> addresses(ImapWireReader &r)
{
    QList<ImapAddress> out;
    if (!r.enter()) {
        r.skip();
        return out;
    }
    QVarLengthArray<RawAddress, 4> items;
    for (ImapWireReader::Kind k = r.peek(); k != ImapWireReader::Kind::End && k != ImapWireReader::Kind::Bad;
         k = r.peek()) {
        if (!r.enter()) {
            r.skip();
            continue;
        }
        RawAddress a;
        a.name = readNString(r);
        r.skip(); // source route
        a.mailbox = readNString(r);
        a.host = readNString(r);
        r.leave();
        items.append(std::move(a));
    }
    r.leave();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const RawAddress &a = items[i];
        if (a.isGroupEnd() || (!a.host && opensGroup(items, i)))
            continue;
        ImapAddress address;
        if (a.name)
            address.name = mime::decodePhrase(*a.name).trimmed();
        address.mailbox = addressPart(a.mailbox);
        address.host = addressPart(a.host);
        if (address.name.isEmpty() && address.mailbox.isEmpty() && address.host.isEmpty())
            continue; // placeholders only
        out.append(std::move(address));
    }
    return out;
}

} // namespace

std::optional<ImapEnvelope> parseEnvelope(QByteArrayView wire)
{
    ImapWireReader r(wire);
    if (!r.enter())
        return std::nullopt;
    ImapEnvelope e;
    QByteArray scratch;
    if (auto date = r.text(scratch); date && !date->trimmed().isEmpty()) {
        e.dateText = mime::decode8bit(*date);
        e.date = mime::parseDate(*date);
    }
    if (auto subject = r.text(scratch))
        e.subject = mime::decodeHeaderText(*subject);
    for (QList<ImapAddress> *list : {&e.from, &e.sender, &e.replyTo, &e.to, &e.cc, &e.bcc})
        *list = addresses(r);
    if (r.peek() == ImapWireReader::Kind::End)
        return std::nullopt; // too few fields
    if (auto id = r.text(scratch))
        e.inReplyTo = mime::decode8bit(*id);
    if (r.peek() == ImapWireReader::Kind::End)
        return std::nullopt;
    if (auto id = r.text(scratch))
        e.messageId = mime::decode8bit(*id);
    if (!r.leave() || r.failed())
        return std::nullopt;
    return e;
}

std::optional<ImapEnvelope> parseEnvelope(const ImapValue &v)
{
    if (v.isRaw())
        return parseEnvelope(QByteArrayView(v.bytes()));
    if (!v.isList())
        return std::nullopt;
    return parseEnvelope(QByteArrayView(v.toWire()));
}

} // namespace velmo

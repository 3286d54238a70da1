#pragma once

// Text from mail as the screens show it, so that no name or subject can pass for another: its
// bidirectional controls kept from reordering what stands beside it, and a sender's domain that
// mixes scripts in the xn-- form browsers show for it.

#include <QChar>
#include <QString>

namespace velmo {

class MailContact;

// Explicit embeddings and overrides (U+202A–U+202E) and isolates (U+2066–U+2069).
bool isBidiControl(QChar c);
QString withoutBidiControls(const QString &text);

// The text with its bidirectional controls balanced and held in one isolate (FSI … PDI): inside, it
// reads as its writer marked it; the text after it keeps its own order. Text without such controls
// comes back as it is.
QString isolatedText(const QString &text);

// A label that mixes scripts (a Cyrillic "а" among Latin letters) makes the whole domain show in its
// ACE form; Latin with Han and Japanese kana, Bopomofo or Hangul, as browsers allow, does not.
QString shownDomain(const QString &domain);
// The address with its domain as shownDomain gives it, isolated.
QString shownAddress(const QString &address);
// The contact's display name, isolated.
QString shownName(const MailContact &contact);

} // namespace velmo

/*
 * Prepares text from mail for display. isolatedText keeps only the bidirectional controls that
 * balance, caps their nesting, closes what remains open and wraps the result in one FSI…PDI pair.
 * shownDomain collects each label's scripts and converts the whole domain to ACE once any label
 * mixes scripts outside the allowed sets. shownAddress joins the two, and text without controls is
 * returned unchanged.
 */
#include "shared/domain/shown_text.h"

#include "quillbase/records/mail_summary.h"

#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVarLengthArray>

#include <algorithm>

namespace velmo {

namespace {

constexpr char16_t kPdf = 0x202C;
constexpr char16_t kFsi = 0x2068;
constexpr char16_t kPdi = 0x2069;
// Well below the 125 levels of the bidirectional algorithm, our own isolate included.
constexpr qsizetype kMaxDepth = 60;

bool hasBidiControl(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isBidiControl);
}

// Zero scripts or one script always pass. More scripts pass only as a subset of one listed
// combination: {Latin, Cyrillic} fits none, so it counts as mixing.
bool allowedScripts(const QSet<int> &scripts)
{
    if (scripts.size() <= 1)
        return true;
    // The combinations the "highly restrictive" identifier profile lets one label hold.
    static const QSet<int> combinations[] = {
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hiragana, QChar::Script_Katakana},
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Bopomofo},
        {QChar::Script_Latin, QChar::Script_Han, QChar::Script_Hangul},
    };
    return std::any_of(std::begin(combinations), std::end(combinations),
                       [&](const QSet<int> &allowed) { return allowed.contains(scripts); });
}

bool mixesScripts(QStringView label)
{
    QSet<int> scripts;
    for (qsizetype i = 0; i < label.size(); ++i) {
        char32_t code = label[i].unicode();
        // Surrogate pairs are joined so that characters beyond the BMP get their real script.
        // Common, Inherited and Unknown are ignored, so digits and hyphens never make a label
        // mixed.
        if (label[i].isHighSurrogate() && i + 1 < label.size() && label[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(label[i], label[i + 1]);
            ++i;
        }
        const QChar::Script script = QChar::script(code);
        if (script != QChar::Script_Common && script != QChar::Script_Inherited && script != QChar::Script_Unknown)
            scripts.insert(int(script));
    }
    return !allowedScripts(scripts);
}

} // namespace

bool isBidiControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString withoutBidiControls(const QString &text)
{
    if (!hasBidiControl(text))
        return text;
    QString out = text;
    out.removeIf(isBidiControl);
    return out;
}

QString isolatedText(const QString &text)
{
    if (!hasBidiControl(text))
        return text;
    enum class Open { embedding, isolate };
    QVarLengthArray<Open, 16> open;
    QString out;
    out.reserve(text.size() + 8);
    out += QChar(kFsi);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0x202A: // LRE
        case 0x202B: // RLE
        case 0x202D: // LRO
        case 0x202E: // RLO
            // Openers past the depth cap are dropped and not recorded.
            if (open.size() < kMaxDepth) {
                open.append(Open::embedding);
                out += c;
            }
            break;
        case 0x2066: // LRI
        case 0x2067: // RLI
        case 0x2068: // FSI
            if (open.size() < kMaxDepth) {
                open.append(Open::isolate);
                out += c;
            }
            break;
        case kPdf:
            // Closes an embedding opened inside the current isolate only; any other would end ours.
            if (!open.isEmpty() && open.last() == Open::embedding) {
                open.removeLast();
                out += c;
            }
            break;
        case kPdi: {
            // Closes the nearest isolate and what was opened inside it; without one it would end ours.
            const auto isolate = std::find(open.rbegin(), open.rend(), Open::isolate);
            if (isolate != open.rend()) {
                // Example: with open [isolate, embedding, embedding], the search finds the isolate
                // at index 0, rend minus it minus 1 is 0, and the resize clears all three.
                open.resize(open.rend() - isolate - 1);
                out += c;
            }
            break;
        }
        default:
            out += c;
        }
    }
    // Whatever is still open is closed innermost first, and the final PDI then closes the wrapping
    // FSI.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        out += QChar(*it == Open::embedding ? kPdf : kPdi);
    out += QChar(kPdi);
    return out;
}

QString shownDomain(const QString &domain)
{
    const QStringList labels = domain.split(QLatin1Char('.'));
    if (std::none_of(labels.cbegin(), labels.cend(), [](const QString &label) { return mixesScripts(label); }))
        return domain;
    // An empty ACE result keeps the domain as given.
    const QByteArray ace = QUrl::toAce(domain);
    return ace.isEmpty() ? domain : QString::fromLatin1(ace);
}

QString shownAddress(const QString &address)
{
    // The last '@' splits the address, so an earlier '@' stays in the local part. Text without any
    // '@' is only isolated.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return isolatedText(address);
    return isolatedText(address.left(at + 1) + shownDomain(address.mid(at + 1)));
}

QString shownName(const MailContact &contact)
{
    return isolatedText(contact.displayName());
}

} // namespace velmo

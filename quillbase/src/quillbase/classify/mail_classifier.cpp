/*
 * Files a message into a MailCategory from its MailSignals. classify tries, in order, a matching
 * sender rule, the server's junk folder and spam headers, and then a weighted vote. castVotes
 * fills a Ballot with points per category from headers, the sender's address, the case-folded
 * subject and the preview. The highest tally wins and carries the reason of its heaviest vote.
 * Subjects longer than kLongSubject are screened with Needles before any subject pattern runs, and
 * the patterns and domain sets are function-local statics built on first use.
 */
#include "quillbase/classify/mail_classifier.h"

#include "quillbase/classify/verification_code.h"
#include "quillbase/connection/mail_provider.h"

#include "quillbase/text/compiled_pattern.h"
#include "quillbase/text/pattern_registry.h"

#include <QRegularExpression>

#include <vector>

namespace velmo {

namespace {

using patterns::ci;
using patterns::compiled;

// The subject patterns are written in lower case and match the case-folded subject
// (foldedSubject): a case-sensitive search over a long subject costs about half of a caseless one.
const QRegularExpression &securitySubject()
{
    // The lookarounds take the Cyrillic word only as a whole word that does not follow either of
    // two hyphenated prefixes, and they skip "code" right after "promo ".
    static const QRegularExpression re = compiled(
        QStringLiteral(
            "((?<![а-яё])(?<!промо-)(?<!трек-)код(?:ы|ом)?(?![а-яё])|(?<!promo )\\bcode\\b|парол|password|passcode|"
            "вход в|входа в|новый вход|sign[- ]?in|log[- ]?in\\b|login|безопасност|security|двухфактор|2fa|"
            "one[- ]time|одноразов|magic link|ссылк[аи] для входа|восстановлени[ея] (пароля|доступа)|сброс пароля|"
            "reset (your )?password|password reset|verify your|verification|"
            "подтвердите (адрес|почту|email|e-mail|электронную|регистрацию|аккаунт|учётную|учетную|вход)|"
            "подтверждени[ея] (адреса|почты|email|e-mail|регистрации|входа|аккаунта|учётной|учетной)|"
            "confirm your (email|account|address)|активаци[яи] (аккаунта|учётной|учетной)|activate your account|"
            "new device|новое устройство|new login|new sign-in)"),
        {});
    return re;
}

const QRegularExpression &replySubject()
{
    // Anchored at the start: a reply prefix, optionally a bracketed count, then a colon, such as
    // "re[2]:" in a folded "Re[2]: hi".
    static const QRegularExpression re =
        compiled(QStringLiteral("^\\s*(re|ответ|отв|aw|sv)\\s*(\\[\\d+\\])?\\s*:"), {});
    return re;
}

const QRegularExpression &transactionalSubject()
{
    // Any of these stems anywhere in the folded subject counts; the Cyrillic lookarounds let two
    // short words match only as whole words.
    static const QRegularExpression re = compiled(
        QStringLiteral(
            "(заказ|order|доставк|delivery|deliver|shipped|отправлен|посылк|parcel|трек|(?<![а-яё])чек(?![а-яё])|"
            "receipt|(?<![а-яё])сч[её]т(?![а-яё])|invoice|оплат|payment|плат[её]ж|выписк|statement|бронировани|"
            "booking|reservation|билет|ticket|напоминани|reminder|уведомлени|notification|комментари|comment|"
            "упомянул|mentioned|приглаш|invit|подписк[аиу] (продлен|оформлен|заканчива)|subscription|списан|"
            "зачислен|перевод|transfer|возврат|refund|запис[ьи] на|appointment|госуслуг|налог|штраф|pull request|"
            "merge request|issue|build (failed|passed)|deploy)"),
        {});
    return re;
}

// Whole local part: anchored at both ends of the text.
const QRegularExpression &noReplyLocalPart()
{
    // The whole local part must match, so "noreply-billing" matches through noreply[-_.]?\w* while
    // "john.noreply" does not.
    static const QRegularExpression re = compiled(
        QStringLiteral("^(no[-_.]?reply|do[-_.]?not[-_.]?reply|noreply[-_.]?\\w*|notifications?|notify|alerts?|robot|"
                       "mailer[-_]daemon|postmaster|bounce[s]?|auto|automated|system|service|billing|receipts?|orders?|"
                       "support|security|account[s]?|no_reply)\\z"),
        ci);
    return re;
}

const QRegularExpression &newsletterLocalPart()
{
    // As above, only the whole local part counts: "info" matches and "info2" does not.
    static const QRegularExpression re = compiled(
        QStringLiteral(
            "^(news|newsletters?|digest|promo|marketing|offers?|deals|sales?|hello|info|team|rassylka|subscribe|"
            "mailing|campaign|email|e-?news)\\z"),
        ci);
    return re;
}

const QRegularExpression &promoSubject()
{
    // \d+\s?% catches both "50%" and "50 %", so a percentage anywhere in the subject counts as
    // promotion.
    static const QRegularExpression re = compiled(
        QStringLiteral("(скидк|распродаж|акци[яию]|промокод|промо-код|выгод|кэшбэк|кешбэк|cashback|только сегодня|"
                       "специальн[а-я]* предложени|новинк|подарок|подарки|бонус|дайджест|digest|newsletter|рассылк|"
                       "black friday|чёрная пятница|черная пятница|sale\\b|\\d+\\s?%|% off|\\bdeals?\\b|limited time|"
                       "exclusive offer|don.t miss|не пропустите|успейте|вебинар|webinar)"),
        {});
    return re;
}

const QRegularExpression &unsubscribeText()
{
    // Run against the preview, not the subject.
    static const QRegularExpression re = compiled(
        QStringLiteral(
            "(unsubscribe|отписаться|отказаться от рассыл|отписаться от рассыл|управлять подпиской|"
            "manage (your )?(subscription|preferences)|вы получили это письмо, потому что|you are receiving this)"),
        ci);
    return re;
}

const QRegularExpression &emoji()
{
    // Two code point ranges of pictographs and symbols; each matched code point counts once.
    static const QRegularExpression re = compiled(QStringLiteral("[\\x{1F300}-\\x{1FAFF}\\x{2600}-\\x{27BF}]"), {});
    return re;
}

bool found(const QRegularExpression &re, const QString &text)
{
    // Empty text is a non-match without running the pattern.
    return !text.isEmpty() && re.match(text).hasMatch();
}

// Substrings one of which every match of a subject pattern holds. A long subject (a hostile one
// of a megabyte) is searched for them in one pass, and the pattern runs only when one is there:
// the patterns' alternatives cannot skip ahead over Cyrillic text and cost tens of milliseconds
// a megabyte each.
class Needles {
public:
    // _first maps each UTF-16 code unit to its bucket number plus one, with 0 meaning no needle
    // starts there; as a quint8 it fits at most 255 distinct first units. Needles that share a
    // first unit share a bucket, as "скидк" and "специальн" do.
    Needles(std::initializer_list<const char16_t *> needles) : _first(0x10000, 0)
    {
        for (const char16_t *n : needles) {
            const QString needle = QString::fromUtf16(n);
            // Each needle must be non-empty.
            quint8 &bucket = _first[needle.at(0).unicode()];
            if (bucket == 0) {
                _buckets.emplace_back();
                bucket = quint8(_buckets.size());
            }
            _buckets[bucket - 1].push_back(needle);
        }
    }

    // Case-sensitive, so callers pass the folded subject; at each position only the needles whose
    // first unit matches are compared, and the first hit returns.
    bool anyIn(QStringView text) const
    {
        const qsizetype n = text.size();
        for (qsizetype i = 0; i < n; ++i) {
            const quint8 bucket = _first[text[i].unicode()];
            if (bucket == 0)
                continue;
            for (const QString &needle : _buckets[bucket - 1]) {
                if (text.sliced(i).startsWith(needle))
                    return true;
            }
        }
        return false;
    }

private:
    std::vector<quint8> _first;
    std::vector<std::vector<QString>> _buckets;
};

// Subjects up to this length go straight to the pattern.
constexpr qsizetype kLongSubject = 1024;

bool foundInSubject(const QRegularExpression &re, const Needles &needles, const QString &subject)
{
    // A 2000-unit subject that holds none of the needles returns false without running the
    // pattern. The result is right only while every match of re contains a needle, so a new
    // alternative in a pattern needs a needle too.
    if (subject.size() > kLongSubject && !needles.anyIn(subject))
        return false;
    return found(re, subject);
}

// For promoSubject and transactionalSubject, alternative by alternative (a stem for a class or a
// group: "акци" for "акци[яию]", "%" for "\d+\s?%" and "% off").
const Needles &promoNeedles()
{
    // "sale", "deal" and "don" stand for sale\b, \bdeals?\b and don.t miss; a needle only lets the
    // pattern run, and the pattern still decides.
    static const Needles needles{u"скидк",
                                 u"распродаж",
                                 u"акци",
                                 u"промокод",
                                 u"промо-код",
                                 u"выгод",
                                 u"кэшбэк",
                                 u"кешбэк",
                                 u"cashback",
                                 u"только сегодня",
                                 u"специальн",
                                 u"новинк",
                                 u"подарок",
                                 u"подарки",
                                 u"бонус",
                                 u"дайджест",
                                 u"digest",
                                 u"newsletter",
                                 u"рассылк",
                                 u"black friday",
                                 u"чёрная пятница",
                                 u"черная пятница",
                                 u"sale",
                                 u"%",
                                 u"deal",
                                 u"limited time",
                                 u"exclusive offer",
                                 u"don",
                                 u"не пропустите",
                                 u"успейте",
                                 u"вебинар",
                                 u"webinar"};
    return needles;
}

const Needles &transactionalNeedles()
{
    // Words written with е or ё are listed in both spellings because the pattern takes either;
    // "запис" covers both forms of its alternative and "build " both build outcomes.
    static const Needles needles{
        u"заказ",         u"order",        u"доставк",     u"deliver",  u"shipped",    u"отправлен", u"посылк",
        u"parcel",        u"трек",         u"чек",         u"receipt",  u"счет",       u"счёт",      u"invoice",
        u"оплат",         u"payment",      u"платеж",      u"платёж",   u"выписк",     u"statement", u"бронировани",
        u"booking",       u"reservation",  u"билет",       u"ticket",   u"напоминани", u"reminder",  u"уведомлени",
        u"notification",  u"комментари",   u"comment",     u"упомянул", u"mentioned",  u"приглаш",   u"invit",
        u"подписк",       u"subscription", u"списан",      u"зачислен", u"перевод",    u"transfer",  u"возврат",
        u"refund",        u"запис",        u"appointment", u"госуслуг", u"налог",      u"штраф",     u"pull request",
        u"merge request", u"issue",        u"build ",      u"deploy"};
    return needles;
}

bool emojiAtLeastTwo(const QString &subject)
{
    if (subject.isEmpty())
        return false;
    // Counting stops at the second match instead of scanning the whole subject.
    QRegularExpressionMatchIterator it = emoji().globalMatch(subject);
    int count = 0;
    while (it.hasNext()) {
        it.next();
        if (++count >= 2)
            return true;
    }
    return false;
}

bool headerStartsWithYes(const MailSignals &s, const QString &name)
{
    // The value is trimmed and lower-cased, so "YES, score=7" counts while an absent header does
    // not.
    const auto value = s.header(name);
    return value && value->trimmed().toLower().startsWith(QLatin1String("yes"));
}

bool bulkPrecedence(const MailSignals &s)
{
    const auto value = s.header(QStringLiteral("precedence"));
    if (!value)
        return false;
    const QString p = value->trimmed().toLower();
    return p == QLatin1String("bulk") || p == QLatin1String("list") || p == QLatin1String("junk");
}

bool autoSubmitted(const MailSignals &s)
{
    const auto value = s.header(QStringLiteral("auto-submitted"));
    return value && !value->toLower().startsWith(QLatin1String("no"));
}

bool anyMassMailerHeader(const MailSignals &s)
{
    // Presence alone counts; the header's value is never read.
    for (const QString &name : massMailerHeaders()) {
        if (s.hasHeader(name))
            return true;
    }
    return false;
}

// The domain itself or any parent domain (after a ".") in the set.
bool inOrUnder(const QString &domain, const QSet<QString> &domains)
{
    if (domain.isEmpty())
        return false;
    // Strips one label at a time: "news.shop.example" checks itself, then "shop.example", then
    // "example", and returns true at the first hit.
    QStringView rest(domain);
    while (true) {
        if (domains.contains(rest.toString()))
            return true;
        const qsizetype dot = rest.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return false;
        rest = rest.mid(dot + 1);
    }
}

struct BestReason {
    QString text;
    int weight = 0;
};

// One heuristic decision: a tally per category and the reason of each category's heaviest vote.
class Ballot {
public:
    // Weights may be negative. Only a positive weight with a reason can become the category's best
    // reason, and only a strictly heavier one replaces it, so among equal weights the first one
    // added stays.
    void add(MailCategory category, int weight, const QString &reason = QString())
    {
        // The enum value indexes both arrays, sized for the five MailCategory values.
        const auto i = size_t(category);
        _tally[i] += weight;
        if (!reason.isEmpty() && weight > 0 && (!_best[i] || _best[i]->weight < weight))
            _best[i] = BestReason{reason, weight};
    }
    int tally(MailCategory category) const { return _tally[size_t(category)]; }
    const std::optional<BestReason> &best(MailCategory category) const { return _best[size_t(category)]; }
    std::array<int, 5> tallies() const { return _tally; }

private:
    std::array<int, 5> _tally{};
    std::array<std::optional<BestReason>, 5> _best;
};

struct Facts {
    std::optional<QString> code;
    bool security = false;
    // The subject case-folded once, for the subject patterns.
    QString subject;
};

bool automated(const MailSignals &s, bool noReplyAddress, bool newsletterAddress)
{
    // feedback-id is not among these signals, so on its own it adds a notification point without
    // the penalty on important.
    return s.hasHeader(QStringLiteral("list-unsubscribe")) || s.hasHeader(QStringLiteral("list-id"))
        || bulkPrecedence(s) || autoSubmitted(s) || anyMassMailerHeader(s) || noReplyAddress || newsletterAddress;
}

Ballot castVotes(const MailSignals &s, const Facts &facts)
{
    // Only the strongest code vote applies: a code with a security subject gives 12, a code alone
    // 7, and a security subject alone 6.
    Ballot ballot;
    const QString localPart = s.fromLocalPart();
    const QString domain = s.fromDomain();
    const bool noReplyAddress = noReplyLocalPart().match(localPart).hasMatch();
    const bool newsletterAddress = newsletterLocalPart().match(localPart).hasMatch();
    const bool isAutomated = automated(s, noReplyAddress, newsletterAddress);

    // Codes: at most one of the three.
    if (facts.code && facts.security)
        ballot.add(MailCategory::codes, 12, QStringLiteral("Код подтверждения"));
    else if (facts.code)
        ballot.add(MailCategory::codes, 7, QStringLiteral("В письме есть одноразовый код"));
    else if (facts.security)
        ballot.add(MailCategory::codes, 6, QStringLiteral("Вход, пароль или подтверждение"));

    // Newsletters.
    if (s.hasHeader(QStringLiteral("list-unsubscribe"))) {
        ballot.add(MailCategory::newsletters, 3, QStringLiteral("От рассылки можно отписаться"));
        // A vote without a reason adds to the tally but never supplies the category's reason.
        ballot.add(MailCategory::notifications, 1);
    }
    if (s.hasHeader(QStringLiteral("list-id")))
        ballot.add(MailCategory::newsletters, 2, QStringLiteral("Письмо пришло через рассылку"));
    if (bulkPrecedence(s))
        ballot.add(MailCategory::newsletters, 2, QStringLiteral("Массовая рассылка"));
    if (anyMassMailerHeader(s)) {
        ballot.add(MailCategory::newsletters, 2, QStringLiteral("Отправлено сервисом рассылок"));
        ballot.add(MailCategory::notifications, 1);
    }
    if (newsletterAddress)
        ballot.add(MailCategory::newsletters, 2, QStringLiteral("Адрес рассылки"));
    if (foundInSubject(promoSubject(), promoNeedles(), facts.subject))
        ballot.add(MailCategory::newsletters, 4, QStringLiteral("Реклама или акция"));
    if (found(unsubscribeText(), s.preview()))
        ballot.add(MailCategory::newsletters, 2, QStringLiteral("От рассылки можно отписаться"));
    // Counted on the raw subject, unlike the other subject checks.
    if (emojiAtLeastTwo(s.subject()))
        ballot.add(MailCategory::newsletters, 1);

    // Notifications.
    if (noReplyAddress)
        ballot.add(MailCategory::notifications, 3, QStringLiteral("Автоматическое письмо"));
    if (autoSubmitted(s))
        ballot.add(MailCategory::notifications, 3, QStringLiteral("Автоматическое письмо"));
    if (foundInSubject(transactionalSubject(), transactionalNeedles(), facts.subject))
        ballot.add(MailCategory::notifications, 4,
                   QStringLiteral("Заказ, доставка, счёт или другое уведомление сервиса"));
    // Subdomains of a service domain count as well.
    if (inOrUnder(domain, serviceDomains()))
        ballot.add(MailCategory::notifications, 3, QStringLiteral("Уведомление сервиса"));
    if (s.hasHeader(QStringLiteral("feedback-id")))
        ballot.add(MailCategory::notifications, 1);

    // Important: automated mail stops after its penalty.
    ballot.add(MailCategory::important, 1, QStringLiteral("Личное письмо"));
    // The baseline vote above gives important a reason every time. This vote is added before the
    // automated cut-off, so a known correspondent outweighs the penalty: 1 + 6 - 4 = 3.
    if (s.knownCorrespondent())
        ballot.add(MailCategory::important, 6, QStringLiteral("Вы переписывались с этим адресом"));
    if (isAutomated) {
        // Voting ends with the penalty, so replies, personal domains, recipients and labels are
        // not weighed for automated mail.
        ballot.add(MailCategory::important, -4);
        return ballot;
    }
    if (s.hasHeader(QStringLiteral("in-reply-to")) || found(replySubject(), facts.subject))
        ballot.add(MailCategory::important, 4, QStringLiteral("Ответ в переписке"));
    // An exact match here, unlike the parent-domain match used for service domains.
    if (!domain.isEmpty() && personalMailDomains().contains(domain))
        ballot.add(MailCategory::important, 3, QStringLiteral("Письмо от человека"));
    // A message addressed to me with more than five recipients adds nothing here, and one not
    // addressed to me subtracts one.
    if (s.addressedToMe() && s.recipientCount() <= 5)
        ballot.add(MailCategory::important, 1);
    if (!s.addressedToMe())
        ballot.add(MailCategory::important, -1);
    for (const QString &label : s.labels()) {
        if (label.toLower() == QLatin1String("\\important")) {
            ballot.add(MailCategory::important, 2, QStringLiteral("Gmail отметил письмо важным"));
            // Stopping here keeps a repeated label from counting twice.
            break;
        }
    }
    return ballot;
}

// Used when the winner has no vote that carries a reason, such as codes winning with a tally of 0.
QString defaultReason(MailCategory category)
{
    switch (category) {
    case MailCategory::important:
        return QStringLiteral("Личное письмо");
    case MailCategory::codes:
        return QStringLiteral("Вход, пароль или подтверждение");
    case MailCategory::notifications:
        return QStringLiteral("Уведомление сервиса");
    case MailCategory::newsletters:
        return QStringLiteral("Рассылка");
    case MailCategory::spam:
        return QStringLiteral("Спам");
    }
    return QStringLiteral("Личное письмо");
}

Facts factsOf(const MailSignals &s)
{
    // Folding runs once, but the verification code is still taken from the original subject and
    // the preview.
    QString subject = s.subject().toCaseFolded();
    const bool security = found(securitySubject(), subject);
    return Facts{extractVerificationCode(s.subject(), s.preview()), security, std::move(subject)};
}

} // namespace

// Lists every compiled pattern of this file, eight in all, in a fixed order.
QList<const QRegularExpression *> patternsources::classifier()
{
    return {&securitySubject(),     &replySubject(), &transactionalSubject(), &noReplyLocalPart(),
            &newsletterLocalPart(), &promoSubject(), &unsubscribeText(),      &emoji()};
}

namespace classifierdetail {

bool serverFlaggedSpam(const MailSignals &s)
{
    // Any of the three headers starting with "yes" flags the message. Otherwise only a last header
    // whose trimmed value is the decimal integer 4 flags it, so "4" and "04" count and "4a" does
    // not.
    if (headerStartsWithYes(s, QStringLiteral("x-spam-flag")) || headerStartsWithYes(s, QStringLiteral("x-spam-status"))
        || headerStartsWithYes(s, QStringLiteral("x-spam")))
        return true;
    const auto yandex = s.header(QStringLiteral("x-yandex-spam"));
    if (!yandex)
        return false;
    bool ok = false;
    const qlonglong value = yandex->trimmed().toLongLong(&ok, 10);
    return ok && value == 4;
}

} // namespace classifierdetail

Classification MailClassifier::classify(const MailSignals &signals, const SenderRuleBook &rules) const
{
    // Computed first because every result, rule-based ones included, carries facts.code.
    const Facts facts = factsOf(signals);

    // A matching rule decides the category unless the message has both a code and a security
    // subject and the rule's category is not spam; in that case the message goes to codes as a
    // heuristic result.
    if (const auto rule = rules.match(signals.from())) {
        // A login code from a sender filed elsewhere still lands among the codes.
        if (facts.code && facts.security && rule->category != MailCategory::spam)
            return {MailCategory::codes, ClassificationSource::heuristics, QStringLiteral("Код подтверждения"),
                    facts.code};
        // An address rule gets a fixed reason, and any other rule kind names its pattern in the
        // reason.
        const QString reason = rule->kind == SenderRuleKind::address
            ? QStringLiteral("Вы перенесли сюда письма этого отправителя")
            : QStringLiteral("Вы перенесли сюда письма с адресов ") + rule->pattern;
        return {rule->category, ClassificationSource::userRule, reason, facts.code};
    }

    // This check applies even to known correspondents, unlike the spam-header check below.
    if (signals.inJunkFolder())
        return {MailCategory::spam, ClassificationSource::provider,
                QStringLiteral("Почтовый сервер положил письмо в «Спам»"), facts.code};
    if (classifierdetail::serverFlaggedSpam(signals) && !signals.knownCorrespondent())
        return {MailCategory::spam, ClassificationSource::provider,
                QStringLiteral("Спам-фильтр сервера пометил письмо"), facts.code};

    const Ballot ballot = castVotes(signals, facts);
    // Earlier candidates win ties; with no tally above the codes tally the result is codes.
    MailCategory winner = MailCategory::codes;
    for (MailCategory c : {MailCategory::important, MailCategory::notifications, MailCategory::newsletters}) {
        if (ballot.tally(c) > ballot.tally(winner))
            winner = c;
    }
    const auto &best = ballot.best(winner);
    return {winner, ClassificationSource::heuristics, best ? best->text : defaultReason(winner), facts.code};
}

std::array<int, 5> MailClassifier::tallies(const MailSignals &signals) const
{
    // The same votes that classify casts, without sender rules, the junk folder or spam headers,
    // indexed in MailCategory order.
    return castVotes(signals, factsOf(signals)).tallies();
}

const QSet<QString> &personalMailDomains()
{
    // Built once on first use; checking against serviceDomains keeps provider domains out of the
    // service set.
    static const QSet<QString> domains = [] {
        // Every domain of the provider table, sister and country domains included, so that the
        // two lists cannot drift apart; a provider's service domain (vk.com) stays a service.
        QSet<QString> all;
        for (const MailProvider &provider : MailProvider::values()) {
            for (const QString &domain : provider.domains()) {
                if (!serviceDomains().contains(domain))
                    all.insert(domain);
            }
        }
        // Large providers outside the table.
        all.insert(QStringLiteral("outlook.com"));
        all.insert(QStringLiteral("hotmail.com"));
        all.insert(QStringLiteral("yahoo.com"));
        return all;
    }();
    return domains;
}

const QSet<QString> &serviceDomains()
{
    // Matched with inOrUnder, so every subdomain of these counts too.
    static const QSet<QString> domains{
        // Code hosting and team tools.
        QStringLiteral("github.com"),
        QStringLiteral("gitlab.com"),
        QStringLiteral("atlassian.net"),
        QStringLiteral("slack.com"),
        QStringLiteral("notion.so"),
        QStringLiteral("figma.com"),
        // Social networks and video.
        QStringLiteral("vk.com"),
        QStringLiteral("ok.ru"),
        QStringLiteral("telegram.org"),
        QStringLiteral("youtube.com"),
        QStringLiteral("facebookmail.com"),
        QStringLiteral("instagram.com"),
        QStringLiteral("linkedin.com"),
        // Government and tax portals.
        QStringLiteral("gosuslugi.ru"),
        QStringLiteral("nalog.ru"),
        QStringLiteral("nalog.gov.ru"),
        QStringLiteral("mos.ru"),
        // Marketplaces, classifieds and parcel delivery.
        QStringLiteral("ozon.ru"),
        QStringLiteral("wildberries.ru"),
        QStringLiteral("avito.ru"),
        QStringLiteral("aliexpress.com"),
        QStringLiteral("amazon.com"),
        QStringLiteral("ebay.com"),
        QStringLiteral("cdek.ru"),
        QStringLiteral("pochta.ru"),
        QStringLiteral("boxberry.ru"),
        // Banks and payments.
        QStringLiteral("tinkoff.ru"),
        QStringLiteral("tbank.ru"),
        QStringLiteral("sberbank.ru"),
        QStringLiteral("alfabank.ru"),
        QStringLiteral("vtb.ru"),
        QStringLiteral("paypal.com"),
        // Stores and game platforms.
        QStringLiteral("steampowered.com"),
        QStringLiteral("epicgames.com"),
        QStringLiteral("apple.com"),
        QStringLiteral("google.com"),
        QStringLiteral("dns-shop.ru"),
        QStringLiteral("mvideo.ru"),
        // Travel, transport and rides.
        QStringLiteral("booking.com"),
        QStringLiteral("airbnb.com"),
        QStringLiteral("aviasales.ru"),
        QStringLiteral("ostrovok.ru"),
        QStringLiteral("rzd.ru"),
        QStringLiteral("aeroflot.ru"),
        QStringLiteral("uber.com"),
        QStringLiteral("taxi.yandex.ru"),
        QStringLiteral("delimobil.ru"),
        // Job search.
        QStringLiteral("hh.ru"),
    };
    return domains;
}

const QStringList &massMailerHeaders()
{
    // Lower-case names that are checked only for presence with hasHeader.
    static const QStringList names{
        QStringLiteral("x-mc-user"),           QStringLiteral("x-mailchimp-campaign"),
        QStringLiteral("x-campaign"),          QStringLiteral("x-campaignid"),
        QStringLiteral("x-campaign-id"),       QStringLiteral("x-mailgun-tag"),
        QStringLiteral("x-mailgun-variables"), QStringLiteral("x-sg-eid"),
        QStringLiteral("x-ses-outgoing"),      QStringLiteral("x-unisender-message-id"),
        QStringLiteral("x-sendsay-id"),        QStringLiteral("x-sendpulse-id"),
        QStringLiteral("x-mindbox-message"),   QStringLiteral("x-dashamail-id"),
        QStringLiteral("x-mailer-sid"),
    };
    return names;
}

} // namespace velmo

/*
 * Builds mail summaries, classifications and a seeded synthetic mailbox for store tests.
 * `generateMail` draws everything from one QRandomGenerator seeded with `o.seed`, so the same
 * options give the same mail. It first makes 300 senders, then for each message picks an account,
 * a folder by share, a sender, a thread, texts, a date and a category. Folders go to `sink` in
 * chunks of `chunk` messages, and what remains is flushed at the end. `generatedFolders` gives
 * five folders per account, in the order that `generateMail`'s index assumes.
 */
#include "mail_fixture.h"

#include <QRandomGenerator>
#include <QStringList>

namespace velmo::test {

MailSummary summary(qint64 uid, const QString &from, const QString &subject, qint64 dateMs,
                    const SummaryOptions &options)
{
    MailSummary s;
    s.uid = uid;
    s.messageId = options.messageId;
    s.threadId = options.threadId;
    s.from = MailContact(from, options.fromName);
    s.to = {MailContact(QStringLiteral("me@velmo.test"))};
    s.subject = subject;
    s.preview = options.preview;
    s.date = dateMs;
    s.seen = options.seen;
    return s;
}

Classification classification(MailCategory category, std::optional<QString> code, ClassificationSource source)
{
    Classification c;
    c.category = category;
    c.source = source;
    c.reason = QStringLiteral("Причина");
    c.code = std::move(code);
    return c;
}

namespace {

const QStringList &words()
{
    static const QStringList w =
        QStringLiteral(
            "привет встреча отчёт заказ доставка счёт оплата скидка акция новости письмо проект команда код вход "
            "пароль подтверждение билет бронирование неделя понедельник вторник документы договор сервис аккаунт "
            "уведомление подписка рассылка работа отпуск кафе ресторан поездка самолёт поезд гостиница банк карта "
            "перевод возврат посылка трек курьер магазин корзина товар цена hello meeting report order delivery "
            "invoice payment sale offer news letter project team code login password confirm ticket booking week "
            "monday tuesday documents contract service account notification subscription digest work holiday update "
            "release build failed passed review issue merge request comment invite calendar event")
            .split(QLatin1Char(' '));
    return w;
}

QString phrase(QRandomGenerator &r, int minWords, int maxWords)
{
    // `bounded(k)` yields 0..k-1, so n lies in [minWords, maxWords]; for 3..8 that is 3 +
    // bounded(6).
    const int n = minWords + int(r.bounded(maxWords - minWords + 1));
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << words()[int(r.bounded(qint64(words().size())))];
    QString text = out.join(QLatin1Char(' '));
    // Needs n ≥ 1, since the first character of the text is indexed here.
    text[0] = text[0].toUpper();
    return text;
}

struct Sender {
    QString email;
    std::optional<QString> name;
    MailCategory usual;
};

QList<Sender> makeSenders(QRandomGenerator &r)
{
    const QStringList people{QStringLiteral("Анна Петрова"), QStringLiteral("Иван Смирнов"),
                             QStringLiteral("Мария"),        QStringLiteral("Alex Smith"),
                             QStringLiteral("Олег"),         QStringLiteral("Ekaterina")};
    const QStringList personal{QStringLiteral("yandex.ru"), QStringLiteral("mail.ru"), QStringLiteral("gmail.com")};
    const QStringList services{
        QStringLiteral("ozon.ru"),         QStringLiteral("github.com"),          QStringLiteral("sber.ru"),
        QStringLiteral("avito.ru"),        QStringLiteral("notify.gosuslugi.ru"), QStringLiteral("news.habr.com"),
        QStringLiteral("shop.example.com")};
    QList<Sender> senders;
    for (int i = 0; i < 300; ++i) {
        // Kinds 0–2 (about 30 %) are people named from `people`, 3–6 (40 %) are named no-reply
        // services, and 7–9 (30 %) are unnamed newsletters.
        const int kind = int(r.bounded(10));
        if (kind < 3) {
            const QString name = people[int(r.bounded(qint64(people.size())))];
            // The index i in each address keeps every sender address distinct, while the domains
            // cycle through their list by i.
            senders << Sender{QStringLiteral("person%1@%2").arg(i).arg(personal[i % personal.size()]), name,
                              MailCategory::important};
        } else if (kind < 7) {
            senders << Sender{QStringLiteral("noreply%1@%2").arg(i).arg(services[i % services.size()]),
                              QStringLiteral("Service %1").arg(i), MailCategory::notifications};
        } else {
            senders << Sender{QStringLiteral("news%1@%2").arg(i).arg(services[i % services.size()]), std::nullopt,
                              MailCategory::newsletters};
        }
    }
    return senders;
}

} // namespace

namespace {
struct FolderSpec {
    QString path;
    QString name;
    MailboxRole role;
    double share;
};

QList<FolderSpec> folderSpecs(const GeneratorOptions &o)
{
    // The shares add up to 1: the inbox takes inboxShare and the rest splits 35/25/25/15. With
    // inboxShare 0.6, Sent gets 0.14, Junk and Archive 0.1 each, and Trash 0.06.
    const double rest = 1.0 - o.inboxShare;
    return {
        {QStringLiteral("INBOX"), QStringLiteral("Входящие"), MailboxRole::inbox, o.inboxShare},
        {QStringLiteral("Sent"), QStringLiteral("Отправленные"), MailboxRole::sent, rest * 0.35},
        {QStringLiteral("Junk"), QStringLiteral("Спам"), MailboxRole::junk, rest * 0.25},
        {QStringLiteral("Archive"), QStringLiteral("Архив"), MailboxRole::archive, rest * 0.25},
        {QStringLiteral("Trash"), QStringLiteral("Корзина"), MailboxRole::trash, rest * 0.15},
    };
}
} // namespace

QList<GeneratedFolder> generatedFolders(const GeneratorOptions &o)
{
    QList<GeneratedFolder> folders;
    for (int a = 0; a < o.accounts; ++a)
        for (const auto &f : folderSpecs(o))
            folders << GeneratedFolder{QStringLiteral("account-%1").arg(a), f.path, f.name, f.role, {}};
    return folders;
}

void generateMail(const GeneratorOptions &o, const std::function<void(GeneratedFolder &&)> &sink, int chunk)
{
    QRandomGenerator r(o.seed);
    const QList<Sender> senders = makeSenders(r);
    const QList<FolderSpec> specs = folderSpecs(o);
    QList<GeneratedFolder> folders = generatedFolders(o);
    // Each folder has its own uid counter starting at 1, so the uids within a folder run 1, 2, 3,
    // ….
    QList<qint64> nextUid(folders.size(), 1);
    auto flush = [&](GeneratedFolder &folder) {
        if (folder.messages.isEmpty())
            return;
        // Moves the gathered messages out and leaves the folder empty, ready to collect the next
        // chunk.
        GeneratedFolder out{folder.accountId, folder.path, folder.name, folder.role, std::move(folder.messages)};
        folder.messages = {};
        sink(std::move(out));
    };

    QList<QString> openThreads;
    // Three years in milliseconds; since generateDouble lies in [0, 1), dates fall in (nowMs −
    // span, nowMs].
    const qint64 span = qint64(3) * 365 * 86'400'000;
    for (int i = 0; i < o.messages; ++i) {
        const int account = int(r.bounded(o.accounts));
        double pick = r.generateDouble();
        int spec = 0;
        // Walks the cumulative shares. With shares 0.6 and 0.14, a pick of 0.65 passes INBOX with
        // 0.05 left and lands in Sent. The last spec takes any remainder, so rounding never runs
        // past the end.
        while (spec < specs.size() - 1 && pick > specs[spec].share) {
            pick -= specs[spec].share;
            ++spec;
        }
        // Folders are laid out account by account, five specs each, matching `generatedFolders`.
        const int index = account * int(specs.size()) + spec;
        GeneratedFolder &folder = folders[index];
        const Sender &sender = senders[int(r.bounded(qint64(senders.size())))];

        SummaryOptions so;
        so.messageId = QStringLiteral("<m%1@velmo.test>").arg(i);
        // About 30 % of messages join a random open thread. The rest start their own thread, with
        // an id equal to their message id, and a quarter of those stay open for later messages.
        if (!openThreads.isEmpty() && r.bounded(100) < 30) {
            so.threadId = openThreads[int(r.bounded(qint64(openThreads.size())))];
        } else {
            so.threadId = QStringLiteral("<m%1@velmo.test>").arg(i);
            if (r.bounded(100) < 25)
                openThreads << *so.threadId;
            // At most 2000 threads stay open, and the oldest is dropped first.
            if (openThreads.size() > 2000)
                openThreads.removeFirst();
        }
        so.fromName = sender.name;
        so.preview = phrase(r, 25, 40).left(240);
        so.seen = r.bounded(100) < 85;
        MailSummary s = summary(nextUid[index]++, sender.email, phrase(r, 3, 8),
                                o.nowMs - qint64(r.generateDouble() * double(span)), so);
        s.size = 2000 + qint64(r.bounded(90000));
        if (sender.usual == MailCategory::newsletters)
            s.signalHeaders.insert(QStringLiteral("list-unsubscribe"), QStringLiteral("<mailto:u@x>"));

        MailCategory category = sender.usual;
        std::optional<QString> code;
        // Everything in Junk is spam, plus about 4 % of messages elsewhere. Of the remaining
        // messages, about 6 % become codes carrying a six-digit number from 100000 to 999999.
        if (folder.role == MailboxRole::junk || r.bounded(100) < 4) {
            category = MailCategory::spam;
        } else if (r.bounded(100) < 6) {
            category = MailCategory::codes;
            code = QString::number(100000 + r.bounded(900000));
        }
        folder.messages << std::pair{classification(category, code), s};
        // A folder is handed to the sink each time it reaches `chunk` messages.
        if (folder.messages.size() >= chunk)
            flush(folder);
    }
    // The remaining partial chunks go out last; `flush` skips folders left empty.
    for (auto &folder : folders)
        flush(folder);
}

} // namespace velmo::test

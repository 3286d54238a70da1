// Throughput of the mail-domain hot paths on one core: classification with code extraction over
// generated summaries, and HTML to text over generated newsletters and broken markup.
#include "quillbase/classify/mail_classifier.h"
#include "quillbase/classify/verification_code.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/text/mail_text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstdio>

using namespace velmo;

namespace {

// One template for generated messages. Its headers are inserted into signalHeaders under
// lowercased names.
struct Kind {
    const char *from;
    const char *subject;
    const char *preview;
    QList<std::pair<QString, QString>> headers;
};

// Ten fixed templates: personal notes, order and build notices, two carrying verification codes, a
// promotion, a digest, and two with spam headers.
QList<Kind> kinds()
{
    // The long preview of the last template.
    const QString lorem = QStringLiteral(
        "Добрый день! Напоминаем, что ваш заказ передан в службу доставки и будет у вас в ближайшие дни. "
        "Отслеживать посылку можно в личном кабинете. Если у вас остались вопросы, ответьте на это письмо.");
    return {
        {"anna.petrova@mail.ru",
         "Re: встреча в пятницу",
         "Давай в три у входа, я возьму документы. Созвонимся утром?",
         {}},
        {"ivan@example.org",
         "Отчёт за ноябрь",
         "Привет! Прикладываю отчёт, посмотри, пожалуйста, до понедельника.",
         {}},
        {"noreply@ozon.ru",
         "Ваш заказ 48213377 оформлен",
         "Спасибо за покупку! Номер заказа 48213377, сумма 2 490 ₽.",
         {{"Feedback-ID", "1:ozon:orders"}, {"List-Unsubscribe", "<https://ozon.ru/u>"}}},
        {"noreply@github.com",
         "[velmo] Build failed on main",
         "The build for commit 3f9a21c failed after 4 minutes.",
         {{"List-Id", "<velmo.github.com>"}, {"X-GitHub-Reason", "ci"}}},
        {"security@id.example.com", "Код для входа", "Ваш код подтверждения: 482 193. Никому не сообщайте его.", {}},
        {"no-reply@accounts.google.com",
         "Security alert",
         "G-583920 is your verification code. Don't share it.",
         {{"Auto-Submitted", "auto-generated"}}},
        {"news@brand.example",
         "Скидки до 50% только сегодня 🔥🎁",
         "Не пропустите распродажу! Промокод SALE2024 на всё.",
         {{"List-Unsubscribe", "<mailto:u@brand.example>"}, {"Precedence", "bulk"}, {"X-Mailgun-Tag", "promo"}}},
        {"digest@medium.example",
         "Your weekly digest",
         "Top stories for you this week. Unsubscribe at any time.",
         {{"List-Id", "<digest.medium.example>"}, {"X-SES-Outgoing", "2024.12.15"}}},
        {"win@lottery.example",
         "Вы выиграли 1 000 000",
         "Перейдите по ссылке, чтобы получить приз",
         {{"X-Spam-Flag", "YES"}}},
        {"bank@tbank.ru", "Списание 1 500 ₽", lorem.toUtf8().constData(), {{"X-Yandex-Spam", "1"}}},
    };
}

// The fixed seed 7 makes every run draw the same kinds and variations, so runs compare like for
// like.
std::vector<MailSummary> generateSummaries(int count)
{
    const QList<Kind> all = kinds();
    QRandomGenerator rng(7);
    std::vector<MailSummary> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        // bounded picks each template uniformly.
        const Kind &k = all.at(rng.bounded(all.size()));
        MailSummary s;
        s.uid = i + 1;
        s.from = MailContact(QString::fromUtf8(k.from));
        s.to = {MailContact(QStringLiteral("me@yandex.ru"))};
        // About one summary in four gets a Cc.
        if (rng.bounded(4) == 0)
            s.cc = {MailContact(QStringLiteral("team@example.org"))};
        // Vary the texts a little so that nothing is cached by accident.
        s.subject =
            QString::fromUtf8(k.subject) + (rng.bounded(3) == 0 ? QStringLiteral(" #%1").arg(i % 97) : QString());
        s.preview = QString::fromUtf8(k.preview);
        for (const auto &[name, value] : k.headers)
            s.signalHeaders.insert(name.toLower(), value);
        // Dates increase by one millisecond per message, so each one is distinct.
        s.date = 1734260000000 + i;
        out.push_back(std::move(s));
    }
    return out;
}

// One newsletter: a head with CSS and a media query, a hidden preheader padded with entities, a
// conditional comment, then 40 table rows and a footer with an unsubscribe link.
QString newsletter(int index)
{
    QString html = QStringLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Рассылка</title><style>"
        "body{margin:0;padding:0}.btn{background:#1a73e8;color:#fff}td{font-family:Arial,sans-serif}"
        "@media (max-width:600px){.col{width:100%!important}}</style></head><body>"
        "<div style=\"display:none;max-height:0;overflow:hidden\">Лучшие предложения недели внутри&nbsp;&zwnj;"
        "&nbsp;&zwnj;&nbsp;&zwnj;</div><!--[if mso]><table><tr><td><![endif]-->"
        "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\">");
    // Each row has a heading, entities, a link with an escaped query string and a 1×1 image. Index
    // 2, row 3 gives item 203, a 13% discount and a price of 1020.
    for (int row = 0; row < 40; ++row) {
        html +=
            QStringLiteral(
                "<tr><td class=\"col\" style=\"padding:12px 24px;font-size:16px;line-height:24px;color:#202124\">"
                "<h2 style=\"margin:0 0 8px\">Товар недели №%1 &mdash; скидка %2%</h2>"
                "<p style=\"margin:0\">Успейте купить &laquo;Набор %1&raquo; по специальной цене: всего %3&nbsp;&rub;."
                " Доставим бесплатно в любой город России.</p><br>"
                "<a href=\"https://shop.example/item/%1?utm_source=mail&amp;utm_medium=newsletter\" class=\"btn\" "
                "style=\"display:inline-block;padding:8px 16px;border-radius:4px\">Подробнее</a>"
                "<img src=\"https://cdn.shop.example/i/%1.png\" width=\"1\" height=\"1\" alt=\"\"></td></tr>")
                .arg(index * 100 + row)
                .arg(10 + row % 40)
                .arg(990 + row * 10);
    }
    html += QStringLiteral(
        "</table><p style=\"font-size:12px;color:#5f6368\">Вы получили это письмо, потому что подписаны на "
        "рассылку. <a href=\"https://shop.example/unsubscribe\">Отписаться</a></p></body></html>");
    return html;
}

// Flushes after every line, so each result appears as soon as it is measured.
void print(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The message count is the first argument, or 200000 without one.
    const int messages = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 200000;

    // Classification with code extraction.
    const std::vector<MailSummary> summaries = generateSummaries(messages);
    // Two senders are learned into the rule book, and both are senders of generated templates.
    const SenderRuleBook rules = SenderRuleBook()
                                     .learn(QStringLiteral("digest@medium.example"), MailCategory::newsletters, 1)
                                     .learn(QStringLiteral("ivan@example.org"), MailCategory::important, 2);
    // The address every generated summary is sent to.
    const QSet<QString> own{QStringLiteral("me@yandex.ru")};
    const MailClassifier classifier;
    // Warm-up compiles the patterns.
    (void)classifier.classify(summaries.front().signals(false, false, own), rules);

    // Indexed by the category's numeric value, in the order the print below labels the counts.
    std::array<int, 5> perCategory{};
    int codes = 0;
    QElapsedTimer timer;
    timer.start();
    for (const MailSummary &s : summaries) {
        const Classification c = classifier.classify(s.signals(false, false, own), rules);
        ++perCategory[size_t(c.category)];
        codes += c.code ? 1 : 0;
    }
    const double classifySeconds = double(timer.nsecsElapsed()) / 1e9;
    // The rate is messages over seconds: 200000 in 2.5 s prints 80000.
    print(QStringLiteral("classify+extract: %1 messages in %2 s = %3 messages/s (target 50000)")
              .arg(messages)
              .arg(classifySeconds, 0, 'f', 3)
              .arg(qint64(messages / classifySeconds)));
    print(QStringLiteral("  categories important/codes/notifications/newsletters/spam: %1/%2/%3/%4/%5, codes found %6")
              .arg(perCategory[0])
              .arg(perCategory[1])
              .arg(perCategory[2])
              .arg(perCategory[3])
              .arg(perCategory[4])
              .arg(codes));

    timer.restart();
    int found = 0;
    // Extraction alone, on the same summaries, for comparison with the combined pass.
    for (const MailSummary &s : summaries)
        found += extractVerificationCode(s.subject, s.preview) ? 1 : 0;
    const double extractSeconds = double(timer.nsecsElapsed()) / 1e9;
    print(QStringLiteral("extract alone: %1 messages/s (%2 codes)").arg(qint64(messages / extractSeconds)).arg(found));

    // A hostile subject: a million characters of code keywords (subjects are not capped), ending
    // in a number. The search must stay linear in the text; the last run, a candidate beside each
    // keyword, is the most work per character there is.
    const QList<std::tuple<const char *, QString, const char *>> keywordRuns{
        {"\"код \"", QStringLiteral("код "), " (target 50)"},
        {"\"Code \"", QStringLiteral("Code "), " (target 50)"},
        {"\"код заказа \", all stopped", QStringLiteral("код заказа "), " (target 50)"},
        {"\"код 4821 \", a candidate for each", QStringLiteral("код 4821 "), ""},
    };
    // Each unit is repeated past 999,995 characters and cut exactly there. The 5-character " 4821"
    // then makes the subject exactly 1,000,000 characters, ending in the number.
    for (const auto &[name, unit, target] : keywordRuns) {
        QString subject;
        while (subject.size() < 1'000'000 - 5)
            subject += unit;
        subject.truncate(1'000'000 - 5);
        subject += QStringLiteral(" 4821");
        timer.restart();
        const std::optional<QString> code = extractVerificationCode(subject, QString());
        print(QStringLiteral("extract from 1,000,000 characters of %1: %2 ms%3, code %4")
                  .arg(QString::fromUtf8(name))
                  .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1)
                  .arg(QLatin1String(target))
                  .arg(code.value_or(QStringLiteral("none"))));
        // The whole classification is timed only on the first run, the "код " unit, compared by
        // its text.
        if (unit == std::get<1>(keywordRuns.first())) {
            // The whole classification of such a message, every subject pattern included.
            MailSummary hostile = summaries.front();
            hostile.subject = subject;
            timer.restart();
            (void)classifier.classify(hostile.signals(false, false, own), rules);
            print(QStringLiteral("  classify with that subject: %1 ms")
                      .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1));
        }
    }

    // HTML to text over ordinary newsletters.
    QList<QString> letters;
    qint64 htmlBytes = 0;
    // Twenty distinct letters. htmlBytes counts their UTF-8 size, which the MB/s figure uses.
    for (int i = 0; i < 20; ++i) {
        letters.append(newsletter(i));
        htmlBytes += letters.last().toUtf8().size();
    }
    (void)htmlToText(letters.first());
    const int rounds = 10;
    qint64 outChars = 0;
    timer.restart();
    for (int r = 0; r < rounds; ++r) {
        for (const QString &html : letters)
            outChars += htmlToText(html).size();
    }
    const double htmlSeconds = double(timer.nsecsElapsed()) / 1e9;
    // MB here is 1e6 bytes of UTF-8 input times rounds: 20 letters of 50,000 bytes over 10 rounds
    // is 10 MB.
    const double mb = double(htmlBytes) * rounds / 1e6;
    print(QStringLiteral("htmlToText newsletters: %1 MB (UTF-8) in %2 s = %3 MB/s (target 20), %4 letters of ~%5 KB")
              .arg(mb, 0, 'f', 1)
              .arg(htmlSeconds, 0, 'f', 3)
              .arg(mb / htmlSeconds, 0, 'f', 1)
              .arg(letters.size())
              .arg(htmlBytes / letters.size() / 1024));
    // outChars is summed but never printed. Q_UNUSED keeps the compiler quiet about it.
    Q_UNUSED(outChars);

    // Broken markup: 1 MB of unclosed blocks, comments and tags.
    const QList<std::pair<QString, QString>> hostile{
        {QStringLiteral("unclosed hidden divs"), QStringLiteral("<div style=\"display:none\"><span>x<p>y<br<!")},
        {QStringLiteral("unclosed style tags"), QStringLiteral("<style a=1><script>")},
        {QStringLiteral("unclosed comments"), QStringLiteral("text <!-- ")},
        {QStringLiteral("tags without >"), QStringLiteral("< br <1 <a href=")},
        {QStringLiteral("entities without ;"), QStringLiteral("&amp &#1234567 &#x12345 &nbsp")},
    };
    for (const auto &[name, unit] : hostile) {
        QString html;
        // There is no truncation, so the length is the first multiple of the unit's length at or
        // past 1,000,000 characters (QChar units, not bytes).
        while (html.size() < 1'000'000)
            html += unit;
        timer.restart();
        const QString text = htmlToText(html);
        // The output length shows how much text survives each kind of broken markup.
        print(QStringLiteral("htmlToText 1 MB of %1: %2 ms (%3 characters out)")
                  .arg(name)
                  .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1)
                  .arg(text.size()));
    }

    // Previews of long bodies stop early.
    const QString body = QStringLiteral("Строка письма с текстом, который читает человек.\n").repeated(20000);
    timer.restart();
    const int previews = 20000;
    // The same body every time, so each preview faces the full text.
    for (int i = 0; i < previews; ++i)
        (void)previewFromText(body);
    // Previews per second over the whole loop.
    print(QStringLiteral("previewFromText of a 1 MB body: %1 previews/s")
              .arg(qint64(previews / (double(timer.nsecsElapsed()) / 1e9))));
    return 0;
}

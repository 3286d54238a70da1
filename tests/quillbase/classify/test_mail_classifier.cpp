/*
 * Tests the mail classifier through Qt Test's data-driven slots. Each `*_data` slot builds rows
 * from a compact `Msg`, optional sender rules written as strings, and the expected category,
 * source, reason, one-time code and per-category tallies. The matching slot turns the `Msg` into
 * `MailSignals`, then runs `MailClassifier::classify` and `tallies` and compares the results. The
 * remaining slots check four things: the registered patterns compile, server spam headers are read
 * as the rows expect, odd spacing or case or very long subjects do not change the votes, and
 * category and source names round-trip through their wire forms.
 */
#include "quillbase/classify/mail_classifier.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/text/pattern_registry.h"

#include <QRegularExpression>
#include <QTest>

using namespace velmo;

namespace {
using C = MailCategory;
using S = ClassificationSource;

// A message as the classifier sees it; headers are "Name: value" (one blank after the colon dropped).
struct Msg {
    QString from;
    QString subject;
    QString preview;
    QStringList headers;
    // These defaults describe a message sent to the user alone. Rows that omit the trailing fields
    // get a personal-looking message from an unknown sender, outside the junk folder, with no
    // labels.
    bool toMe = true;
    int recipients = 1;
    bool known = false;
    bool junk = false;
    QStringList labels;

    // Builds the classifier's input from the compact fields. Only one blank after each header
    // colon is dropped, so rows can test values that keep leading or trailing blanks, such as
    // "Auto-Submitted:  no" or "X-Yandex-Spam:  4 ".
    MailSignals signals() const
    {
        QList<std::pair<QString, QString>> h;
        for (const QString &line : headers) {
            // The name is everything before the first colon and the value everything after it. For
            // "X-Spam-Status:   Yes, score=7.1" the name is "X-Spam-Status", and the value keeps
            // two of its three leading blanks.
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            QString value = line.mid(colon + 1);
            if (value.startsWith(QLatin1Char(' ')))
                value.remove(0, 1);
            h.append({line.left(colon), value});
        }
        // `MailSignals` takes junk, labels, known, toMe and recipients in a different order from
        // the struct's fields. The brace-initialised rows depend on the struct's field order
        // (toMe, recipients, known, junk, labels), not on this call.
        return MailSignals(from, subject, preview, h, junk, labels, known, toMe, recipients);
    }
};

// Rules as "address:a@b=category" / "domain:b=category".
SenderRuleBook bookOf(const QStringList &rules)
{
    QList<SenderRule> list;
    for (const QString &r : rules) {
        // The kind is split off at the first colon and the category at the last '='. For
        // "domain:shop.example=notifications" that gives kind "domain", pattern "shop.example" and
        // category "notifications".
        const qsizetype colon = r.indexOf(QLatin1Char(':'));
        const qsizetype eq = r.lastIndexOf(QLatin1Char('='));
        list.append({r.mid(colon + 1, eq - colon - 1), *tryParseSenderRuleKind(r.left(colon)),
                     *tryParseMailCategory(r.mid(eq + 1)), 1});
    }
    return SenderRuleBook(list);
}

using OptString = std::optional<QString>;
// Tallies in ballot order: important, codes, notifications, newsletters (empty: not checked).
using Tallies = QList<int>;
} // namespace

// Registering `Msg` and `OptString` as metatypes lets them be used as `QTest` columns and read
// back with `QFETCH`.
Q_DECLARE_METATYPE(Msg)
Q_DECLARE_METATYPE(OptString)

class TestMailClassifier : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void patternsAreValid();
    // `QTest` calls each `_data` slot first, then runs the slot of the same name once per row it
    // added.
    void classify_data();
    void classify();
    void unicodeSpaces_data();
    void unicodeSpaces();
    void subjectCase_data();
    void subjectCase();
    void longSubjects_data();
    void longSubjects();
    void serverSpamFlag_data();
    void serverSpamFlag();
    void summarySignals();
    void categoryWireForms();
};

void TestMailClassifier::patternsAreValid()
{
    // The classifier's patterns are registered under the "classifier" key. The row expects exactly
    // eight, and a pattern that fails to compile is reported with its own error text.
    const auto all = registeredPatterns(QStringLiteral("classifier"));
    QCOMPARE(all.size(), 8);
    for (const QRegularExpression *re : all)
        QVERIFY2(re->isValid(), qPrintable(re->pattern() + QStringLiteral(": ") + re->errorString()));
}

void TestMailClassifier::classify_data()
{
    QTest::addColumn<Msg>("msg");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<C>("category");
    QTest::addColumn<S>("source");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<OptString>("code");
    // An empty `Tallies` means the ballot is not checked. These rows decide by provider verdict or
    // by user rule before any voting.
    QTest::addColumn<Tallies>("tallies");

    // This login subject and preview are shared by four rows. The code "482193" is expected to
    // come from the preview text, whichever path decides the category.
    const QString loginSubject = QStringLiteral("Код для входа");
    const QString loginPreview = QStringLiteral("Ваш код: 482193. Никому не сообщайте его.");
    const OptString loginCode = QStringLiteral("482193");

    // Provider verdicts.
    QTest::newRow("junk folder beats a known correspondent")
        << Msg{"anna@mail.ru", "Привет", "", {}, true, 1, true, true} << QStringList{} << C::spam << S::provider
        << "Почтовый сервер положил письмо в «Спам»" << OptString() << Tallies{};
    // A provider spam verdict still reports the extracted code. Classification does not drop it
    // when it stops early.
    QTest::newRow("junk folder keeps the code")
        << Msg{"noreply@x.example", loginSubject, loginPreview, {}, true, 1, false, true} << QStringList{} << C::spam
        << S::provider << "Почтовый сервер положил письмо в «Спам»" << loginCode << Tallies{};
    QTest::newRow("server spam flag") << Msg{"win@lottery.example", "Вы выиграли", "", {"X-Spam-Flag: YES"}}
                                      << QStringList{} << C::spam << S::provider << "Спам-фильтр сервера пометил письмо"
                                      << OptString() << Tallies{};
    // The same spam header as the previous row, but with a known correspondent. Here the provider
    // verdict is skipped and the ballot decides, with important at 11.
    QTest::newRow("server spam flag from a known correspondent goes to the ballot")
        << Msg{"anna@mail.ru", "Привет", "", {"X-Spam-Flag: YES"}, true, 1, true} << QStringList{} << C::important
        << S::heuristics << "Вы переписывались с этим адресом" << OptString() << Tallies{11, 0, 0, 0};

    // Rules.
    QTest::newRow("login code beats a newsletters rule")
        << Msg{"noreply@shop.example", "Подтвердите вход в аккаунт", "Ваш код: 4821"}
        << QStringList{"address:noreply@shop.example=newsletters"} << C::codes << S::heuristics << "Код подтверждения"
        << OptString("4821") << Tallies{};
    // A spam rule is the exception: it holds even when a login code is present. The code is still
    // reported.
    QTest::newRow("spam rule keeps a login code in spam")
        << Msg{"noreply@shop.example", "Подтвердите вход в аккаунт", "Ваш код: 4821"}
        << QStringList{"address:noreply@shop.example=spam"} << C::spam << S::userRule
        << "Вы перенесли сюда письма этого отправителя" << OptString("4821") << Tallies{};
    // Without a security-looking subject, the code alone does not override the rule.
    QTest::newRow("code without security subject follows the rule")
        << Msg{"news@shop.example", "Ваш заказ", "Код получения 4821"}
        << QStringList{"address:news@shop.example=newsletters"} << C::newsletters << S::userRule
        << "Вы перенесли сюда письма этого отправителя" << OptString("4821") << Tallies{};
    // A domain rule for shop.example also covers the sub-domain mail.shop.example. The reason text
    // names the rule's domain.
    QTest::newRow("domain rule reason") << Msg{"deals@mail.shop.example", "Привет", ""}
                                        << QStringList{"domain:shop.example=notifications"} << C::notifications
                                        << S::userRule << "Вы перенесли сюда письма с адресов shop.example"
                                        << OptString() << Tallies{};
    // A user rule outranks the junk folder, the reverse of the known-correspondent case above.
    QTest::newRow("rule beats the junk folder")
        << Msg{"anna@mail.ru", "Привет", "", {}, true, 1, false, true} << QStringList{"address:anna@mail.ru=important"}
        << C::important << S::userRule << "Вы перенесли сюда письма этого отправителя" << OptString() << Tallies{};

    // Ballot: the worked examples.
    QTest::newRow("every tally 0 gives codes")
        << Msg{"ivan@example.org", "Привет", "", {}, false, 1} << QStringList{} << C::codes << S::heuristics
        << "Вход, пароль или подтверждение" << OptString() << Tallies{0, 0, 0, 0};
    QTest::newRow("newsletter from a known correspondent")
        << Msg{"shop@brand.example",
               "Скидки до 50% только сегодня",
               "Новая коллекция уже в магазинах",
               {"List-Unsubscribe: <mailto:u@brand.example>", "List-Id: <list.brand.example>"},
               true,
               1,
               true}
        << QStringList{} << C::newsletters << S::heuristics << "Реклама или акция" << OptString()
        << Tallies{3, 0, 1, 9};
    QTest::newRow("reply from a personal domain")
        << Msg{"anna@mail.ru", "Re: встреча в пятницу", "Давай в три", {}, true, 2} << QStringList{} << C::important
        << S::heuristics << "Ответ в переписке" << OptString() << Tallies{9, 0, 0, 0};
    // Transactional subject words plus Feedback-ID and List-Unsubscribe push notifications to 12.
    // The important tally goes negative (−3), which is why tallies are signed.
    QTest::newRow("order confirmation") << Msg{"no-reply@ozon.ru",
                                               "Ваш заказ 12345678 оформлен",
                                               "Спасибо за покупку",
                                               {"Feedback-ID: 1:ozon", "List-Unsubscribe: <https://ozon.ru/u>"}}
                                        << QStringList{} << C::notifications << S::heuristics
                                        << "Заказ, доставка, счёт или другое уведомление сервиса" << OptString()
                                        << Tallies{-3, 0, 12, 3};
    QTest::newRow("sign-in code from no-reply")
        << Msg{"noreply@x.example", loginSubject, loginPreview} << QStringList{} << C::codes << S::heuristics
        << "Код подтверждения" << loginCode << Tallies{-3, 12, 3, 0};
    // The only difference from the row above is the github.com sender. The service domain adds 3
    // to notifications (3 → 6), while codes at 12 still wins.
    QTest::newRow("sign-in code from no-reply at a service domain")
        << Msg{"noreply@github.com", loginSubject, loginPreview} << QStringList{} << C::codes << S::heuristics
        << "Код подтверждения" << loginCode << Tallies{-3, 12, 6, 0};
    // The important and notifications tallies tie at 4, and important wins.
    QTest::newRow("tie of 4 goes to important")
        << Msg{"ivan@example.org", "Re: заказ", "", {}, false, 1} << QStringList{} << C::important << S::heuristics
        << "Ответ в переписке" << OptString() << Tallies{4, 0, 4, 0};
    QTest::newRow("tie of 6 goes to codes")
        << Msg{"ivan@example.org", "Re: сброс пароля", "", {}, true, 1} << QStringList{} << C::codes << S::heuristics
        << "Вход, пароль или подтверждение" << OptString() << Tallies{6, 6, 0, 0};

    // Single votes.
    QTest::newRow("code without security subject")
        << Msg{"ivan@example.org", "Данные для проверки", "Код: 7781", {}, false, 1} << QStringList{} << C::codes
        << S::heuristics << "В письме есть одноразовый код" << OptString("7781") << Tallies{0, 7, 0, 0};
    // One emoji in the subject casts no vote. Two emoji cast one newsletters vote, as the next row
    // shows.
    QTest::newRow("one emoji casts nothing")
        << Msg{"ivan@example.org", "Новости 🎉", "", {}, false, 1} << QStringList{} << C::codes << S::heuristics
        << "Вход, пароль или подтверждение" << OptString() << Tallies{0, 0, 0, 0};
    QTest::newRow("two emoji cast a newsletter vote")
        << Msg{"ivan@example.org", "Новости 🎉☀", "", {}, false, 1} << QStringList{} << C::newsletters << S::heuristics
        << "Рассылка" << OptString() << Tallies{0, 0, 0, 1};
    // "No" is read without regard to case, and an explicit "not automatic" adds 2 to important.
    QTest::newRow("auto-submitted no") << Msg{"ivan@example.org", "Привет", "", {"Auto-Submitted: No"}} << QStringList{}
                                       << C::important << S::heuristics << "Личное письмо" << OptString()
                                       << Tallies{2, 0, 0, 0};
    QTest::newRow("auto-submitted auto-replied")
        << Msg{"ivan@example.org", "Привет", "", {"Auto-Submitted: auto-replied"}} << QStringList{} << C::notifications
        << S::heuristics << "Автоматическое письмо" << OptString() << Tallies{-3, 0, 3, 0};
    // The `Msg` helper drops only one blank, so the value reaches the classifier as " no". It is
    // not trimmed, so it does not match "no" and is treated as an automatic message.
    QTest::newRow("auto-submitted with a leading blank is not trimmed")
        << Msg{"ivan@example.org", "Привет", "", {"Auto-Submitted:  no"}} << QStringList{} << C::notifications
        << S::heuristics << "Автоматическое письмо" << OptString() << Tallies{-3, 0, 3, 0};
    QTest::newRow("sub-domain of a service domain")
        << Msg{"ivan@mail.github.com", "Привет", "", {}, false, 1} << QStringList{} << C::notifications << S::heuristics
        << "Уведомление сервиса" << OptString() << Tallies{0, 0, 3, 0};
    // A service domain matches only itself or a sub-domain after a dot. "notgithub.com" ends with
    // the same letters but casts nothing.
    QTest::newRow("same letters without the dot")
        << Msg{"ivan@notgithub.com", "Привет", "", {}, false, 1} << QStringList{} << C::codes << S::heuristics
        << "Вход, пароль или подтверждение" << OptString() << Tallies{0, 0, 0, 0};
    QTest::newRow("gmail important label")
        << Msg{"ivan@example.org", "Привет", "", {}, false, 1, false, false, {"\\Important"}} << QStringList{}
        << C::important << S::heuristics << "Gmail отметил письмо важным" << OptString() << Tallies{2, 0, 0, 0};
    // Six recipients still give important 1 when the message is addressed to the user. Compare the
    // 6 from an In-Reply-To header below.
    QTest::newRow("more than five recipients")
        << Msg{"ivan@example.org", "Привет", "", {}, true, 6} << QStringList{} << C::important << S::heuristics
        << "Личное письмо" << OptString() << Tallies{1, 0, 0, 0};
    // "Bulk " with a trailing blank still counts as bulk precedence. X-Mailgun-Tag is read as a
    // mass-mailer header; together they give newsletters 4 and notifications 1.
    QTest::newRow("bulk precedence and mass mailer")
        << Msg{"ivan@example.org", "Привет", "", {"Precedence: Bulk ", "X-Mailgun-Tag: x"}} << QStringList{}
        << C::newsletters << S::heuristics << "Массовая рассылка" << OptString() << Tallies{-3, 0, 1, 4};
    // The local part "News" is capitalised, yet it is still recognised as a newsletter address, so
    // the local part is compared without regard to case.
    QTest::newRow("newsletter address") << Msg{"News@brand.example", "Привет", ""} << QStringList{} << C::newsletters
                                        << S::heuristics << "Адрес рассылки" << OptString() << Tallies{-3, 0, 0, 2};
    QTest::newRow("unsubscribe text")
        << Msg{"ivan@example.org", "Привет", "Чтобы отписаться, нажмите сюда", {}, false, 1} << QStringList{}
        << C::newsletters << S::heuristics << "От рассылки можно отписаться" << OptString() << Tallies{0, 0, 0, 2};
    QTest::newRow("in-reply-to header") << Msg{"ivan@example.org", "Привет", "", {"In-Reply-To: <a@b>"}, true, 1}
                                        << QStringList{} << C::important << S::heuristics << "Ответ в переписке"
                                        << OptString() << Tallies{6, 0, 0, 0};
    // "промокод" casts a promotion vote (newsletters 4) and no security vote, even though it
    // contains the stem for "code".
    QTest::newRow("promo code is not a security subject")
        << Msg{"ivan@example.org", "Ваш промокод внутри", "", {}, false, 1} << QStringList{} << C::newsletters
        << S::heuristics << "Реклама или акция" << OptString() << Tallies{0, 0, 0, 4};

    // Sister and country domains of the table's providers are personal mail too.
    for (const char *domain : {"xmail.ru", "myrambler.ru", "rambler.ua", "narod.ru", "lenta.ru"}) {
        QTest::addRow("person at %s", domain)
            << Msg{QStringLiteral("anna@") + QLatin1String(domain), "Привет", "Как дела?", {}, true, 1} << QStringList{}
            << C::important << S::heuristics << "Письмо от человека" << OptString() << Tallies{5, 0, 0, 0};
    }
    // vk.com is served by a provider of the table, yet it is a service domain.
    QTest::newRow("vk.com stays a service")
        << Msg{"anna@vk.com", "Привет", "", {}, true, 1} << QStringList{} << C::notifications << S::heuristics
        << "Уведомление сервиса" << OptString() << Tallies{2, 0, 3, 0};
}

// Produces every pairing of the four white-space characters with the six subjects: 24 rows, each
// named "case, code point".
void TestMailClassifier::unicodeSpaces_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<OptString>("code");
    QTest::addColumn<Tallies>("tallies");

    // Each pattern's white space, written as each of these: no-break, thin, narrow no-break, and a
    // line separator (a space to the patterns, not a blank to the code extractor's clean-up).
    const QList<std::pair<const char *, QChar>> spaces{
        {"U+00A0", QChar(0x00A0)}, {"U+2009", QChar(0x2009)}, {"U+202F", QChar(0x202F)}, {"U+2028", QChar(0x2028)}};
    // From a stranger, not addressed to the user, unless said otherwise: every tally starts at 0.
    const QList<std::tuple<const char *, const char *, OptString, Tallies>> cases{
        // The price stop after a digit code: security 6, "оплат" 4; no code.
        {"price", "Введите код из SMS для оплаты 1500%1₽", OptString(), Tallies{0, 6, 4, 0}},
        // The suffix stop word after a keyword: security 6, "заказ" 4; no code.
        {"order code", "Код%1заказа 1234567", OptString(), Tallies{0, 6, 4, 0}},
        // A percentage is a promotion: newsletters 4.
        {"percent", "Только до воскресенья −30%1% на всё", OptString(), Tallies{0, 0, 0, 4}},
        // A reply: 1 + 4, addressed to the user (+1) below.
        {"reply before Re", "%1Re: Devis", OptString(), Tallies{6, 0, 0, 0}},
        {"reply before colon", "RE%1: Devis", OptString(), Tallies{6, 0, 0, 0}},
        {"reply after the number", "Re [2]%1: Devis", OptString(), Tallies{6, 0, 0, 0}},
    };
    // `%1` in each subject is replaced by that row's space character through `QString::arg`, so
    // the same text is tried with each kind of space.
    for (const auto &[space, ch] : spaces) {
        for (const auto &[name, subject, code, tallies] : cases)
            QTest::addRow("%s, %s", name, space) << QString::fromUtf8(subject).arg(ch) << code << tallies;
    }
}

void TestMailClassifier::unicodeSpaces()
{
    QFETCH(QString, subject);
    QFETCH(OptString, code);
    QFETCH(Tallies, tallies);
    // Only the reply subjects contain "Devis". Marking just those rows as addressed to the user
    // adds the +1 that turns the reply's 1 + 4 into the expected 6.
    const bool reply = subject.contains(QLatin1String("Devis"));
    const Msg msg{"ivan@example.org", subject, "", {}, reply, 1};
    const MailClassifier classifier;
    // Only the extracted code is compared here. The "price" and "order code" rows expect none,
    // because a number followed by the currency sign or preceded by "заказа" is not a one-time
    // code.
    QCOMPARE(classifier.classify(msg.signals(), SenderRuleBook()).code, code);
    const auto t = classifier.tallies(msg.signals());
    // Only the first four entries, the ballot categories, are compared.
    QCOMPARE((Tallies{t[0], t[1], t[2], t[3]}), tallies);
}

// Produces three rows per subject (lower, upper and title case), 24 in all. Each row expects the
// votes listed for its lower-case form.
void TestMailClassifier::subjectCase_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<Tallies>("tallies");
    // One subject per subject pattern, from a stranger and not addressed to the user; each comes
    // in lower case, in upper case and title-cased, and every form casts the same votes.
    const QList<std::pair<const char *, Tallies>> cases{
        {"новый вход в аккаунт", Tallies{0, 6, 0, 0}}, // security
        {"sign-in from a new device", Tallies{0, 6, 0, 0}},
        {"re: devis", Tallies{4, 0, 0, 0}}, // reply
        {"ответ: смета", Tallies{4, 0, 0, 0}},
        {"ваш заказ отправлен", Tallies{0, 0, 4, 0}}, // transactional
        {"your invoice is ready", Tallies{0, 0, 4, 0}},
        {"чёрная пятница в магазине", Tallies{0, 0, 0, 4}}, // promotion
        {"black friday starts now", Tallies{0, 0, 0, 4}},
    };
    for (const auto &[subject, tallies] : cases) {
        const QString lower = QString::fromUtf8(subject);
        QString title = lower;
        // Title case upper-cases the first character and every character after a plain space. For
        // example, "re: devis" becomes "Re: Devis" and "ваш заказ отправлен" becomes "Ваш Заказ
        // Отправлен".
        for (qsizetype i = 0; i < title.size(); ++i) {
            if (i == 0 || title.at(i - 1) == u' ')
                title[i] = title.at(i).toUpper();
        }
        QTest::addRow("%s", subject) << lower << tallies;
        QTest::addRow("%s, upper case", subject) << lower.toUpper() << tallies;
        QTest::addRow("%s, title case", subject) << title << tallies;
    }
}

void TestMailClassifier::subjectCase()
{
    QFETCH(QString, subject);
    QFETCH(Tallies, tallies);
    // The sender is a stranger and the message is not addressed to the user, so any vote comes
    // from the subject alone: 6 for a security subject, 4 for the other patterns.
    const Msg msg{"ivan@example.org", subject, "", {}, false, 1};
    const auto t = MailClassifier().tallies(msg.signals());
    QCOMPARE((Tallies{t[0], t[1], t[2], t[3]}), tallies);
}

// The `tally` column holds the index of the ballot entry the words should raise: 2 is
// notifications, 3 is newsletters, and −1 is the control row that should raise neither.
void TestMailClassifier::longSubjects_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<int>("tally");
    // One sample for each alternative of the transactional (tally 2) and the promotion (tally 3)
    // subject patterns, and words that match neither.
    const char *const transactional[] = {"заказ",
                                         "order",
                                         "доставка",
                                         "delivery",
                                         "deliver",
                                         "shipped",
                                         "отправлено",
                                         "посылка",
                                         "parcel",
                                         "трек",
                                         "чек",
                                         "receipt",
                                         "счёт",
                                         "счет",
                                         "invoice",
                                         "оплата",
                                         "payment",
                                         "платёж",
                                         "платеж",
                                         "выписка",
                                         "statement",
                                         "бронирование",
                                         "booking",
                                         "reservation",
                                         "билет",
                                         "ticket",
                                         "напоминание",
                                         "reminder",
                                         "уведомление",
                                         "notification",
                                         "комментарий",
                                         "comment",
                                         "упомянул",
                                         "mentioned",
                                         "приглашение",
                                         "invite",
                                         "подписка продлена",
                                         "subscription",
                                         "списание",
                                         "зачисление",
                                         "перевод",
                                         "transfer",
                                         "возврат",
                                         "refund",
                                         "запись на",
                                         "appointment",
                                         "госуслуги",
                                         "налог",
                                         "штраф",
                                         "pull request",
                                         "merge request",
                                         "issue",
                                         "build failed",
                                         "build passed",
                                         "deploy"};
    const char *const promotion[] = {"скидка",
                                     "распродажа",
                                     "акция",
                                     "промокод",
                                     "промо-код",
                                     "выгода",
                                     "кэшбэк",
                                     "кешбэк",
                                     "cashback",
                                     "только сегодня",
                                     "специальное предложение",
                                     "новинка",
                                     "подарок",
                                     "подарки",
                                     "бонус",
                                     "дайджест",
                                     "digest",
                                     "newsletter",
                                     "рассылка",
                                     "black friday",
                                     "чёрная пятница",
                                     "черная пятница",
                                     "sale",
                                     "50%",
                                     "50 %",
                                     "% off",
                                     "deal",
                                     "deals",
                                     "limited time",
                                     "exclusive offer",
                                     "don't miss",
                                     "не пропустите",
                                     "успейте",
                                     "вебинар",
                                     "webinar"};
    // One row per transactional alternative, expected to raise index 2, notifications.
    for (const char *w : transactional)
        QTest::addRow("transactional: %s", w) << QString::fromUtf8(w) << 2;
    for (const char *w : promotion)
        QTest::addRow("promotion: %s", w) << QString::fromUtf8(w) << 3;
    // The control row only checks that padding changes nothing. It makes no claim about which
    // tally wins.
    QTest::newRow("neither") << QStringLiteral("встреча в пятницу") << -1;
}

// A subject of thousands of characters is searched for the patterns' stems first: it casts the
// same votes as the words alone, wherever in it they stand.
void TestMailClassifier::longSubjects()
{
    QFETCH(QString, words);
    QFETCH(int, tally);
    // " lorem ipsum " has 13 characters, so the padding is 1820 characters. With padding on both
    // sides the subject passes 3600 characters.
    const QString padding = QStringLiteral(" lorem ipsum ").repeated(140);
    const auto tallies = [](const QString &subject) {
        const Msg msg{"ivan@example.org", subject, "", {}, false, 1};
        const auto t = MailClassifier().tallies(msg.signals());
        return Tallies{t[0], t[1], t[2], t[3]};
    };
    const Tallies alone = tallies(words);
    // When a column is given, the words alone must give it at least 4, so each sample really hits
    // its pattern.
    if (tally >= 0)
        QVERIFY2(alone[tally] >= 4, qPrintable(words));
    // The words are tried at the end, upper-cased in the middle, and at the start of the long
    // subject. Each tally list must equal the one for the words alone.
    QCOMPARE(tallies(padding + words), alone);
    QCOMPARE(tallies(padding + words.toUpper() + padding), alone);
    QCOMPARE(tallies(words + padding), alone);
}

void TestMailClassifier::classify()
{
    QFETCH(Msg, msg);
    QFETCH(QStringList, rules);
    QFETCH(C, category);
    QFETCH(S, source);
    QFETCH(QString, reason);
    QFETCH(OptString, code);
    QFETCH(Tallies, tallies);

    const MailClassifier classifier;
    const MailSignals s = msg.signals();
    const Classification c = classifier.classify(s, bookOf(rules));
    // `Classification::toString` leaves out the code (see `categoryWireForms`), so comparing
    // strings covers only category, source and reason. The code is checked on its own on the next
    // line.
    QCOMPARE(c.toString(), (Classification{category, source, reason, code}.toString()));
    QCOMPARE(c.code, code);
    if (!tallies.isEmpty()) {
        const auto t = classifier.tallies(s);
        QCOMPARE((Tallies{t[0], t[1], t[2], t[3]}), tallies);
        // Entry 4 is spam in the category order that `categoryWireForms` checks. Every row expects
        // the ballot to give it 0, since spam comes only from the provider or a rule.
        QCOMPARE(t[4], 0);
    }
}

void TestMailClassifier::serverSpamFlag_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("spam");
    QTest::newRow("flag yes") << "X-Spam-Flag: YES" << true;
    QTest::newRow("flag no") << "X-Spam-Flag: NO" << false;
    // Two blanks remain after the helper drops one, and the value carries extra text after "Yes".
    // It still counts as flagged.
    QTest::newRow("status yes after blanks") << "X-Spam-Status:   Yes, score=7.1 required=5" << true;
    QTest::newRow("status no") << "X-Spam-Status: No, score=1.0" << false;
    QTest::newRow("x-spam yes") << "X-Spam: yes" << true;
    // The value becomes empty once the single blank is dropped, and an empty value is not a flag.
    QTest::newRow("x-spam empty") << "X-Spam: " << false;
    // With the Yandex header, "4" counts even with blanks around it, while "1", "40" and "4a" do
    // not. The whole value is compared, not just a prefix.
    QTest::newRow("yandex 4") << "X-Yandex-Spam: 4" << true;
    QTest::newRow("yandex 4 blanks") << "X-Yandex-Spam:  4 " << true;
    QTest::newRow("yandex 1") << "X-Yandex-Spam: 1" << false;
    QTest::newRow("yandex 40") << "X-Yandex-Spam: 40" << false;
    QTest::newRow("yandex text") << "X-Yandex-Spam: 4a" << false;
    // A yes value under a header name the classifier does not check leaves the message alone.
    QTest::newRow("unrelated") << "X-Spam-Score: yes" << false;
}

void TestMailClassifier::serverSpamFlag()
{
    QFETCH(QString, header);
    QFETCH(bool, spam);
    // The sender is an unknown stranger, so the header alone decides whether the classifier
    // returns spam from the provider.
    const Msg msg{"win@lottery.example", "Привет", "", {header}};
    // The helper's verdict and `classify`'s result must agree for every row.
    QCOMPARE(classifierdetail::serverFlaggedSpam(msg.signals()), spam);
    const Classification c = MailClassifier().classify(msg.signals(), SenderRuleBook());
    QCOMPARE(c.category == C::spam && c.source == S::provider, spam);
}

void TestMailClassifier::summarySignals()
{
    // Header names arrive in any case from the store; the classifier reads them lower-cased.
    MailSummary s;
    // The sender's address is mixed-case. A newsletter result shows the classifier still reads it
    // and the List-Unsubscribe header.
    s.from = MailContact(QStringLiteral("Deals@Brand.Example"));
    s.subject = QStringLiteral("Скидки");
    // The recipient matches the user address passed to `signals`, so the summary counts as
    // addressed to the user.
    s.to = {MailContact(QStringLiteral("me@mail.ru"))};
    s.signalHeaders = {{QStringLiteral("List-Unsubscribe"), QStringLiteral("<x>")}};
    const Classification c =
        MailClassifier().classify(s.signals(false, false, {QStringLiteral("me@mail.ru")}), SenderRuleBook());
    QCOMPARE(wireName(c.category), QStringLiteral("newsletters"));
    QCOMPARE(c.reason, QStringLiteral("Реклама или акция"));
}

void TestMailClassifier::categoryWireForms()
{
    // Both lists are in enum order; the loop checks that index i maps to the i-th wire name and
    // label.
    const QStringList wires{"important", "codes", "notifications", "newsletters", "spam"};
    const QStringList labels{"Важное", "Коды", "Сервисы", "Рассылки", "Спам"};
    for (int i = 0; i < 5; ++i) {
        const C c = allMailCategories[size_t(i)];
        // Each enumerator's integer value equals its position in `allMailCategories`.
        QCOMPARE(int(c), i);
        QCOMPARE(wireName(c), wires.at(i));
        QCOMPARE(label(c), labels.at(i));
        QVERIFY(tryParseMailCategory(wires.at(i)) == std::optional<C>(c));
        // Parsing is case-sensitive, so "IMPORTANT" and the other upper-case forms are rejected.
        QVERIFY(!tryParseMailCategory(wires.at(i).toUpper()));
    }
    QCOMPARE(toString(C::spam), QStringLiteral("MailCategory.spam"));
    // By default, notifications cover the first three categories and leave out newsletters and
    // spam.
    QVERIFY(defaultNotifiedCategories() == (QList<C>{C::important, C::codes, C::notifications}));
    // The source's wire name "rule" differs from its enumerator name. Parsing accepts only the
    // wire name, and `toString` uses the type-qualified enumerator name.
    QCOMPARE(wireName(S::userRule), QStringLiteral("rule"));
    QVERIFY(tryParseClassificationSource(u"rule") == std::optional<S>(S::userRule));
    QVERIFY(!tryParseClassificationSource(u"userRule"));
    QCOMPARE(toString(S::provider), QStringLiteral("ClassificationSource.provider"));
    // The code "1234" does not appear in the string form.
    QCOMPARE((Classification{C::codes, S::heuristics, "Код подтверждения", QStringLiteral("1234")}).toString(),
             QStringLiteral("Classification(codes, heuristics, Код подтверждения)"));
}

// Generates a `main` that runs this test class without creating a GUI application.
QTEST_GUILESS_MAIN(TestMailClassifier)
#include "test_mail_classifier.moc"

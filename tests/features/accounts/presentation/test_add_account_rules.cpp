// The add-account form's own rules, without servers: which addresses pass, how pasted passwords and
// typed ports are read, the texts each provider gets, the security choice and the prefilled servers,
// and that validation runs on submit only and its messages stay until the next one.

#include "features/accounts/presentation/add_account_view_model.h"
#include "features/accounts/presentation/provider_texts.h"
#include "quillbase/connection/mail_auth_exception.h"
#include "shared/domain/mail_errors.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmo;

// Each private slot runs as one test, in declaration order; a slot ending in _data only supplies
// rows, and QTest runs the slot with the same name minus _data once per row.
class TestAddAccountRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addresses_data();
    void addresses();
    void passwordSpaces_data();
    void passwordSpaces();
    void ports_data();
    void ports();
    void providerTexts_data();
    void providerTexts();
    void welcomeListsTheTableInOrder();
    void securityChoiceSetsThePort();
    void manualBlockIsPrefilledOnlyWhereEmpty();
    void manualSettings();
    void failureTextFollowsTheFoundProvider_data();
    void failureTextFollowsTheFoundProvider();
    void validationOnSubmitOnly();
};

void TestAddAccountRules::addresses_data()
{
    // The expected results show that spaces around the address are trimmed, but any whitespace
    // inside it, in any script, makes it fail.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("plain") << "ivan@example.org" << true;
    // Leading spaces and a trailing tab are dropped before the check, and capitals pass unchanged,
    // so case is not part of the rule.
    QTest::newRow("padded with capitals") << "  Ivan@Example.ORG \t" << true;
    QTest::newRow("subdomain") << "a@mail.example.co.uk" << true;
    // Letters outside ASCII on both sides of "@" pass, so the check is not limited to ASCII.
    QTest::newRow("cyrillic domain") << "иван@почта.рф" << true;
    QTest::newRow("no at") << "ivan.example.org" << false;
    QTest::newRow("two at") << "ivan@ex@ample.org" << false;
    QTest::newRow("nothing before at") << "@example.org" << false;
    // The domain needs at least one dot, so a single-label host name such as "localhost" fails.
    QTest::newRow("no dot in domain") << "ivan@localhost" << false;
    // A dot is not enough on its own: the domain must have text on both sides of it, so "example."
    // fails here and ".org" fails in the next row.
    QTest::newRow("dot ends the domain") << "ivan@example." << false;
    QTest::newRow("dot starts the domain") << "ivan@.org" << false;
    QTest::newRow("ascii space inside") << "iv an@example.org" << false;
    // Spaces of other scripts count as spaces too.
    QTest::newRow("no-break space inside") << QStringLiteral("ivan\u00a0@example.org") << false;
    QTest::newRow("ideographic space inside") << QStringLiteral("ivan@exam\u3000ple.org") << false;
    QTest::newRow("line separator inside") << QStringLiteral("ivan@example\u2028.org") << false;
    // An empty string fails, so an empty field also counts as a bad address.
    QTest::newRow("empty") << "" << false;
}

void TestAddAccountRules::addresses()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    // _looksLikeEmail is called on the class, with no model instance, so no model state or signal
    // is involved.
    QCOMPARE(AddAccountViewModel::_looksLikeEmail(text), passes);
}

void TestAddAccountRules::passwordSpaces_data()
{
    // Every whitespace character is removed wherever it sits, including Unicode spaces, tabs and
    // line breaks; for example, the 19-character "abcd efgh ijkl mnop" becomes 16 letters.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("used");
    QTest::newRow("groups of an app password") << "abcd efgh ijkl mnop"
                                               << "abcdefghijklmnop";
    QTest::newRow("pasted no-break and thin spaces") << QStringLiteral("abcd\u00a0efgh\u2009ijkl") << "abcdefghijkl";
    QTest::newRow("tab and line break") << "ab\tcd\nef"
                                        << "abcdef";
    // A password with no whitespace comes back unchanged; digits and punctuation are kept.
    QTest::newRow("nothing to take") << "s3cret!"
                                     << "s3cret!";
}

void TestAddAccountRules::passwordSpaces()
{
    QFETCH(QString, typed);
    QFETCH(QString, used);
    QCOMPARE(AddAccountViewModel::_withoutSpaces(typed), used);
}

void TestAddAccountRules::ports_data()
{
    // Any text that is not a whole number from 1 to 65535 gives back the fallback passed in, which
    // is 993 for every row here.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("typed") << "143" << 143;
    // Spaces around the number are trimmed first, so " 1143 " reads as 1143.
    QTest::newRow("padded") << " 1143 " << 1143;
    QTest::newRow("highest") << "65535" << 65535;
    QTest::newRow("not a number") << "imap" << 993;
    QTest::newRow("empty") << "" << 993;
    // Beyond 16 bits the connection would cut it and the stored account would not read back.
    QTest::newRow("above 65535") << "70000" << 993;
    QTest::newRow("zero") << "0" << 993;
    // "-143" is a valid integer, but below 1 it counts as out of range, like zero, and gives the
    // fallback.
    QTest::newRow("negative") << "-143" << 993;
}

void TestAddAccountRules::ports()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    // The 993 here is the fallback that the failing rows expect; it comes from this argument, not
    // from the model.
    QCOMPARE(AddAccountViewModel::_port(text, 993), port);
}

void TestAddAccountRules::providerTexts_data()
{
    // One row per provider id: steps is the number of numbered hint lines, with 0 for providers
    // whose hint has no step list.
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("passwordLabel");
    QTest::addColumn<QString>("example");
    QTest::addColumn<int>("steps");
    QTest::newRow("gmail") << "gmail"
                           << "Подключите Gmail"
                           << "appPassword"
                           << "Открыть настройки Google"
                           << "Пароль приложения"
                           << "ivan@gmail.com" << 3;
    QTest::newRow("mailru") << "mailru"
                            << "Подключите Mail.ru"
                            << "appPassword"
                            << "Открыть настройки Mail.ru"
                            << "Пароль приложения"
                            << "ivan@mail.ru" << 3;
    QTest::newRow("yandex") << "yandex"
                            << "Подключите Яндекс Почту"
                            << "appPassword"
                            << "Открыть настройки Яндекса"
                            << "Пароль приложения"
                            << "ivan@yandex.ru" << 4;
    QTest::newRow("icloud") << "icloud"
                            << "Подключите iCloud"
                            << "appPassword"
                            << "Открыть настройки Apple"
                            << "Пароль приложения"
                            << "ivan@icloud.com" << 3;
    QTest::newRow("rambler") << "rambler"
                             << "Подключите Рамблер"
                             << "mailApps"
                             << "Открыть настройки Рамблера"
                             << "Пароль"
                             << "ivan@rambler.ru" << 0;
    QTest::newRow("custom") << "custom"
                            << "Подключите любой ящик с IMAP и SMTP"
                            << ""
                            << ""
                            << "Пароль"
                            << "ivan@company.ru" << 0;
    // An id that is not in the table gets the texts of the custom row: an empty hint kind, no
    // button and a generic example address.
    QTest::newRow("unknown id is custom") << "hotmail"
                                          << "Подключите любой ящик с IMAP и SMTP"
                                          << ""
                                          << ""
                                          << "Пароль"
                                          << "ivan@company.ru" << 0;
}

void TestAddAccountRules::providerTexts()
{
    QFETCH(QString, provider);
    // A fresh model per row, so texts left over from an earlier provider cannot leak into this
    // row.
    AddAccountViewModel model;
    model.setProvider(provider);
    QTEST(model.headline(), "headline");
    QTEST(model.hintKind(), "hint");
    QTEST(model.hintButton(), "button");
    QTEST(model.passwordLabel(), "passwordLabel");
    QTEST(model.exampleAddress(), "example");
    QFETCH(int, steps);
    const QStringList lines = model.hintSteps();
    QCOMPARE(lines.size(), steps);
    for (int i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith(QStringLiteral("%1. ").arg(i + 1)), qPrintable(lines[i]));
    // Only providers with steps end with the copy-password line numbered by the count: the yandex
    // row's four steps end with "4. Скопируйте пароль сюда". Their hint text is model.title() plus
    // a fixed sentence, so setProvider must also set the title.
    if (steps > 0) {
        QCOMPARE(lines.last(), QStringLiteral("%1. Скопируйте пароль сюда").arg(steps));
        QCOMPARE(model.hintText(),
                 model.title()
                     + QStringLiteral(" не пускает почтовые программы по обычному паролю. "
                                      "Пароль приложения — отдельный, его можно отозвать в "
                                      "любой момент."));
    }
    // The mailApps hint, used only by the rambler row, has a fixed title and an instruction text
    // instead of numbered steps.
    if (model.hintKind() == QLatin1String("mailApps")) {
        QCOMPARE(model.hintTitle(), QStringLiteral("Включите доступ для почтовых программ"));
        QCOMPARE(model.hintText(),
                 QStringLiteral("В почте Рамблера: Настройки → «Программы» → «Доступ к почтовому ящику "
                                "с помощью почтовых клиентов» — включите. Пароль — обычный, от почты."));
    }
}

void TestAddAccountRules::welcomeListsTheTableInOrder()
{
    QStringList ids;
    QStringList titles;
    // Each entry of providers() is a QVariant map with "id" and "title" keys; their order is the
    // order the welcome list shows.
    for (const QVariant &row : ProviderTexts::providers()) {
        ids << row.toMap().value(QStringLiteral("id")).toString();
        titles << row.toMap().value(QStringLiteral("title")).toString();
    }
    // The ids match the provider rows above in the same order, with custom last under the title
    // "Другая почта".
    QCOMPARE(ids, (QStringList{"gmail", "mailru", "yandex", "icloud", "rambler", "custom"}));
    QCOMPARE(titles.last(), QStringLiteral("Другая почта"));
}

// For IMAP, security 0 maps to port 993 and 1 maps to 143; for SMTP, 0 maps to 465 and 1 maps to
// 587. Switching segments overwrites a typed port, so "1993" becomes "143".
void TestAddAccountRules::securityChoiceSetsThePort()
{
    AddAccountViewModel model;
    model.setImapPort(QStringLiteral("1993"));
    model.chooseImapSecurity(1);
    QCOMPARE(model.imapSecurity(), 1);
    QCOMPARE(model.imapPort(), QStringLiteral("143"));
    model.chooseImapSecurity(0);
    QCOMPARE(model.imapPort(), QStringLiteral("993"));
    model.setSmtpPort(QStringLiteral("2525"));
    model.chooseSmtpSecurity(1);
    QCOMPARE(model.smtpPort(), QStringLiteral("587"));
    model.chooseSmtpSecurity(0);
    QCOMPARE(model.smtpPort(), QStringLiteral("465"));
    // Clicking the chosen segment again is no change: a port typed meanwhile stays.
    model.setSmtpPort(QStringLiteral("25"));
    model.chooseSmtpSecurity(0);
    QCOMPARE(model.smtpPort(), QStringLiteral("25"));
    model.setImapPort(QStringLiteral("10993"));
    model.chooseImapSecurity(0);
    QCOMPARE(model.imapPort(), QStringLiteral("10993"));
}

// showManual fills only blank fields from the trimmed, lowercased address. The IMAP host becomes
// "imap." plus the domain, while an SMTP host typed earlier is kept, and the login takes the whole
// normalized address.
void TestAddAccountRules::manualBlockIsPrefilledOnlyWhereEmpty()
{
    AddAccountViewModel model;
    model.setAddress(QStringLiteral("  Ivan@Example.ORG "));
    model.setSmtpHost(QStringLiteral("out.example.org"));
    model.showManual();
    QVERIFY(model.manualShown());
    QCOMPARE(model.imapHost(), QStringLiteral("imap.example.org"));
    QCOMPARE(model.smtpHost(), QStringLiteral("out.example.org"));
    QCOMPARE(model.login(), QStringLiteral("ivan@example.org"));

    // Without "@" there is no domain: the hosts stay empty, the login takes the text.
    AddAccountViewModel bare;
    bare.setAddress(QStringLiteral("ivan"));
    bare.showManual();
    QCOMPARE(bare.imapHost(), QString());
    QCOMPARE(bare.smtpHost(), QString());
    QCOMPARE(bare.login(), QStringLiteral("ivan"));
}

void TestAddAccountRules::manualSettings()
{
    // _manualSettings builds ServerSettings with the custom provider from the manual fields,
    // trimming hosts and reading ports through the same fallback rules as _port.
    AddAccountViewModel model;
    model.setImapHost(QStringLiteral(" mail.example.org "));
    model.setImapPort(QStringLiteral("70000"));
    model.chooseSmtpSecurity(1);
    model.setSmtpHost(QStringLiteral("smtp.example.org"));
    model.setSmtpPort(QStringLiteral("port"));
    ServerSettings settings = model._manualSettings(QStringLiteral("ivan@example.org"));
    QCOMPARE(settings.provider, MailProvider(MailProvider::custom));
    // "70000" is out of range, so the IMAP port falls back to 993 with TLS.
    QCOMPARE(settings.imap, (ServerEndpoint{QStringLiteral("mail.example.org"), 993, ConnectionSecurity::tls}));
    // The SMTP security stays starttls from the choice above, but the non-numeric port text gives
    // 465.
    QCOMPARE(settings.smtp, (ServerEndpoint{QStringLiteral("smtp.example.org"), 465, ConnectionSecurity::starttls}));
    // While no login is typed, the username is the address passed in.
    QCOMPARE(settings.username, QStringLiteral("ivan@example.org"));
    model.setLogin(QStringLiteral("  ivan  "));
    // A typed login is trimmed and takes precedence over the address.
    QCOMPARE(model._manualSettings(QStringLiteral("ivan@example.org")).username, QStringLiteral("ivan"));
}

void TestAddAccountRules::failureTextFollowsTheFoundProvider_data()
{
    // screen is the provider page the user was on, and found is the provider that discovery
    // returned; _failureProvider picks whose wording and settings link appear.
    QTest::addColumn<int>("screen");
    QTest::addColumn<int>("found"); // -1: discovery found nothing (or the servers were typed)
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("link");
    const QString yandex =
        QStringLiteral("Яндекс не принял пароль. Нужен пароль приложения, а не от почты, а в Яндекс "
                       "Почте: Все настройки → Почтовые программы — включён доступ по IMAP и «Способ "
                       "авторизации по IMAP».");
    const QString gmail = QStringLiteral("Google не пустил в ящик. Войдите через Google заново.");
    const QString rambler = QStringLiteral("Рамблер не принял пароль. Проверьте пароль и что в почте Рамблера включён "
                                           "доступ почтовых программ: Настройки → «Программы».");
    // A Yandex address typed on the Gmail screen is refused by Yandex: Yandex's words and link.
    QTest::newRow("yandex found on the gmail screen")
        << int(MailProvider::gmail) << int(MailProvider::yandex) << yandex << true;
    // When the refusal comes from the gmail server, its re-sign-in text is shown, and that
    // provider has no mail-apps link.
    QTest::newRow("gmail found on the rambler screen")
        << int(MailProvider::rambler) << int(MailProvider::gmail) << gmail << false;
    // Autoconfiguration (custom) or typed servers: the screen's provider explains.
    QTest::newRow("custom found on the rambler screen")
        << int(MailProvider::rambler) << int(MailProvider::custom) << rambler << true;
    // With -1 there are no settings, so the provider of the screen decides the text.
    QTest::newRow("typed servers on the gmail screen") << int(MailProvider::gmail) << -1 << gmail << false;
}

void TestAddAccountRules::failureTextFollowsTheFoundProvider()
{
    QFETCH(int, screen);
    QFETCH(int, found);
    std::optional<ServerSettings> settings;
    // The found kind is paired with empty endpoints and username, since only the provider matters
    // to the choice.
    if (found >= 0)
        settings = ServerSettings{MailProvider::Kind(found), {}, {}, {}};
    const MailProvider provider = AddAccountViewModel::_failureProvider(settings, MailProvider::Kind(screen));
    // Every row feeds the same AUTHENTICATIONFAILED refusal with password auth, so only the chosen
    // provider changes the message.
    QTEST(describeMailError(MailAuthException(QStringLiteral("NO [AUTHENTICATIONFAILED]")), provider,
                            AuthMethod::password),
          "text");
    // The link column checks whether the chosen provider offers a mail-apps settings URL.
    QTEST(provider.mailAppsUrl().has_value(), "link");
}

void TestAddAccountRules::validationOnSubmitOnly()
{
    AddAccountViewModel model;
    // The spy counts busyChanged emissions; it must stay empty while validation fails.
    QSignalSpy busy(&model, &AddAccountViewModel::busyChanged);
    model.setAddress(QStringLiteral("ivan"));
    // "ivan" is not a valid address, yet no error appears before submit.
    QCOMPARE(model.addressError(), QString());
    model.submit();
    QCOMPARE(model.addressError(), QStringLiteral("Введите адрес почты"));
    // No password has been set yet, so submit also reports an empty password.
    QCOMPARE(model.passwordError(), QStringLiteral("Введите пароль"));
    // Typing does not validate: the messages stay until the next submit.
    model.setAddress(QStringLiteral("ivan@example.org"));
    model.setPassword(QStringLiteral("   "));
    QCOMPARE(model.addressError(), QStringLiteral("Введите адрес почты"));
    model.showManual();
    model.setImapHost(QStringLiteral("  "));
    // The SMTP port is cleared to an empty string, which counts as a blank field rather than a bad
    // number.
    model.setSmtpPort(QString());
    model.submit();
    // A password of spaces passes; the manual fields that are blank after trimming do not.
    QCOMPARE(model.addressError(), QString());
    QCOMPARE(model.passwordError(), QString());
    QCOMPARE(model.imapHostError(), QStringLiteral("Заполните поле"));
    QCOMPARE(model.imapPortError(), QString());
    // The SMTP host prefilled by showManual from the address domain was not cleared, so it passes.
    QCOMPARE(model.smtpHostError(), QString());
    QCOMPARE(model.smtpPortError(), QStringLiteral("Заполните поле"));
    // Failed validation never starts the submission, so busy never changes.
    QVERIFY(busy.isEmpty());
    // A port that is no number passes the form (its default is used): the submission starts, and
    // here, without any services, ends in the generic error.
    model.setImapHost(QStringLiteral("imap.example.org"));
    model.setSmtpPort(QStringLiteral("x"));
    model.submit();
    QCOMPARE(model.smtpPortError(), QString());
    // Two emissions: busy turns on when the submission starts and off when it fails, leaving it
    // false.
    QCOMPARE(busy.size(), 2);
    QVERIFY(!model.busy());
    // Without servers or services the attempt ends in the generic error text instead of a field
    // error.
    QCOMPARE(model.errorText(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."));
}

// Runs the suite under a non-GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAddAccountRules)
#include "test_add_account_rules.moc"

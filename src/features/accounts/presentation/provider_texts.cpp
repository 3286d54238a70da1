/*
 * Builds the onboarding wording for each mail provider once and serves it by reference. buildRows
 * asks small per-kind helpers for each text; kinds they do not name fall back to the provider's
 * title. The rows go into a fixed table indexed by the provider's kind. The ProviderTexts QML
 * singleton exposes the provider list and titles separately, straight from MailProvider.
 */
#include "provider_texts.h"

#include <QVariantMap>

#include <array>

namespace velmo {

namespace {

QString headlineOf(MailProvider provider)
{
    switch (provider.kind()) {
    case MailProvider::custom:
        return QStringLiteral("Подключите любой ящик с IMAP и SMTP");
    case MailProvider::yandex:
        return QStringLiteral("Подключите ") + QStringLiteral("Яндекс Почту");
    default:
        return QStringLiteral("Подключите ") + provider.title();
    }
}

QString genitiveOf(MailProvider provider)
{
    switch (provider.kind()) {
    case MailProvider::gmail:
        return QStringLiteral("Google");
    case MailProvider::yandex:
        return QStringLiteral("Яндекса");
    case MailProvider::icloud:
        return QStringLiteral("Apple");
    case MailProvider::rambler:
        return QStringLiteral("Рамблера");
    case MailProvider::custom:
        return QStringLiteral("почты");
    default:
        // For example, a provider kind not named above appears in "Открыть настройки …" under its
        // plain title.
        return provider.title();
    }
}

QStringList stepsOf(MailProvider provider)
{
    // A provider without an app-password address gets no steps. The same test in buildRows chooses
    // between the "Пароль приложения" and "Пароль" labels.
    if (!provider.appPasswordUrl())
        return {};
    switch (provider.kind()) {
    case MailProvider::mailru:
        return {QStringLiteral("Откройте настройки безопасности Mail.ru"),
                QStringLiteral("Выберите «Пароли для внешних приложений» → «Добавить»"),
                QStringLiteral("Скопируйте пароль сюда")};
    case MailProvider::yandex:
        return {QStringLiteral("Откройте «Пароли приложений» в Яндекс ID"), QStringLiteral("Создайте пароль для почты"),
                QStringLiteral("В Яндекс Почте: Все настройки → Почтовые программы — включите доступ по IMAP и «Способ "
                               "авторизации по IMAP»"),
                QStringLiteral("Скопируйте пароль сюда")};
    case MailProvider::icloud:
        return {QStringLiteral("Откройте учётную запись Apple → «Вход и безопасность»"),
                QStringLiteral("Выберите «Пароли приложений» и создайте новый"),
                QStringLiteral("Скопируйте пароль сюда")};
    // Any other kind that has an app-password address gets the Google wording.
    default:
        return {QStringLiteral("Включите двухэтапную проверку в аккаунте Google"),
                QStringLiteral("Создайте пароль приложения"), QStringLiteral("Скопируйте пароль сюда")};
    }
}

QString exampleOf(MailProvider provider)
{
    // The custom provider has no domain of its own: a company's.
    const QString domain = provider.domains().isEmpty() ? QStringLiteral("company.ru") : provider.domains().first();
    return QStringLiteral("ivan@") + domain;
}

std::array<ProviderTextRow, 6> buildRows()
{
    // Six slots indexed by kind. A kind that MailProvider::values() does not yield keeps a default
    // row of empty strings.
    std::array<ProviderTextRow, 6> rows;
    for (MailProvider provider : MailProvider::values()) {
        rows[size_t(provider.kind())] =
            ProviderTextRow{headlineOf(provider), genitiveOf(provider), stepsOf(provider),
                            provider.appPasswordUrl() ? QStringLiteral("Пароль приложения") : QStringLiteral("Пароль"),
                            exampleOf(provider)};
    }
    return rows;
}

} // namespace

const ProviderTextRow &providerTexts(MailProvider provider)
{
    // Function-local static: it is built on the first call with thread-safe initialisation, and
    // the returned reference stays valid for the rest of the program.
    static const std::array<ProviderTextRow, 6> rows = buildRows();
    return rows[size_t(provider.kind())];
}

QVariantList ProviderTexts::providers()
{
    QVariantList list;
    for (MailProvider provider : MailProvider::values())
        list.append(QVariantMap{{QStringLiteral("id"), provider.id()}, {QStringLiteral("title"), provider.title()}});
    return list;
}

QString ProviderTexts::title(const QString &providerId) const
{
    return MailProvider::parse(providerId).title();
}

} // namespace velmo

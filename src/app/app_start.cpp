/*
 * Builds the app's first QML item in a fixed order: Russian locale and translators, a service
 * container with every service registered (then adjusted), its stores opened, and finally Main.qml
 * created as an AppRoot that adopts the container. Until that adoption the container and its
 * scoped installation are locals, so every failing path drops them along with its null result.
 */
#include "app/app_start.h"

#include "app/app_root.h"
#include "app/app_services.h"
#include "app/qt_texts_translator.h"
#include "app/ui_module.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "shared/domain/mail_errors.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTranslator>
#include <QUrl>

namespace velmo {

namespace {

// Russian only: number and date formats, and Qt's own texts (text fields' menus, dialogs): Qt's
// translations of its base and of Qt Quick, then ours for what those leave in English.
void useRussian(QQmlEngine &engine)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(russian);
    engine.setUiLanguage(QStringLiteral("ru"));
    // Once an application: they go with it.
    static QPointer<QTranslator> ours;
    // The translators are parented to the application, so this QPointer turns null when the
    // application goes, and a later application gets a fresh set.
    if (ours || !QCoreApplication::instance())
        return;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const char *catalog : {"qt", "qtdeclarative"}) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        // Each catalog name is joined with "_" and the locale's language names (qt_ru,
        // qtdeclarative_ru) and looked up in Qt's translations folder; a missing file only warns.
        if (translator->load(russian, QString::fromLatin1(catalog), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
        } else {
            qCWarning(lcVelmo) << "Qt's Russian translations were not found:" << catalog;
            delete translator;
        }
    }
    // Installed last, so Qt consults it before the two catalogs above.
    ours = new QtTextsTranslator(QCoreApplication::instance());
    QCoreApplication::installTranslator(ours);
}

} // namespace

QQuickItem *createAppRoot(QQmlEngine &engine, const std::function<void(ServiceContainer &)> &adjust, QString *failure)
{
    const auto fail = [failure](const QString &why) {
        if (failure)
            *failure = why;
    };
    // Set first so that every null return below carries a reason; only a store failure replaces
    // it.
    fail(QStringLiteral("Окно Velmo не создалось."));
    useRussian(engine);
    useVelmoModule(engine);

    auto container = std::make_unique<ServiceContainer>();
    // Declared after the container, so on an early return it is destroyed before the container.
    auto installation = std::make_unique<ServiceContainer::ScopedInstance>(*container);
    registerAppServices(*container);
    if (adjust)
        adjust(*container);
    try {
        runToEnd(openAppStores(*container));
    } catch (...) {
        logFailure(lcVelmo(), QStringLiteral("the app could not start"), std::current_exception());
        fail(describeMailError(std::current_exception()));
        return nullptr;
    }

    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/Velmo/app/Main.qml")));
    // beginCreate leaves the bindings pending, so the root can adopt the services before any of
    // them reads them.
    QObject *object = component.isReady() ? component.beginCreate(engine.rootContext()) : nullptr;
    auto *root = qobject_cast<AppRoot *>(object);
    if (!root) {
        for (const auto &e : component.errors())
            qCCritical(lcVelmo).noquote() << e.toString();
        if (object) {
            qCCritical(lcVelmo) << "Main.qml is no AppRoot";
            // An object begun with beginCreate has to be completed before it can be deleted.
            component.completeCreate();
            delete object;
        }
        return nullptr;
    }
    // Before any binding of the root runs: the root owns the services from here on.
    root->adopt(std::move(container), std::move(installation));
    component.completeCreate();
    if (component.isError()) {
        for (const auto &e : component.errors())
            qCCritical(lcVelmo).noquote() << e.toString();
        // The root owns the container by now, so deleting it takes the services with it.
        delete root;
        return nullptr;
    }
    return root;
}

} // namespace velmo

// The screenshot tool: the real app root in a window on a private X server, with mail from
// tests/fixtures/screens synced by the app's own MailSync from the harness Dovecot, and each row of
// tests/screens/screens.txt opened through the app's router and shot at 1180x780 and 420x780, light
// and dark. Any QML warning fails the run. scripts/screenshots runs it (and the gallery).
//
//   velmo_screenshots [--table FILE] [--out DIR] [--list] [name ...]

#include "qml_warnings.h"
#include "screen_driver.h"
#include "screen_table.h"

#include "app/app_root.h"
#include "app/app_start.h"
#include "await.h"
#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "features/accounts/data/accounts_controller.h"
#include "features/accounts/data/service_endpoints.h"
#include "features/accounts/domain/account_secret.h"
#include "features/mail/data/mail_sync.h"
#include "harness.h"
#include "loopback.h"
#include "quillbase/connection/connect.h"
#include "ui/navigation/app_router.h"
#include "ui/theme/sorel_theme.h"
#include "x_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace velmo;
using namespace velmo::screens;

namespace {

// Every row is shot at each of these sizes, in this order.
const QList<QSize> kSizes{QSize(1180, 780), QSize(420, 780)};

struct Options {
    // The defaults come from build-time macros, so the tool finds its table and output folder from
    // any working directory.
    QString table = QStringLiteral(VELMO_SOURCE_DIR "/tests/screens/screens.txt");
    QString out = QStringLiteral(VELMO_BUILD_DIR "/screenshots");
    QStringList names;
    bool list = false;
};

// stderr, so that stdout holds only the --list output.
void say(const QString &line)
{
    std::fprintf(stderr, "screenshots: %s\n", qPrintable(line));
}

Options parseArguments(const QStringList &args, bool *ok)
{
    Options o;
    *ok = true;
    // Starts at 1 to skip the program name.
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if ((a == QLatin1String("--table") || a == QLatin1String("--out")) && i + 1 < args.size())
            (a == QLatin1String("--table") ? o.table : o.out) = args[++i];
        else if (a == QLatin1String("--list"))
            o.list = true;
        else if (a.startsWith(QLatin1String("-"))) {
            // Parsing goes on after a bad option so that every bad one is reported. Example:
            // "--table" as the last argument has no value, fails the first test and ends up here
            // as unknown.
            say(QStringLiteral("unknown option %1; use [--table FILE] [--out DIR] [--list] [name ...]").arg(a));
            *ok = false;
        } else
            o.names.append(a);
    }
    return o;
}

// The folders and display the app sees, set before Qt reads any of them.
void prepareEnvironment(const QTemporaryDir &profile, const QString &display)
{
    const QString home = profile.filePath(QStringLiteral("home"));
    const QString runtime = profile.filePath(QStringLiteral("runtime"));
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // Owner-only access, as a runtime folder must have.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("DISPLAY", display.toUtf8());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // Cleared so the caller's shell cannot change the scale, the rendering backend or
    // accessibility, and the pictures keep their exact pixel sizes.
    for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY",
                             "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"})
        qunsetenv(name);
    // Dates in the pictures read as they would in Moscow, whatever the machine's zone.
    if (qEnvironmentVariableIsEmpty("TZ") && QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Moscow")))
        qputenv("TZ", "Europe/Moscow");
}

EmailAccount accountOf(const test::Dovecot &imap, const test::SmtpServer &smtp, const QString &user,
                       const QString &name)
{
    EmailAccount a;
    a.id = QStringLiteral("screens-") + user.section(u'@', 0, 0);
    a.email = user;
    a.username = user;
    a.senderName = name;
    a.imap = {imap.host(), imap.tlsPort(), ConnectionSecurity::tls};
    // Both servers are reached on the IMAP server's host; SMTP uses STARTTLS on the SMTP server's
    // port.
    a.smtp = {imap.host(), smtp.port(), ConnectionSecurity::starttls};
    a.createdAt = QDateTime::currentMSecsSinceEpoch();
    return a;
}

class Shooter {
public:
    // The driver's navigate goes through Shooter::navigate, so locations a step pushes get their
    // placeholders replaced too.
    Shooter(QQuickWindow &window, QQmlEngine &engine, AppRouter &router, const QString &out)
        : _window(window),
          _router(router),
          _out(out),
          _driver(window, [this](const QString &location, bool push) { navigate(location, push); })
    {
        // The theme cross-fades as in the app; each shot waits for the fade to end.
        _theme = engine.singletonInstance<SorelTheme *>(qmlTypeId("Velmo", 1, 0, "SorelTheme"));
    }

    void setIds(QMap<QString, QString> ids) { _ids = std::move(ids); }
    ScreenDriver &driver() { return _driver; }
    int shots() const { return _shots; }

    void navigate(const QString &location, bool push)
    {
        QString resolved = location;
        // Example: with "alice" mapped to an account id, "<alice>" in a location becomes that id.
        // Before setIds the map is empty and a location passes through as it is.
        for (auto it = _ids.cbegin(); it != _ids.cend(); ++it)
            resolved.replace(QLatin1Char('<') + it.key() + QLatin1Char('>'), it.value());
        if (push)
            _router.push(resolved);
        else
            _router.go(resolved);
    }

    // Every size and theme of one row; false (with the reason printed) when a step failed.
    bool shoot(const ScreenRow &row)
    {
        // Two sizes times two themes: four pictures for each row that succeeds.
        for (const QSize &size : kSizes) {
            _window.resize(size);
            _driver.settle(100);
            // Through another branch first, so that each size starts from a fresh page and a row's
            // steps (a toggle, say) act on it as they did on the first.
            navigate(row.location.startsWith(QLatin1String("/settings")) ? QStringLiteral("/inbox")
                                                                         : QStringLiteral("/settings"),
                     false);
            _driver.settle(50);
            navigate(row.location, false);
            // The pointer rests in the top corner, where nothing takes hover, not where an earlier
            // row left it.
            QTest::mouseMove(&_window, QPoint(0, 0));
            _driver.settle(250);
            try {
                // A failing step abandons the whole row, including any sizes not yet shot.
                for (const QString &step : row.steps)
                    runStep(_driver, step);
            } catch (const std::exception &e) {
                say(QStringLiteral("%1 (line %2) at %3x%4: %5")
                        .arg(row.name)
                        .arg(row.line)
                        .arg(size.width())
                        .arg(size.height())
                        .arg(QString::fromUtf8(e.what())));
                return false;
            }
            // Mode 1 is saved as "light", 2 as "dark", for example "out/inbox-420x780-dark.png".
            for (int mode : {1, 2}) {
                if (_theme)
                    _theme->setMode(mode);
                waitForRest(row, size);
                const QImage image = _window.grabWindow();
                const QString path = QStringLiteral("%1/%2-%3x%4-%5.png")
                                         .arg(_out, row.name)
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(mode == 1 ? QStringLiteral("light") : QStringLiteral("dark"));
                // A null grab and a failed write are both reported as unwritable, and the row
                // stops there.
                if (image.isNull() || !image.save(path)) {
                    say(QStringLiteral("%1: cannot write %2").arg(row.name, path));
                    return false;
                }
                ++_shots;
            }
        }
        return true;
    }

private:
    // Until the theme's cross-fade, the colour animations it sets off and any opening transition
    // have ended, so that two runs give the same picture.
    void waitForRest(const ScreenRow &row, QSize size)
    {
        // Lets the mode change take effect before animating() is read.
        _driver.settle(50);
        QDeadlineTimer fade(5000);
        // At most 5 s on the fade, then up to 4 s more in waitUntilStill.
        while (_theme && _theme->animating() && !fade.hasExpired())
            QTest::qWait(10);
        // A window still drawing is shot anyway; it is reported, not counted as a failure.
        if (!_driver.waitUntilStill())
            say(QStringLiteral("%1 at %2x%3: still moving after 4 s (a spinner?); shot as it is")
                    .arg(row.name)
                    .arg(size.width())
                    .arg(size.height()));
    }

    QQuickWindow &_window;
    AppRouter &_router;
    QString _out;
    ScreenDriver _driver;
    SorelTheme *_theme = nullptr;
    QMap<QString, QString> _ids;
    int _shots = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    bool argumentsOk = false;
    const Options options = parseArguments(args, &argumentsOk);
    // Exit code 2 for bad arguments, 1 for every other failure.
    if (!argumentsOk)
        return 2;
    const ScreenTable table = ScreenTable::read(options.table);
    for (const QString &error : table.errors)
        say(error);
    // Every table error is printed before giving up.
    if (!table.errors.isEmpty())
        return 1;
    // Listing needs no servers or window, so it returns before any is started.
    if (options.list) {
        for (const ScreenRow &row : table.rows)
            std::printf("%s\t%s\t%s\n", qPrintable(row.name), qPrintable(row.location),
                        qPrintable(row.steps.join(QStringLiteral("; "))));
        return 0;
    }
    QStringList unknown;
    const QList<ScreenRow> rows = table.select(options.names, &unknown);
    // Unknown names fail here, before any server is started.
    if (!unknown.isEmpty()) {
        say(QStringLiteral("no row named %1").arg(unknown.join(QStringLiteral(", "))));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    velmo::test::Xvfb xvfb;
    // The X screen is larger than the biggest shot size, so the window fits whole.
    if (!xvfb.start(QSize(1600, 1000))) {
        say(xvfb.error());
        return 1;
    }
    QTemporaryDir profile;
    // Needs the X server's display name, so it runs after the server starts and before
    // QGuiApplication is made.
    prepareEnvironment(profile, xvfb.display());

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Velmo"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.dovra.velmo"));
    installLogHandler();
    // Made after installLogHandler, so the handler it keeps and forwards to is the one that call
    // left installed.
    QmlWarnings warnings;

    velmo::test::SessionBus bus;
    velmo::test::Dovecot imap;
    velmo::test::SmtpServer smtp;
    if (!bus.start(/*keyring*/ true, /*notifications*/ true)) {
        say(bus.error());
        return 1;
    }
    velmo::test::DovecotOptions imapOptions;
    // A second mailbox on the same IMAP server.
    imapOptions.extraUsers = {QStringLiteral("bob@velmo.test")};
    if (!imap.start(imapOptions)) {
        say(imap.error());
        return 1;
    }
    velmo::test::SmtpOptions smtpOptions;
    // Mail the app sends is delivered into the IMAP server's mailboxes.
    smtpOptions.deliverTo = &imap;
    // The failed-send bar's row sends to it.
    smtpOptions.rejectRecipients = {QStringLiteral("nobody@velmo.test")};
    if (!smtp.start(smtpOptions)) {
        say(smtp.error());
        return 1;
    }
    // The tool trusts the harness CA; the app itself never calls this.
    setTestTrustAnchors(imap.caCertificates());
    // The fixture mail is appended straight into the IMAP server's store before the app starts,
    // with a 120 s limit.
    const QJsonObject appended =
        velmo::test::runScript(QStringLiteral("../fixtures/screens/fixtures.py"),
                               {QStringLiteral("append"), QStringLiteral("--dovecot-dir"), imap.baseDir()}, {}, 120000);
    if (!appended.value(QStringLiteral("ok")).toBool()) {
        say(QStringLiteral("fixtures: ") + appended.value(QStringLiteral("error")).toString());
        return 1;
    }
    QDir().mkpath(options.out);
    say(QStringLiteral("servers and mail ready in %1 ms").arg(clock.elapsed()));

    int failures = 0;
    {
        QQmlEngine engine;
        // The relay and token endpoints point at a closed local port, so any request to them is
        // refused at once and no run reaches outside the machine.
        const quint16 nowhere = velmo::test::closedPort();
        QQuickItem *rootItem = createAppRoot(engine, [nowhere](ServiceContainer &container) {
            // The relay (and Google's token service) at a closed port of this machine.
            ServiceEndpoints endpoints = ServiceEndpoints::defaults();
            const QUrl closed(QStringLiteral("https://127.0.0.1:%1").arg(nowhere));
            endpoints.relayBase = closed;
            endpoints.googleAuthorizationEndpoint = closed;
            endpoints.googleTokenEndpoint = closed;
            container.override<ServiceEndpoints>(std::make_shared<ServiceEndpoints>(endpoints));
        });
        // createAppRoot returns a plain item; anything other than an AppRoot ends the run.
        auto *root = qobject_cast<AppRoot *>(rootItem);
        if (!root) {
            say(QStringLiteral("the app made no root item"));
            delete rootItem;
            return 1;
        }
        {
            // An inner scope, so the window and root go before the engine declared in the outer
            // one.
            QQuickWindow window;
            window.setTitle(QStringLiteral("Velmo"));
            window.setColor(Qt::black);
            root->setParentItem(window.contentItem());
            // Keeps the root filling the window's content as Shooter resizes the window.
            const auto fit = [&] { root->setSize(window.contentItem()->size()); };
            QObject::connect(window.contentItem(), &QQuickItem::widthChanged, root, fit);
            QObject::connect(window.contentItem(), &QQuickItem::heightChanged, root, fit);
            window.resize(kSizes.first());
            fit();
            window.show();
            // Up to 20 s for the X server to map the window.
            if (!QTest::qWaitForWindowExposed(&window, 20000)) {
                say(QStringLiteral("the window was never shown"));
                return 1;
            }
            Shooter shooter(window, engine, *root->router(), options.out);
            shooter.driver().settle(300);

            // Fresh-profile rows are shot first, while no mailbox exists yet.
            for (const ScreenRow &row : rows) {
                if (!row.freshProfile())
                    continue;
                warnings.setContext(row.name);
                failures += shooter.shoot(row) ? 0 : 1;
            }

            // The two mailboxes, added as the app adds them, then one sync of both.
            warnings.setContext(QStringLiteral("sync"));
            ServiceContainer &services = root->services();
            auto accounts = services.get<AccountsController>();
            QMap<QString, QString> ids;
            try {
                for (const auto &[user, name] :
                     {std::pair{QStringLiteral("alice@velmo.test"), QStringLiteral("Алиса Воронцова")},
                      std::pair{QStringLiteral("bob@velmo.test"), QStringLiteral("Борис Лебедев")}}) {
                    // The ids map is keyed by the address's local part, for example "alice", and
                    // holds the id the controller returned.
                    const EmailAccount stored = velmo::test::await(accounts->add(
                        accountOf(imap, smtp, user, name), std::make_shared<PasswordSecret>(imap.password(user))));
                    ids.insert(user.section(u'@', 0, 0), stored.id);
                }
                shooter.driver().settle(300);
                // One sync of every account, then a wait until each account has settled, up to 120
                // s per await.
                velmo::test::await(services.get<MailSync>()->syncAll(), 120000);
                for (const QString &id : ids)
                    velmo::test::await(services.get<MailSync>()->settled(id), 120000);
            } catch (const std::exception &e) {
                say(QStringLiteral("the mailboxes did not sync: %1").arg(QString::fromUtf8(e.what())));
                return 1;
            }
            shooter.setIds(ids);
            // Reads the app's mail database under the data folder set in prepareEnvironment.
            const QJsonObject check = velmo::test::runScript(
                QStringLiteral("../fixtures/screens/fixtures.py"),
                {QStringLiteral("check"), QStringLiteral("--db"),
                 QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Velmo/mail.db"))});
            if (!check.value(QStringLiteral("ok")).toBool()) {
                say(QStringLiteral("the fixtures were not filed as they expect: %1")
                        .arg(QString::fromUtf8(QJsonDocument(check).toJson(QJsonDocument::Compact))));
                // A mismatch is counted as a failure, but the remaining rows are still shot.
                ++failures;
            } else {
                say(QStringLiteral("synced in %1 ms; %2 messages filed as their fixtures expect")
                        .arg(clock.elapsed())
                        .arg(check.value(QStringLiteral("checked")).toInt()));
            }

            // The rows that need the mailboxes, now synced.
            for (const ScreenRow &row : rows) {
                if (row.freshProfile())
                    continue;
                warnings.setContext(row.name);
                failures += shooter.shoot(row) ? 0 : 1;
            }
            say(QStringLiteral("%1 pictures in %2 in %3 ms")
                    .arg(shooter.shots())
                    .arg(options.out)
                    .arg(clock.elapsed()));
            // Warnings printed while the root is torn down are tagged with this phase.
            warnings.setContext(QStringLiteral("shut-down"));
            // Detached from the window's content before it is deleted.
            root->setParentItem(nullptr);
            delete root;
        }
    }
    // Lets queued events run once more, so warnings they print are collected before the list is
    // read.
    QCoreApplication::processEvents();
    const QStringList seen = warnings.seen();
    for (const QString &w : seen)
        say(QStringLiteral("QML warning %1").arg(w));
    if (!seen.isEmpty())
        say(QStringLiteral("%1 QML warnings: failing").arg(seen.size()));
    // Zero only when every row was shot and not a single QML warning was seen.
    return failures == 0 && seen.isEmpty() ? 0 : 1;
}

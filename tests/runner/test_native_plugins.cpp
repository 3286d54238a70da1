// The native plugins as the app reaches them: through the engine's channel registry, by name, with
// the app's own client. Runs in-process on a private X server so that dialogs and window activation
// are real, with the harness's private session bus and keyring.

#include "core/platform/native_channel_client.h"
#include "core/platform/native_channels.h"
#include "engine_project.h"
#include "file_dialog.h"
#include "harness.h"
#include "host_window.h"
#include "native_plugins.h"
#include "plugin_registrar.h"
#include "runner_fixture.h"
#include "x_server.h"

#include <QCoroTask>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace velmo;

namespace {

// The plugin table's order. It is checked both in the table itself and among the registry's
// children once the window is open.
const QStringList kExpectedOrder{QStringLiteral("velmo/file_picker"),    QStringLiteral("velmo/push_core"),
                                 QStringLiteral("velmo/secure_storage"), QStringLiteral("velmo/share"),
                                 QStringLiteral("velmo/url_launcher"),   QStringLiteral("velmo/window_to_front")};

// Filled in by start(). done turns true once the channel has answered. errorCode stays empty on
// success and holds the NativeChannelError code on failure.
struct Outcome {
    bool done = false;
    QVariant result;
    QString errorCode;
};

// Starts a call and lets it run; the outcome fills in when the channel answers.
std::shared_ptr<Outcome> start(QObject *engine, const QString &channel, const QString &method,
                               const QVariantMap &arguments = {})
{
    // Shared between the test and the coroutine, so the outcome stays alive for whichever of them
    // finishes last.
    auto outcome = std::make_shared<Outcome>();
    // The coroutine takes its arguments by value, so its frame owns copies that outlive start().
    // The task runs at once up to its first suspension. A failure raised before then, as with a
    // missing channel, is already recorded when start() returns.
    [](std::shared_ptr<Outcome> out, QObject *engine, QString channel, QString method,
       QVariantMap arguments) -> QCoro::Task<> {
        try {
            out->result = co_await callNativeChannel(engine, channel, method, arguments);
        } catch (const NativeChannelError &e) {
            // Only NativeChannelError is caught. Its code is what the tests compare, and done is
            // set after either branch.
            out->errorCode = e.code();
        }
        out->done = true;
    }(outcome, engine, channel, method, arguments);
    return outcome;
}

// Records the links the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Links passed to QDesktopServices for the schemes registered in initTestCase. Each test that
    // checks it clears it first.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

} // namespace

class NativePluginsTest : public QObject {
    Q_OBJECT

private:
    // The private session bus and keyring. It is started in initTestCase before anything opens the
    // session bus.
    test::SessionBus _bus;
    std::unique_ptr<HostWindow> _host;
    QTemporaryDir _files;
    UrlRecorder _urls;

    // Every channel call goes through this engine. It is valid only between initTestCase and the
    // reset in cleanupTestCase.
    QQmlEngine *engine() const { return _host->viewController()->engine(); }
    QObject *channel(const char *name) const
    {
        // Channels are children of the registry whose object names are the channel names, such as
        // velmo/share.
        return PluginRegistrar::registry(engine())->findChild<QObject *>(QString::fromLatin1(name));
    }
    // The file dialog a channel has open.
    QObject *openDialog(const char *channelName)
    {
        // Stays null when no dialog becomes visible within 5 seconds. Callers check it with
        // QVERIFY.
        QObject *dialog = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                // A visible child with a fileMode property is taken as the channel's dialog. The
                // last match wins if there are several.
                for (QObject *child : channel(channelName)->children()) {
                    if (child->property("fileMode").isValid() && child->property("visible").toBool())
                        dialog = child;
                }
                return dialog != nullptr;
            },
            5000);
        return dialog;
    }
    // Picks `path` in the open dialog as a user would, and confirms. The dialog shown is Qt's own
    // (there is no platform dialog here), a popup in our window that holds the user's choice.
    void choose(QObject *dialog, const QString &path)
    {
        QObject *shown = nullptr;
        // The visible QQuickFileDialogImpl among the window's children is the popup the user sees.
        // The selection is set there before the channel's dialog is accepted.
        for (QObject *child : _host->window()->children()) {
            if (child->inherits("QQuickFileDialogImpl") && child->property("visible").toBool())
                shown = child;
        }
        QVERIFY(shown);
        // Stands for the user's click on a file. Accepting without a selection would report
        // nothing picked.
        shown->setProperty("selectedFile", QUrl::fromLocalFile(path));
        // accept is invoked on the channel's dialog object, not on the popup, as with the dialog's
        // own buttons.
        QMetaObject::invokeMethod(dialog, "accept");
    }
    // The accept button's text in Qt's own dialog on screen.
    QString acceptText()
    {
        // Empty text when no accept button is found, which makes the comparison fail rather than
        // crash.
        QObject *button = fileDialogAcceptButton(_host->window());
        return button ? button->property("text").toString() : QString();
    }
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = _files.filePath(name);
        QFile file(path);
        // Returns an empty path when the file cannot be written. Callers that depend on the file
        // check for it.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_files.isValid());
        // Before anything opens the session bus: the keyring the secure store writes to.
        QVERIFY2(_bus.start(true, false), qPrintable(_bus.error()));
        _host = std::make_unique<HostWindow>(EngineProject::fromRunnerDir(QStringLiteral(VELMO_STAND_IN_DIR)));
        QVERIFY(_host->openWindow(QStringLiteral("Velmo"), QPoint(10, 10), QSize(800, 600)));
        // Mapping the window on the private X server can take a while, and every later test
        // assumes it is shown.
        QTRY_VERIFY_WITH_TIMEOUT(_host->isShown(), 20000);
        // Every scheme a test may try is routed to the recorder. No link reaches a real desktop
        // handler, and a refused link can be shown never to arrive.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "velmo", "data"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &_urls, "open");
    }

    void cleanupTestCase()
    {
        // Unregistered so that QDesktopServices keeps no reference to _urls after the test object
        // is gone.
        for (const char *scheme : {"http", "https", "mailto", "file", "ftp", "javascript", "velmo", "data"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        _host.reset();
    }

    void pluginTableOrder()
    {
        // Reads the static table directly, without the engine.
        QStringList names;
        for (const NativePlugin &plugin : nativePlugins())
            names << QString::fromLatin1(plugin.name);
        QCOMPARE(names, kExpectedOrder);
    }

    // Opening the window registered every plugin once, in the table's order.
    void registeredInOrder()
    {
        // Children of the registry in creation order. A plugin registered twice or out of order
        // would show up here.
        QStringList names;
        for (QObject *child : PluginRegistrar::registry(engine())->children())
            names << child->objectName();
        QCOMPARE(names, kExpectedOrder);
    }

    void unknownChannelAndMethod()
    {
        // This channel is not registered, so the call fails inside start() itself and done is
        // already true.
        auto missing = start(engine(), QStringLiteral("velmo/camera"), QStringLiteral("scan"));
        QVERIFY(missing->done);
        QCOMPARE(missing->errorCode, QStringLiteral("missing-channel"));
        // A registered channel with an unknown method answers later through the event loop, with
        // the shared unknown-method code.
        auto unknown = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("printFile"));
        QVERIFY(!unknown->done); // answers come later, never inside the call
        QTRY_VERIFY(unknown->done);
        QCOMPARE(unknown->errorCode, QString::fromLatin1(channels::kUnknownMethod));
    }

    // Push is not configured on this build: starting its core fails, every time.
    void pushCoreIsNotConfigured()
    {
        // Run twice, so the first failure is shown to leave no state that changes the second
        // answer.
        for (int i = 0; i < 2; ++i) {
            auto outcome = start(engine(), QString::fromLatin1(channels::kPushCore), QStringLiteral("initializeCore"));
            QTRY_VERIFY(outcome->done);
            QCOMPARE(outcome->errorCode, QStringLiteral("not-configured"));
        }
    }

    // Secrets go to the desktop's keyring (here the harness's private one) and come back.
    void secureStorageRoundTrip()
    {
        const QString name = QString::fromLatin1(channels::kSecureStorage);
        const QVariantMap key{{QStringLiteral("key"), QStringLiteral("runner.test")}};
        // The key has not been written yet. Reading it succeeds with an invalid result rather than
        // an error.
        auto absent = start(engine(), name, QStringLiteral("read"), key);
        // The keyring answers over the session bus, hence the longer waits in this test.
        QTRY_VERIFY_WITH_TIMEOUT(absent->done, 20000);
        QCOMPARE(absent->errorCode, QString());
        QVERIFY(!absent->result.isValid());

        // write takes the same key plus the value, here with non-ASCII text to check it comes back
        // unchanged.
        QVariantMap withValue = key;
        withValue.insert(QStringLiteral("value"), QStringLiteral("пароль 1"));
        auto write = start(engine(), name, QStringLiteral("write"), withValue);
        QTRY_VERIFY_WITH_TIMEOUT(write->done, 20000);
        QCOMPARE(write->errorCode, QString());
        auto read = start(engine(), name, QStringLiteral("read"), key);
        QTRY_VERIFY_WITH_TIMEOUT(read->done, 20000);
        QCOMPARE(read->result.toString(), QStringLiteral("пароль 1"));

        auto remove = start(engine(), name, QStringLiteral("delete"), key);
        QTRY_VERIFY_WITH_TIMEOUT(remove->done, 20000);
        QCOMPARE(remove->errorCode, QString());
        // After delete, a read again gives no value and no error, the same as for a key never
        // written.
        auto gone = start(engine(), name, QStringLiteral("read"), key);
        QTRY_VERIFY_WITH_TIMEOUT(gone->done, 20000);
        QVERIFY(!gone->result.isValid());

        // A call without the key argument fails with bad-arguments.
        auto noKey = start(engine(), name, QStringLiteral("read"));
        QTRY_VERIFY(noKey->done);
        QCOMPARE(noKey->errorCode, QStringLiteral("bad-arguments"));
    }

    void urlLauncher_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("launchable");
        QTest::newRow("https") << QStringLiteral("https://example.org/a?b=c") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org") << true;
        // Schemes are matched without regard to case.
        QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://example.org") << true;
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org?subject=hi") << true;
        // An http URL without a host is refused even though its scheme is allowed.
        QTest::newRow("http without host") << QStringLiteral("http:///etc/passwd") << false;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("ftp") << QStringLiteral("ftp://example.org/file") << false;
        QTest::newRow("custom scheme") << QStringLiteral("velmo://settings") << false;
        QTest::newRow("data") << QStringLiteral("data:text/html,<b>x</b>") << false;
        // A path without a scheme is refused.
        QTest::newRow("relative") << QStringLiteral("/etc/passwd") << false;
        QTest::newRow("empty") << QString() << false;
        // The space makes the host invalid, so the link is refused.
        QTest::newRow("malformed") << QStringLiteral("https://exa mple.org") << false;
    }

    // Only web and mail links reach the desktop; everything else is refused before that.
    void urlLauncher()
    {
        QFETCH(QString, url);
        QFETCH(bool, launchable);
        _urls.opened.clear();
        const QString name = QString::fromLatin1(channels::kUrlLauncher);
        // canLaunch and launch must agree for every row. launch on a refused URL fails with
        // refused, and the recorder stays empty because every scheme here is routed to it.
        auto can = start(engine(), name, QStringLiteral("canLaunch"), {{QStringLiteral("url"), url}});
        QTRY_VERIFY(can->done);
        QCOMPARE(can->result.toBool(), launchable);
        auto launch = start(engine(), name, QStringLiteral("launch"), {{QStringLiteral("url"), url}});
        QTRY_VERIFY(launch->done);
        if (launchable) {
            QCOMPARE(launch->errorCode, QString());
            // The allowed URL reaches the desktop once and unchanged.
            QCOMPARE(_urls.opened, QList<QUrl>{QUrl(url)});
        } else {
            QCOMPARE(launch->errorCode, QStringLiteral("refused"));
            QVERIFY(_urls.opened.isEmpty());
        }
    }

    void pickFiles()
    {
        // A real file, so the chosen path can be checked in the result.
        const QString a = writeFile(QStringLiteral("a.txt"), "a");
        auto outcome = start(engine(), QString::fromLatin1(channels::kFilePicker), QStringLiteral("pickFiles"),
                             {{QStringLiteral("multiple"), true}});
        QObject *dialog = openDialog(channels::kFilePicker);
        QVERIFY(dialog);
        // fileMode values follow FileDialog's enum: 0 OpenFile, 1 OpenFiles, 2 SaveFile.
        QCOMPARE(dialog->property("fileMode").toInt(), 1); // FileDialog.OpenFiles
        QCOMPARE(acceptText(), QStringLiteral("Открыть"));
        // A second picker while one is open is refused.
        auto second = start(engine(), QString::fromLatin1(channels::kFilePicker), QStringLiteral("pickFiles"));
        QTRY_VERIFY(second->done);
        QCOMPARE(second->errorCode, QStringLiteral("busy"));

        // The first call is answered with a one-element list even though multiple was set.
        choose(dialog, a);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QString());
        QCOMPARE(outcome->result.toStringList(), QStringList{a});
    }

    void pickFilesDismissed()
    {
        auto outcome = start(engine(), QString::fromLatin1(channels::kFilePicker), QStringLiteral("pickFiles"));
        QObject *dialog = openDialog(channels::kFilePicker);
        QVERIFY(dialog);
        // Without the multiple argument, the dialog picks one file.
        QCOMPARE(dialog->property("fileMode").toInt(), 0); // FileDialog.OpenFile
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QString());
        // Dismissing is not an error: the result is an empty list.
        QCOMPARE(outcome->result.toStringList(), QStringList());
    }

    // The gallery's picker offers pictures only.
    void pickImages()
    {
        auto outcome = start(engine(), QString::fromLatin1(channels::kFilePicker), QStringLiteral("pickFiles"),
                             {{QStringLiteral("multiple"), true}, {QStringLiteral("images"), true}});
        QObject *dialog = openDialog(channels::kFilePicker);
        QVERIFY(dialog);
        // One filter whose pattern list holds the picture extensions and no catch-all pattern.
        const QStringList filters = dialog->property("nameFilters").toStringList();
        QCOMPARE(filters.size(), 1);
        for (const char *pattern : {"*.jpg", "*.jpeg", "*.png", "*.gif", "*.webp"})
            QVERIFY2(filters.first().contains(QLatin1String(pattern)), qPrintable(filters.first()));
        QVERIFY(!filters.first().contains(QLatin1String("*.*")));
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->result.toStringList(), QStringList());
    }

    // Sharing an attachment saves a copy where the user says; the file is not opened.
    void shareSavesACopy()
    {
        _urls.opened.clear();
        // The source has a non-ASCII name, which the save dialog must keep.
        const QString source = writeFile(QStringLiteral("счёт.pdf"), "%PDF-1.4 attachment");
        const QString target = _files.filePath(QStringLiteral("saved.pdf"));
        QFile::remove(target);
        // The target already exists with other content, so the read-back below shows that the copy
        // replaces it.
        QVERIFY(writeFile(QStringLiteral("saved.pdf"), "old content").size() > 0);
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("shareFile"),
                             {{QStringLiteral("path"), source}});
        QObject *dialog = openDialog(channels::kShare);
        QVERIFY(dialog);
        QCOMPARE(dialog->property("fileMode").toInt(), 2); // FileDialog.SaveFile
        // The save dialog proposes the source file's own name.
        QCOMPARE(dialog->property("selectedFile").toUrl().fileName(), QStringLiteral("счёт.pdf"));
        // Qt's own dialog has one kind of accept button, "Open": here it says what it does.
        QCOMPARE(acceptText(), QStringLiteral("Сохранить"));
        // The user picks the existing target, so the result's path must be that exact file.
        choose(dialog, target);
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QString());
        const QVariantMap result = outcome->result.toMap();
        QCOMPARE(result.value(QStringLiteral("status")).toString(), QStringLiteral("saved"));
        QCOMPARE(result.value(QStringLiteral("path")).toString(), target);
        QFile copy(target);
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), QByteArray("%PDF-1.4 attachment"));
        // Saving does not open the file: no link reached the desktop.
        QVERIFY(_urls.opened.isEmpty());
    }

    void shareDismissedWritesNothing()
    {
        const QString source = writeFile(QStringLiteral("b.txt"), "b");
        // The folder listing joined into one string. It is compared after dismissal to show that
        // no file was written.
        const QString before = QDir(_files.path()).entryList(QDir::Files).join(u',');
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("shareFile"),
                             {{QStringLiteral("path"), source}});
        QObject *dialog = openDialog(channels::kShare);
        QVERIFY(dialog);
        QMetaObject::invokeMethod(dialog, "reject");
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->result.toMap().value(QStringLiteral("status")).toString(), QStringLiteral("dismissed"));
        QCOMPARE(QDir(_files.path()).entryList(QDir::Files).join(u','), before);
    }

    void fileChooserOfThePortal_data()
    {
        QTest::addColumn<QString>("method"); // the channel's
        QTest::addColumn<QVariantMap>("arguments");
        QTest::addColumn<uint>("response");
        QTest::addColumn<QString>("status"); // shareFile's, or "picked" / "none" for pickFiles
        // The response is what the portal answers the chooser with. 0 leads to picked or saved,
        // and 1, a closed chooser, leads to none or dismissed.
        QTest::newRow("pick files") << "pickFiles" << QVariantMap{{QStringLiteral("multiple"), true}} << 0u << "picked";
        QTest::newRow("pick images") << "pickFiles"
                                     << QVariantMap{{QStringLiteral("images"), true}, {QStringLiteral("title"), "Фото"}}
                                     << 0u << "picked";
        // Without multiple and with the chooser closed, pickFiles answers an empty list.
        QTest::newRow("pick, chooser closed") << "pickFiles" << QVariantMap{} << 1u << "none";
        QTest::newRow("save a copy") << "shareFile" << QVariantMap{} << 0u << "saved";
        QTest::newRow("save, chooser closed") << "shareFile" << QVariantMap{} << 1u << "dismissed";
    }

    // With a portal its file chooser asks (belonging to our window, in the desktop's own dialog,
    // the buttons named for what they do); Qt's own dialog never shows.
    void fileChooserOfThePortal()
    {
        QFETCH(QString, method);
        QFETCH(QVariantMap, arguments);
        QFETCH(uint, response);
        QFETCH(QString, status);
        // shareFile goes to the portal's SaveFile and pickFiles to OpenFile. Which asserts apply
        // below is chosen from this flag.
        const bool save = method == QLatin1String("shareFile");
        const QString picked = writeFile(QStringLiteral("выбран.txt"), "выбран");
        const QString source = writeFile(QStringLiteral("счёт.pdf"), "%PDF-1.4 счёт");
        // The portal's save starts in the downloads folder and is expected to write there.
        // Removing any old copy first makes its presence reflect this run only.
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir().mkpath(downloads));
        QFile::remove(QDir(downloads).filePath(QStringLiteral("счёт.pdf")));
        // A portal on the private bus for this row only. It goes away when the function returns,
        // so later tests run without one.
        test::FakePortal portal;
        // --chooser-uris lists the files the portal reports as picked. Only the open path needs
        // them.
        QStringList more{QStringLiteral("--chooser-response"), QString::number(response)};
        if (!save)
            more << QStringLiteral("--chooser-uris") << QUrl::fromLocalFile(picked).toString();
        // Started before the call, so the app finds the portal on the bus when it decides how to
        // ask.
        QVERIFY2(portal.start(_bus.address(), 0, false, 0, more), qPrintable(portal.error()));
        if (save)
            arguments.insert(QStringLiteral("path"), source);
        auto outcome =
            start(engine(), QString::fromLatin1(save ? channels::kShare : channels::kFilePicker), method, arguments);

        // The call the app made to the portal, as the portal recorded it. It is empty if none came
        // within 20 seconds.
        const QJsonObject call = portal.nextFileChooser(20000);
        QVERIFY(!call.isEmpty());
        QCOMPARE(call.value(QStringLiteral("method")).toString(),
                 save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"));
        // x11: followed by our window id in hex, which ties the chooser to our window.
        QCOMPARE(call.value(QStringLiteral("parent_window")).toString(),
                 QStringLiteral("x11:%1").arg(_host->window()->winId(), 0, 16));
        const QJsonObject options = call.value(QStringLiteral("options")).toObject();
        QCOMPARE(options.value(QStringLiteral("accept_label")).toString(),
                 save ? QStringLiteral("Сохранить") : QStringLiteral("Открыть"));
        QCOMPARE(options.value(QStringLiteral("modal")).toBool(), true);
        // multiple mirrors the argument, and a missing argument means false.
        QCOMPARE(options.value(QStringLiteral("multiple")).toBool(),
                 arguments.value(QStringLiteral("multiple")).toBool());
        if (save) {
            QCOMPARE(call.value(QStringLiteral("title")).toString(), QStringLiteral("Сохранить файл"));
            QCOMPARE(options.value(QStringLiteral("current_name")).toString(), QStringLiteral("счёт.pdf"));
            QCOMPARE(options.value(QStringLiteral("current_folder")).toString(), downloads);
        }
        // images adds the title from the arguments and one named filter of patterns.
        if (arguments.value(QStringLiteral("images")).toBool()) {
            QCOMPARE(call.value(QStringLiteral("title")).toString(), QStringLiteral("Фото"));
            const QJsonArray filters = options.value(QStringLiteral("filters")).toArray();
            QCOMPARE(filters.size(), 1);
            QCOMPARE(filters.at(0).toArray().at(0).toString(), QStringLiteral("Изображения"));
            QVERIFY(filters.at(0).toArray().at(1).toArray().contains(QStringLiteral("*.png")));
        }

        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        QCOMPARE(outcome->errorCode, QString());
        if (save) {
            QCOMPARE(outcome->result.toMap().value(QStringLiteral("status")).toString(), status);
            QFile copy(QDir(downloads).filePath(QStringLiteral("счёт.pdf")));
            // The copy exists only when the portal answered success, and then it holds the
            // source's bytes.
            QCOMPARE(copy.exists(), status == QLatin1String("saved"));
            if (copy.exists()) {
                QVERIFY(copy.open(QIODevice::ReadOnly));
                QCOMPARE(copy.readAll(), QByteArray("%PDF-1.4 счёт"));
            }
        } else {
            QCOMPARE(outcome->result.toStringList(),
                     status == QLatin1String("picked") ? QStringList{picked} : QStringList());
        }
        // Qt's own dialog never became visible in the window during this row.
        for (QObject *child : _host->window()->findChildren<QObject *>())
            QVERIFY(!child->inherits("QQuickFileDialogImpl") || !child->property("visible").toBool());
    }

    void shareMissingFile()
    {
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("shareFile"),
                             {{QStringLiteral("path"), _files.filePath(QStringLiteral("gone.txt"))}});
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QStringLiteral("not-found"));
    }

    void openFileWithoutAPortal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("status");
        // 7 given bytes plus 57 zeros, a 64-byte header for the nameless program row.
        const QByteArray elf = QByteArray("\x7f"
                                          "ELF\x02\x01\x01",
                                          7)
            + QByteArray(57, '\0');
        QTest::newRow("a document") << "счёт.pdf" << QByteArray("%PDF-1.4 счёт") << false << "opened";
        QTest::newRow("a text") << "письмо.txt" << QByteArray("Привет!\n") << false << "opened";
        // What the default application would run rather than show.
        QTest::newRow("a shell script marked executable")
            << "отчёт.sh" << QByteArray("#!/bin/sh\necho attachment\n") << true << "refused";
        QTest::newRow("a shell script") << "notes.sh" << QByteArray("echo attachment\n") << false << "refused";
        QTest::newRow("a desktop entry") << "Документы.desktop"
                                         << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c id\n") << false
                                         << "refused";
        QTest::newRow("a Java archive") << "tool.jar" << QByteArray("PK\x03\x04", 4) + QByteArray(26, '\0') << false
                                        << "refused";
        QTest::newRow("a program without a name's hint") << "setup" << elf << false << "refused";
        QTest::newRow("a Python script") << "run.py" << QByteArray("#!/usr/bin/env python3\nprint(1)\n") << false
                                         << "refused";
        QTest::newRow("a Windows program") << "invoice.exe" << QByteArray("MZ\x90\x00", 4) << false << "refused";
        // The execute permission alone is enough to refuse, even for a picture.
        QTest::newRow("any file marked executable")
            << "photo.jpg" << QByteArray("\xff\xd8\xff\xe0", 4) << true << "refused";
    }

    // No portal on the bus: the desktop's default application gets the file, which is no longer
    // executable, unless the file would run: then nothing is opened, since nobody asked the user.
    void openFileWithoutAPortal()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, executable);
        QFETCH(QString, status);
        _urls.opened.clear();
        const QString path = writeFile(name, content);
        QVERIFY(!path.isEmpty());
        // Marks the file executable for its owner before it is handed to the channel.
        if (executable)
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser));
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("openFile"),
                             {{QStringLiteral("path"), path}});
        // Deciding whether a file would run can take long, hence the 30-second wait.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 30000);
        QCOMPARE(outcome->errorCode, QString());
        const QVariantMap result = outcome->result.toMap();
        QCOMPARE(result.value(QStringLiteral("status")).toString(), status);
        if (status == QLatin1String("opened")) {
            QCOMPARE(result.value(QStringLiteral("via")).toString(), QStringLiteral("default"));
            QCOMPARE(_urls.opened, QList<QUrl>{QUrl::fromLocalFile(path)});
        } else {
            QVERIFY(_urls.opened.isEmpty());
        }
        // Whatever the outcome, the file ends with no execute bit for anyone, including files
        // opened normally.
        QVERIFY(!(QFile::permissions(path) & (QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther)));
    }

    void openFileThroughThePortal_data()
    {
        QTest::addColumn<uint>("response");
        QTest::addColumn<QString>("status"); // or the error code
        QTest::newRow("opened") << 0u << QStringLiteral("opened");
        QTest::newRow("chooser closed") << 1u << QStringLiteral("dismissed");
        QTest::newRow("failed") << 2u << QStringLiteral("open-failed");
    }

    // With a portal, its "open with" chooser gets the file itself (as a descriptor), asks the user,
    // and belongs to our window; the default application is not asked.
    void openFileThroughThePortal()
    {
        QFETCH(uint, response);
        QFETCH(QString, status);
        test::FakePortal portal;
        // The row's response is what the portal answers the open request with: 0 opens, 1
        // dismisses, 2 fails.
        QVERIFY2(portal.start(_bus.address(), 0, false, response), qPrintable(portal.error()));
        _urls.opened.clear();
        // The response number in the name gives each row a file of its own.
        const QString path = writeFile(QStringLiteral("счёт %1.pdf").arg(response), "%PDF-1.4 счёт");
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("openFile"),
                             {{QStringLiteral("path"), path}});
        const QJsonObject call = portal.nextOpenFile(20000);
        QVERIFY(!call.isEmpty());
        // The portal receives the canonical path and the file's bytes through the descriptor. It
        // reports those bytes base64-encoded.
        QCOMPARE(call.value(QStringLiteral("path")).toString(), QFileInfo(path).canonicalFilePath());
        QCOMPARE(QByteArray::fromBase64(call.value(QStringLiteral("content_b64")).toString().toLatin1()),
                 QByteArray("%PDF-1.4 счёт"));
        const QJsonObject options = call.value(QStringLiteral("options")).toObject();
        QCOMPARE(options.value(QStringLiteral("ask")).toBool(), true);
        // The request carries a non-empty handle token and asks the user to choose an application.
        QVERIFY(!options.value(QStringLiteral("handle_token")).toString().isEmpty());
        QCOMPARE(call.value(QStringLiteral("parent_window")).toString(),
                 QStringLiteral("x11:%1").arg(_host->window()->winId(), 0, 16));

        QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 20000);
        // A failed open is an error with code open-failed, not a status in the result.
        if (status == QLatin1String("open-failed")) {
            QCOMPARE(outcome->errorCode, status);
        } else {
            QCOMPARE(outcome->errorCode, QString());
            QCOMPARE(outcome->result.toMap().value(QStringLiteral("status")).toString(), status);
            if (status == QLatin1String("opened"))
                QCOMPARE(outcome->result.toMap().value(QStringLiteral("via")).toString(), QStringLiteral("portal"));
        }
        // With a portal, the default application is never used, whatever the portal answered.
        QVERIFY(_urls.opened.isEmpty());
    }

    void openMissingFile()
    {
        _urls.opened.clear();
        auto outcome = start(engine(), QString::fromLatin1(channels::kShare), QStringLiteral("openFile"),
                             {{QStringLiteral("path"), _files.filePath(QStringLiteral("gone.pdf"))}});
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QStringLiteral("not-found"));
        QVERIFY(_urls.opened.isEmpty());
    }

    // Another window on top and active: bringing ours to the front raises and activates it.
    void bringToFront()
    {
        // A larger plain window shown after ours takes activation and covers it.
        QWindow other;
        other.setGeometry(0, 0, 900, 700);
        other.show();
        other.requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(other.isActive(), 5000);
        QVERIFY(!_host->window()->isActive());

        auto outcome = start(engine(), QString::fromLatin1(channels::kWindowToFront), QStringLiteral("bringToFront"));
        QTRY_VERIFY(outcome->done);
        QCOMPARE(outcome->errorCode, QString());
        QTRY_VERIFY_WITH_TIMEOUT(_host->window()->isActive(), 5000);

        // Stacking order as the X server has it: ours above the other one.
        test::XClient x(qEnvironmentVariable("DISPLAY"));
        QVERIFY(x.isConnected());
        // The stacking order as the X server has it, read over a separate connection, bottom to
        // top, so a higher index means nearer the top.
        const QList<xcb_window_t> stack = x.stackingOrder();
        QVERIFY(stack.indexOf(xcb_window_t(_host->window()->winId())) > stack.indexOf(xcb_window_t(other.winId())));
        // The other window must be in the list. Otherwise its index of -1 would let the check
        // above pass for any position of ours.
        QVERIFY(stack.indexOf(xcb_window_t(other.winId())) >= 0);
    }
};

int main(int argc, char **argv)
{
    // A private X server before the toolkit starts, so that dialogs and activation are real.
    test::Xvfb x;
    // The X server starts before QGuiApplication, which connects to DISPLAY when it is
    // constructed.
    if (!x.start(QSize(1600, 1200))) {
        std::fprintf(stderr, "%s\n", qPrintable(x.error()));
        return 1;
    }
    qputenv("DISPLAY", x.display().toLocal8Bit());
    // Forcing xcb and clearing WAYLAND_DISPLAY keeps the toolkit on the private X server even when
    // the tests run inside a Wayland session.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication app(argc, argv);
    NativePluginsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_native_plugins.moc"

// A stand-in for the desktop portal's settings, "open with" and file chooser interfaces on a private
// session bus.
//   fake_portal --scheme N [--legacy] [--open-response R] [--chooser-response R] [--chooser-uris U,…]
// answers org.freedesktop.appearance / color-scheme with N (--legacy: Read only, no ReadOne, like
// portals before version 2) and prints "ready" once it owns the portal's name. OpenURI.OpenFile
// prints one line "open-file {json}" (parent_window, options, the path and bytes of the file it was
// handed) and answers its request with Response R (0 done, 1 dismissed, 2 failed; default 0).
// FileChooser.OpenFile and SaveFile print one line "file-chooser {json}" (method, parent_window,
// title, options: current_folder as text, filters as [[name, [globs]]]) and answer with the
// chooser's Response R and the uris given (SaveFile without any: current_folder/current_name). Lines
// on stdin:
//   set N    changes the value and sends SettingChanged
//   noise    sends SettingChanged for another key of the same group

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

// The one object exported at the portal's path. It answers the Settings interface itself and is
// also the QObject parent of the OpenUri and FileChooser adaptors, which cast their parent back to
// it to reach the call being served. Only the group and key in kGroup and kKey are known, and
// their value is _scheme.
class Settings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    Settings(uint scheme, bool legacy) : _scheme(scheme), _legacy(legacy) {}

    // The value is stored before the signal goes out, so a Read or ReadOne made by a listener on
    // receiving SettingChanged already returns the new value.
    void set(uint scheme)
    {
        _scheme = scheme;
        Q_EMIT SettingChanged(kGroup, kKey, QDBusVariant(QVariant::fromValue(scheme)));
    }
    // This changes the "contrast" key with value 1 in the same group and leaves _scheme alone, so
    // a listener that reacts to it instead of filtering by key would misread the scheme.
    void noise() { Q_EMIT SettingChanged(kGroup, QStringLiteral("contrast"), QDBusVariant(QVariant::fromValue(1u))); }
    // The call being answered, also through an adaptor of this object.
    QDBusMessage callMessage() const { return message(); }

public Q_SLOTS:
    // Once sendErrorReply has been called, QtDBus sends that error instead of the slot's result,
    // so the empty variants returned in the error paths here and in Read never reach the caller.
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        if (_legacy) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method 'ReadOne'"));
            return {};
        }
        // known() has already sent the NotFound error when it returns false, so only returning is
        // left to do.
        if (!known(group, key))
            return {};
        return QDBusVariant(QVariant::fromValue(_scheme));
    }
    // Read is answered in legacy mode too, so a client that falls back from ReadOne to Read still
    // gets the value.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (!known(group, key))
            return {};
        // The old method wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(_scheme))));
    }

Q_SIGNALS:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    // The NotFound error is sent here as a side effect, which is why callers only return after a
    // false result.
    bool known(const QString &group, const QString &key)
    {
        if (group == kGroup && key == kKey)
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return false;
    }

    const QString kGroup = QStringLiteral("org.freedesktop.appearance");
    const QString kKey = QStringLiteral("color-scheme");
    uint _scheme;
    bool _legacy;
};

// The call's context belongs to the object the adaptor serves.
class OpenUri : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    // `portal` must be the Settings object, because OpenFile casts parent() to Settings to find
    // the caller's bus name.
    OpenUri(QObject *portal, uint response) : QDBusAbstractAdaptor(portal), _response(response) {}

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QDBusUnixFileDescriptor &fd, const QVariantMap &options)
    {
        // The request path is built from the caller's unique bus name, without its leading ':' and
        // with '.' turned into '_'. For example ":1.42" becomes "1_42".
        QString sender = static_cast<Settings *>(parent())->callMessage().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        // With no handle_token the path ends in a counter. The first such call from ":1.42" gets
        // ".../request/1_42/t1".
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
            + (token.isEmpty() ? QStringLiteral("t%1").arg(++_requests) : token);
        QJsonObject call{{QStringLiteral("parent_window"), parentWindow}};
        QJsonObject given;
        for (auto it = options.cbegin(); it != options.cend(); ++it)
            given.insert(it.key(), QJsonValue::fromVariant(it.value()));
        call.insert(QStringLiteral("options"), given);
        // The path comes from the descriptor's /proc/self/fd link, so it is the file the caller
        // actually opened and handed over, not a name the caller chose to send.
        const QString link = QStringLiteral("/proc/self/fd/%1").arg(fd.fileDescriptor());
        call.insert(QStringLiteral("path"), QFile::symLinkTarget(link));
        QFile file;
        // The content is read through the passed descriptor itself. When the descriptor is invalid
        // or cannot be opened, "content_b64" is left out of the line.
        if (fd.isValid() && file.open(fd.fileDescriptor(), QIODevice::ReadOnly))
            call.insert(QStringLiteral("content_b64"), QString::fromLatin1(file.readAll().toBase64()));
        std::printf("open-file %s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        // stdout into a pipe is buffered, so without the flush the test reading the pipe could
        // wait for this line until its timeout.
        std::fflush(stdout);
        // The answer follows the reply, as the portal's does once the user has chosen.
        const uint response = _response;
        QTimer::singleShot(0, this, [request, response] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            // Response carries a uint and a dictionary. OpenFile sends an empty dictionary; only
            // the response code matters to the caller.
            signal << response << QVariantMap();
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(request);
    }

private:
    uint _response;
    // This only counts calls without a handle_token, so those calls get distinct fallback paths
    // t1, t2, and so on.
    int _requests = 0;
};

// The portal's filters, a(sa(us)), as [[name, [globs]]].
QJsonArray filtersJson(const QDBusArgument &in)
{
    QJsonArray out;
    // Every begin and end call must match the signature a(sa(us)) exactly. A mismatch would leave
    // the argument read from the wrong place.
    in.beginArray();
    while (!in.atEnd()) {
        QString name;
        QJsonArray globs;
        in.beginStructure();
        in >> name;
        in.beginArray();
        while (!in.atEnd()) {
            // The kind of each pattern is read only to move past it. Globs and MIME types
            // therefore look the same in the output.
            uint kind = 0;
            QString pattern;
            in.beginStructure();
            in >> kind >> pattern;
            in.endStructure();
            globs.append(pattern);
        }
        in.endArray();
        in.endStructure();
        // For example [("Images", [(0, "*.png"), (0, "*.jpg")])] becomes [["Images", ["*.png",
        // "*.jpg"]]].
        out.append(QJsonArray{name, globs});
    }
    in.endArray();
    return out;
}

// This is exported through Settings like OpenUri. The response code and the uris fixed at start
// answer every call, and both methods go through answer().
class FileChooser : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
public:
    FileChooser(QObject *portal, uint response, QStringList uris)
        : QDBusAbstractAdaptor(portal), _response(response), _uris(std::move(uris))
    {
    }

public Q_SLOTS:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        return answer(QStringLiteral("OpenFile"), parentWindow, title, options);
    }
    QDBusObjectPath SaveFile(const QString &parentWindow, const QString &title, const QVariantMap &options)
    {
        return answer(QStringLiteral("SaveFile"), parentWindow, title, options);
    }

private:
    // Fallback request paths here use a "c" prefix and their own counter, so they do not collide
    // with OpenUri's "t" paths.
    QDBusObjectPath answer(const QString &method, const QString &parentWindow, const QString &title,
                           const QVariantMap &options)
    {
        QString sender = static_cast<Settings *>(parent())->callMessage().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/')
            + (token.isEmpty() ? QStringLiteral("c%1").arg(++_requests) : token);
        QJsonObject given;
        QString folder;
        for (auto it = options.cbegin(); it != options.cend(); ++it) {
            if (it.key() == QLatin1String("current_folder")) {
                // current_folder arrives as bytes with a terminating NUL. The NUL is removed so
                // that both the printed folder and the default SaveFile uri end at the folder's
                // name.
                folder = QString::fromUtf8(it.value().toByteArray()).remove(QChar(0));
                given.insert(it.key(), folder);
            } else if (it.key() == QLatin1String("filters")) {
                given.insert(it.key(), filtersJson(it.value().value<QDBusArgument>()));
            } else if (it.value().canConvert<QDBusArgument>()) {
                given.insert(it.key(), QStringLiteral("(structure)"));
            } else {
                given.insert(it.key(), QJsonValue::fromVariant(it.value()));
            }
        }
        const QJsonObject call{{QStringLiteral("method"), method},
                               {QStringLiteral("parent_window"), parentWindow},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("options"), given}};
        std::printf("file-chooser %s\n", QJsonDocument(call).toJson(QJsonDocument::Compact).constData());
        std::fflush(stdout);
        QStringList uris = _uris;
        if (uris.isEmpty() && method == QLatin1String("SaveFile"))
            uris << QUrl::fromLocalFile(folder + QLatin1Char('/')
                                        + options.value(QStringLiteral("current_name")).toString())
                        .toString();
        const uint response = _response;
        QTimer::singleShot(0, this, [request, response, uris] {
            QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << QVariantMap{{QStringLiteral("uris"), uris}};
            QDBusConnection::sessionBus().send(signal);
        });
        return QDBusObjectPath(request);
    }

    uint _response;
    QStringList _uris;
    int _requests = 0;
};

// Each flag takes the next argument as its value. A missing flag, or a flag given last with no
// value after it, yields 0 or an empty list.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<QDBusVariant>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    const QStringList args = app.arguments();
    // The index must be above 0 because index 0 is the program itself. "--scheme 1" gives 1, and
    // an unparsable value also gives 0.
    const int at = args.indexOf(QStringLiteral("--scheme"));
    Settings settings(at > 0 && at + 1 < args.size() ? args[at + 1].toUInt() : 0,
                      args.contains(QStringLiteral("--legacy")));
    const int response = args.indexOf(QStringLiteral("--open-response"));
    // The adaptors are owned by `settings` as their parent. They must exist before registerObject,
    // which exports adaptors only through ExportAdaptors at registration.
    new OpenUri(&settings, response > 0 && response + 1 < args.size() ? args[response + 1].toUInt() : 0);
    const int chooser = args.indexOf(QStringLiteral("--chooser-response"));
    const int uris = args.indexOf(QStringLiteral("--chooser-uris"));
    new FileChooser(&settings, chooser > 0 && chooser + 1 < args.size() ? args[chooser + 1].toUInt() : 0,
                    uris > 0 && uris + 1 < args.size() ? args[uris + 1].split(QLatin1Char(','), Qt::SkipEmptyParts)
                                                       : QStringList());
    auto bus = QDBusConnection::sessionBus();
    // The object is registered before the name is claimed, so a client that sees the name owned
    // can call at once. Failing either step prints the bus error and exits with 1 before "ready".
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                | QDBusConnection::ExportAdaptors)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // stdin is watched from the event loop rather than read in a blocking way, so portal calls
    // keep being answered between commands.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        // A read of 0 means the test closed its end; FakePortal::stop relies on this to end the
        // process without killing it.
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return app.quit();
        pending.append(buffer, n);
        int end;
        // A command may arrive split across reads or several may arrive in one, so the text in
        // `pending` is split only at complete lines. Every line, even an unknown one, is answered
        // "done", which FakePortal::command waits for.
        while ((end = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "set")
                settings.set(words.value(1).toUInt());
            else if (words.value(0) == "noise")
                settings.noise();
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    // This is printed only after registration, so a test that reads "ready" can call the portal
    // straight away.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_portal.moc"

// A stand-in for the desktop portal's settings interface on a private session bus.
//   fake_portal --scheme N [--legacy]
// answers org.freedesktop.appearance / color-scheme with N (--legacy: Read only, no ReadOne, like
// portals before version 2) and prints "ready" once it owns the portal's name. Lines on stdin:
//   set N    changes the value and sends SettingChanged
//   noise    sends SettingChanged for another key of the same group

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusVariant>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

// Serves one setting over D-Bus, the color-scheme key of the appearance group. main exports every
// slot and signal. QDBusContext lets a slot answer with a D-Bus error in place of its return
// value.
class Settings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    Settings(uint scheme, bool legacy) : _scheme(scheme), _legacy(legacy) {}

    void set(uint scheme)
    {
        _scheme = scheme;
        // Clients learn of a change only through this signal. The value is a plain uint in one
        // variant, the same shape ReadOne returns.
        Q_EMIT SettingChanged(kGroup, kKey, QDBusVariant(QVariant::fromValue(scheme)));
    }
    // Same group but another key, with a value that never changes: a client watching color-scheme
    // has to ignore it.
    void noise() { Q_EMIT SettingChanged(kGroup, QStringLiteral("contrast"), QDBusVariant(QVariant::fromValue(1u))); }

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        if (_legacy) {
            // With --legacy, callers of ReadOne get UnknownMethod and must fall back to Read. The
            // empty value returned after sendErrorReply is not sent, because the error reply takes
            // its place.
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method 'ReadOne'"));
            return {};
        }
        // known() has already set the NotFound error reply when it returns false.
        if (!known(group, key))
            return {};
        return QDBusVariant(QVariant::fromValue(_scheme));
    }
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
    // Any other group or key gets the portal's NotFound error. Callers must return straight after
    // a false result, since the value they return then is not sent.
    bool known(const QString &group, const QString &key)
    {
        if (group == kGroup && key == kKey)
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        return false;
    }

    const QString kGroup = QStringLiteral("org.freedesktop.appearance");
    const QString kKey = QStringLiteral("color-scheme");
    uint _scheme;
    bool _legacy;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Registered before the object is exported, so the QDBusVariant in the signal and slots can be
    // marshalled.
    qRegisterMetaType<QDBusVariant>();
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--scheme"));
    // Takes the value after --scheme. It is 0 when the flag is missing, when the flag sits at
    // index 0 (the program name) or when nothing follows it. A non-numeric value also gives 0
    // through toUInt.
    Settings settings(at > 0 && at + 1 < args.size() ? args[at + 1].toUInt() : 0,
                      args.contains(QStringLiteral("--legacy")));
    auto bus = QDBusConnection::sessionBus();
    // The object is put on its path before the well-known name is taken. A client that sees the
    // name appear can therefore call it at once.
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &settings,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake_portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // Commands arrive on stdin. The notifier reads them inside the event loop, so bus calls are
    // still served between lines.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input or a read error quits the loop, so closing the pipe ends the process.
        if (n <= 0)
            return app.quit();
        // A read may hold part of a line or several lines. Bytes gather in pending, only complete
        // lines are handled, and any remainder waits for the next read.
        pending.append(buffer, n);
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // Example: "set 2\n" splits into {set, 2} and calls set(2). An unknown word or an
            // empty line changes nothing but is still answered with done.
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "set")
                settings.set(words.value(1).toUInt());
            else if (words.value(0) == "noise")
                settings.noise();
            // One done per line tells the driver that any SettingChanged for that line has been
            // emitted, so it can move on.
            std::printf("done\n");
            std::fflush(stdout);
        }
    });
    // Printed only after the object and name are registered. A test waiting for this line never
    // calls before the service exists.
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_portal.moc"

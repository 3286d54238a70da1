/*
 * Runs a private D-Bus session bus through a helper script and gives tests ways to inspect and
 * drive the notification mock and the keyring on that bus. start launches the script through
 * _server and points DBUS_SESSION_BUS_ADDRESS at the address the script reports. It remembers the
 * earlier value once, so stop can put it back. Each D-Bus query opens its own short-lived
 * connection to that address, and keyring access runs the secret-tool command with the bus address
 * in its environment. Replies from the mock become JSON through toJson and argumentToJson, so
 * tests compare plain values, and failures leave a message in _error, which error() prefers over
 * the server's own.
 */
#include "harness.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

namespace velmo::test {

namespace {

// The mock serves the standard notification name and path; its control methods live on
// kMockInterface on the same object.
const QString kNotifyService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotifyPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
// Bounds every blocking bus call and the wait for secret-tool to finish.
constexpr int kCallTimeoutMs = 10000;

// Declared ahead because toJson and argumentToJson recurse into each other for nested containers.
QJsonValue toJson(const QVariant &value);

// Walks a demarshalled D-Bus value by its current type: arrays and structures both become JSON
// arrays, and maps become JSON objects. Any other type yields a null QJsonValue.
QJsonValue argumentToJson(const QDBusArgument &arg)
{
    switch (arg.currentType()) {
    case QDBusArgument::BasicType:
        return toJson(arg.asVariant());
    case QDBusArgument::VariantType: {
        QDBusVariant v;
        arg >> v;
        return toJson(v.variant());
    }
    // Each element is read with asVariant, which advances the argument, so the loop ends when
    // atEnd reports the container is used up.
    case QDBusArgument::ArrayType: {
        QJsonArray out;
        arg.beginArray();
        while (!arg.atEnd())
            out.append(toJson(arg.asVariant()));
        arg.endArray();
        return out;
    }
    case QDBusArgument::StructureType: {
        QJsonArray out;
        arg.beginStructure();
        while (!arg.atEnd())
            out.append(toJson(arg.asVariant()));
        arg.endStructure();
        return out;
    }
    // Within an entry the key is read before the value, matching the wire order of a dict entry.
    case QDBusArgument::MapType: {
        QJsonObject out;
        arg.beginMap();
        while (!arg.atEnd()) {
            arg.beginMapEntry();
            const QJsonValue key = toJson(arg.asVariant());
            const QJsonValue value = toJson(arg.asVariant());
            arg.endMapEntry();
            // JSON keys must be strings, so a numeric key is rendered through QString::number: an
            // a{uv} entry with key 3 lands under "3".
            out.insert(key.isString() ? key.toString() : QString::number(key.toDouble()), value);
        }
        arg.endMap();
        return out;
    }
    default:
        return QJsonValue();
    }
}

// Converts a QVariant from a D-Bus reply into JSON, recursing into containers. The D-Bus wrapper
// types are tested first because their ids are registered user types that the QMetaType switch
// below cannot name.
QJsonValue toJson(const QVariant &value)
{
    const int type = value.userType();
    if (type == qMetaTypeId<QDBusArgument>())
        return argumentToJson(value.value<QDBusArgument>());
    if (type == qMetaTypeId<QDBusVariant>())
        return toJson(value.value<QDBusVariant>().variant());
    if (type == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    if (type == qMetaTypeId<QDBusSignature>())
        return value.value<QDBusSignature>().signature();
    switch (type) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // All signed and narrower unsigned integers fit a signed 64-bit value, so they become JSON
        // integers; a byte hint of 1 comes out as 1.
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // Unsigned 64-bit values may exceed the signed range QJsonValue holds, so they are stored
        // as double.
        return double(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString();
    default:
        break;
    }
    // Bytes go out as numbers 0..255; the unsigned char cast turns byte 0xFF into 255 rather than
    // -1.
    if (type == QMetaType::QByteArray) {
        QJsonArray out;
        for (char c : value.toByteArray())
            out.append(int(static_cast<unsigned char>(c)));
        return out;
    }
    if (type == QMetaType::QStringList)
        return QJsonArray::fromStringList(value.toStringList());
    if (type == QMetaType::QVariantList) {
        QJsonArray out;
        for (const QVariant &v : value.toList())
            out.append(toJson(v));
        return out;
    }
    if (type == QMetaType::QVariantMap) {
        QJsonObject out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), toJson(it.value()));
        return out;
    }
    // Whatever is left falls back on Qt's generic variant conversion.
    return QJsonValue::fromVariant(value);
}

} // namespace

SessionBus::SessionBus() = default;

// Stopping here also restores the caller's bus address when a test never calls stop itself.
SessionBus::~SessionBus()
{
    stop();
}

// Flags map to the helper script's options: keyring and notifications are on unless turned off,
// and any stored notification capabilities are passed space-separated in one argument. A false
// return leaves the reason in the server's error.
bool SessionBus::start(bool keyring, bool notifications)
{
    // Clears an earlier failure so error() reports only this attempt.
    _error.clear();
    QStringList args;
    if (!keyring)
        args << QStringLiteral("--no-keyring");
    if (!notifications)
        args << QStringLiteral("--no-notifications");
    if (!_capabilities.isEmpty())
        args << QStringLiteral("--notification-capabilities=") + _capabilities.join(QLatin1Char(' '));
    if (!_server.start(QStringLiteral("session_bus.py"), QStringLiteral("velmo-dbus-"), args, 30000))
        return false;
    // Only the first start records the old address; a second start without stop would otherwise
    // save this bus's own address as the one to restore.
    if (!_addressSet) {
        _hadOldAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
        _oldAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        _addressSet = true;
    }
    // Set after the script is ready, since the address only exists once the server has reported
    // it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address().toUtf8());
    return true;
}

// Restores the environment only when start changed it, either to the saved value or by unsetting
// it if none existed, so calling stop twice is harmless.
void SessionBus::stop()
{
    _server.stop();
    if (_addressSet) {
        if (_hadOldAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", _oldAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        _addressSet = false;
    }
}

// A failure recorded by this class takes precedence; otherwise the server's message is shown.
QString SessionBus::error() const
{
    return _error.isEmpty() ? _server.error() : _error;
}

// Empty until the script has reported readiness, as are the other values read from ready().
QString SessionBus::address() const
{
    return _server.ready().value(QStringLiteral("address")).toString();
}

QString SessionBus::keyringPassword() const
{
    return _server.ready().value(QStringLiteral("keyring_password")).toString();
}

namespace {

// A connection of our own to the private bus, independent of the process-wide session bus.
QDBusMessage callOnBus(const QString &address, const QDBusMessage &message)
{
    // A fresh UUID-based connection name per call, so each call gets its own connection and never
    // picks up one registered earlier under the same name.
    const QString name = QStringLiteral("velmo-harness-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusMessage reply;
    {
        // The connection object lives only inside this block and is released before
        // disconnectFromBus removes the named connection.
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        if (!bus.isConnected())
            reply = message.createErrorReply(QDBusError::Disconnected, bus.lastError().message());
        else
            reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    }
    // Runs on both paths, including a failed connect.
    QDBusConnection::disconnectFromBus(name);
    return reply;
}

} // namespace

// Returns one JSON object per recorded Notify call, with a timestamp and the call's arguments
// under the Notify parameter names. An empty array is returned both when nothing was recorded and
// on failure; _error tells them apart.
QJsonArray SessionBus::notificationCalls() const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kMockInterface, QStringLiteral("GetMethodCalls"));
    call << QStringLiteral("Notify");
    const QDBusMessage reply = callOnBus(address(), call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        _error = QStringLiteral("GetMethodCalls failed: %1").arg(reply.errorMessage());
        return {};
    }
    // Positional names of the Notify arguments, in their order on the wire.
    static const QStringList names{QStringLiteral("app_name"), QStringLiteral("replaces_id"),
                                   QStringLiteral("app_icon"), QStringLiteral("summary"),
                                   QStringLiteral("body"),     QStringLiteral("actions"),
                                   QStringLiteral("hints"),    QStringLiteral("expire_timeout")};
    QJsonArray out;
    // a(tav): (timestamp, arguments)
    for (const QJsonValue &entry : toJson(reply.arguments().first()).toArray()) {
        // Each entry is a two-element array, [timestamp, argument list].
        const QJsonArray pair = entry.toArray();
        const QJsonArray callArgs = pair.at(1).toArray();
        QJsonObject item{{QStringLiteral("timestamp"), pair.at(0)}};
        // Names are applied by position and stop at whichever list is shorter: an 8-argument call
        // yields timestamp plus 8 keys, and a shorter one omits the trailing keys.
        for (int i = 0; i < names.size() && i < callArgs.size(); ++i)
            item.insert(names.at(i), callArgs.at(i));
        out.append(item);
    }
    return out;
}

// Empties the mock's record of calls, so later notificationCalls only see what follows.
bool SessionBus::clearNotificationCalls()
{
    const QDBusMessage reply = callOnBus(
        address(),
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kMockInterface, QStringLiteral("ClearCalls")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _error = reply.errorMessage();
        return false;
    }
    return true;
}

namespace {

// Only builds the message; the caller sends it. The mock is asked to emit a signal on the
// notification interface with the given name, D-Bus signature and arguments, the list being
// marshalled as an array of variants.
QDBusMessage emitSignal(const QString &name, const QString &signature, const QVariantList &args)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifyService, kNotifyPath, kMockInterface, QStringLiteral("EmitSignal"));
    call << kNotifyService << name << signature << QVariant::fromValue(args);
    return call;
}

} // namespace

// The "us" signature matches the id and action key; the signal goes out from the mock's side of
// the bus.
bool SessionBus::emitActionInvoked(quint32 id, const QString &actionKey)
{
    const QDBusMessage reply = callOnBus(
        address(),
        emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {QVariant(id), QVariant(actionKey)}));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _error = reply.errorMessage();
        return false;
    }
    return true;
}

bool SessionBus::emitNotificationClosed(quint32 id, quint32 reason)
{
    const QDBusMessage reply = callOnBus(
        address(),
        emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {QVariant(id), QVariant(reason)}));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _error = reply.errorMessage();
        return false;
    }
    return true;
}

namespace {

// ok is true only on a normal exit with code 0; exitCode stays -1 when the tool never ran to
// completion.
struct ToolResult {
    bool ok = false;
    int exitCode = -1;
    QByteArray out;
    QString error;
};

// Runs secret-tool against the private bus by overriding the bus address in its environment, feeds
// it input on stdin and collects stdout and the outcome.
ToolResult runSecretTool(const QString &address, const QStringList &args, const QByteArray &input)
{
    ToolResult r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("secret-tool"), args);
    if (!p.waitForStarted(5000)) {
        r.error = QStringLiteral("secret-tool did not start: %1").arg(p.errorString());
        return r;
    }
    // The write channel is closed so the tool reads EOF after the input; with empty input it sees
    // EOF at once.
    p.write(input);
    p.closeWriteChannel();
    // A hung tool is killed and briefly reaped; the result then reports the subcommand, which is
    // args[0].
    if (!p.waitForFinished(kCallTimeoutMs)) {
        p.kill();
        p.waitForFinished(3000);
        r.error = QStringLiteral("secret-tool %1 did not finish").arg(args.value(0));
        return r;
    }
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.ok = p.exitStatus() == QProcess::NormalExit && r.exitCode == 0;
    if (!r.ok)
        r.error = QStringLiteral("secret-tool %1 failed: %2")
                      .arg(args.value(0), QString::fromUtf8(p.readAllStandardError()).trimmed());
    return r;
}

} // namespace

// Stores secret under the attribute pairs through "secret-tool store", which reads the secret from
// stdin.
bool SessionBus::storeSecret(const QStringList &attributes, const QByteArray &secret, const QString &label)
{
    const ToolResult r = runSecretTool(
        address(), QStringList{QStringLiteral("store"), QStringLiteral("--label=") + label} + attributes, secret);
    if (!r.ok)
        _error = r.error;
    return r.ok;
}

// found is set to true only on success. Exit code 1 is kept out of _error, so a plain miss does
// not overwrite an earlier error, while a tool that failed to start or timed out (code -1) is
// recorded.
QByteArray SessionBus::lookupSecret(const QStringList &attributes, bool *found) const
{
    const ToolResult r = runSecretTool(address(), QStringList{QStringLiteral("lookup")} + attributes, {});
    if (found)
        *found = r.ok;
    if (!r.ok && r.exitCode != 1)
        _error = r.error;
    return r.ok ? r.out : QByteArray();
}

// Locks the keyring collection whose object path the script reported; a bus started without a
// keyring reports none.
bool SessionBus::lockKeyring()
{
    const QString collection = _server.ready().value(QStringLiteral("collection")).toString();
    if (collection.isEmpty()) {
        _error = QStringLiteral("no keyring on this bus");
        return false;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    // Lock takes an array of object paths, so the single collection is wrapped in a list.
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
    const QDBusMessage reply = callOnBus(address(), call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        _error = QStringLiteral("Lock failed: %1").arg(reply.errorMessage());
        return false;
    }
    return true;
}

} // namespace velmo::test

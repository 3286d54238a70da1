#pragma once

// Whether the desktop asks applications for a light or a dark look, followed live. On Linux the
// answer comes from the desktop portal's appearance setting over the session bus; without a portal
// (or without a bus) the scheme stays unknown and nothing is changed.

#include <QObject>
#include <QString>

class QDBusVariant;

namespace velmo::platform {

class SystemColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Scheme { Unknown, Light, Dark };
    Q_ENUM(Scheme)

    explicit SystemColorScheme(QObject *parent = nullptr);

    // Starts following the setting: subscribes to its changes, then reads it once. The answer
    // arrives as schemeChanged(); nothing waits for it. Calling it again does nothing.
    void start();
    Scheme scheme() const { return _scheme; }

Q_SIGNALS:
    // A known scheme was read or changed (never emitted for Unknown).
    void schemeChanged(velmo::platform::SystemColorScheme::Scheme scheme);

private Q_SLOTS:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(bool legacy);
    void apply(const QVariant &value);

    bool _started = false;
    Scheme _scheme = Scheme::Unknown;
};

} // namespace velmo::platform

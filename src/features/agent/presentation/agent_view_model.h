#pragma once

// The agent page: the endpoint switch, the changes switch, the address, the key (masked until shown)
// and the two client set-ups. Everything but the show-key flag is AgentAccess's state; the flag is
// the page's and starts off. While masked, no text the page shows holds the key: the copy buttons
// ask for what they copy by name and get the real text.

#include "ui/screen_model.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace velmo {

class AgentAccess;

// The fixed endpoint the set-ups name.
inline const QString kAgentEndpoint = QStringLiteral("http://127.0.0.1:47811/mcp");
inline constexpr int kMaskedKeyLength = 24;

// "claude mcp add --transport http velmo <address> --header "Authorization: Bearer <key>"".
QString claudeCodeCommand(const QString &key);
// {"mcpServers": {"velmo": {"command": "npx", "args": [...]}}}, indented by two spaces.
QString mcpJsonConfig(const QString &key);
// 24 "•", whatever the key's length.
QString maskedKey();

class AgentViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool enabled READ enabled NOTIFY stateChanged)
    Q_PROPERTY(bool allowChanges READ allowChanges NOTIFY stateChanged)
    Q_PROPERTY(bool running READ running NOTIFY stateChanged)
    // The line under "Разрешить доступ": the error, else whether it runs.
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY stateChanged)
    Q_PROPERTY(QString changesText READ changesText NOTIFY stateChanged)
    // On, with a key: the connection section shows.
    Q_PROPERTY(bool showConnection READ showConnection NOTIFY stateChanged)
    Q_PROPERTY(QString address READ address CONSTANT)
    Q_PROPERTY(bool keyShown READ keyShown NOTIFY keyShownChanged)
    // The key, or 24 "•" while masked; the set-ups likewise.
    Q_PROPERTY(QString keyText READ keyText NOTIFY textsChanged)
    Q_PROPERTY(QString commandText READ commandText NOTIFY textsChanged)
    Q_PROPERTY(QString configText READ configText NOTIFY textsChanged)
    // An operation runs.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit AgentViewModel(QObject *parent = nullptr);

    bool enabled() const;
    bool allowChanges() const;
    bool running() const;
    QString statusText() const;
    bool statusIsError() const;
    QString changesText() const;
    bool showConnection() const;
    QString address() const { return kAgentEndpoint; }
    bool keyShown() const { return _keyShown; }
    QString keyText() const;
    QString commandText() const;
    QString configText() const;
    bool busy() const { return _running > 0; }

    Q_INVOKABLE void setEnabled(bool enabled);
    Q_INVOKABLE void setAllowChanges(bool allowChanges);
    Q_INVOKABLE void toggleKeyShown();
    Q_INVOKABLE void regenerateToken();
    // "address", "key", "command" or "config": the real text on the clipboard, then "Скопировано".
    Q_INVOKABLE void copy(const QString &what);

    // What copy() puts on the clipboard ("" for an unknown name or no key).
    QString copyText(const QString &what) const;

Q_SIGNALS:
    void stateChanged();
    void keyShownChanged();
    void textsChanged();
    void busyChanged();

private:
    QString _key() const;
    void _run(std::function<QCoro::Task<>(AgentAccess &)> step);
    QCoro::Task<> _runStep(std::function<QCoro::Task<>(AgentAccess &)> step);

    bool _keyShown = false;
    int _running = 0;
};

} // namespace velmo

#pragma once

// The desktop pairing screen: asks the relay for a pairing, shows its link as a QR code and polls
// its status every 2 s on the app clock; once the phone approved, fetches the relay-held mailboxes
// and opens the inbox.
//
// A code the phone has used (approved, but no mailbox came, or fetching them failed) is never shown
// again: the square shows the expired face ("Код устарел", "Новый код") beside the error card, and
// nothing renews the code or polls by itself. When the phone's mailboxes are all here already, the
// screen says so and offers the inbox. A start that failed (no relay) shows its error with
// "Повторить"; nothing polls without a pairing.

#include "quillbase/relay/relay_contract.h"
#include "ui/screen_model.h"

#include <QCoroTask>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace velmo {

class Timer;

class WebPairingViewModel : public ScreenModel {
    Q_OBJECT
    QML_ELEMENT
    // "asking" (no pairing yet), "failed" (asking for one failed), "showing" (the code, polling),
    // "expired", "finishing" (fetching the mailboxes), "spent" (the approved code brought no
    // mailbox, or fetching them failed) or "present" (the phone's mailboxes are all here already).
    Q_PROPERTY(QString state READ state NOTIFY changed)
    // The pairing link, fully encoded: what the QR code holds ("" without a pairing).
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)

public:
    static constexpr qint64 kPollMs = 2000;

    explicit WebPairingViewModel(QObject *parent = nullptr);
    ~WebPairingViewModel() override;

    QString state() const;
    QString link() const;
    QString error() const { return _error.value_or(QString()); }
    bool checking() const { return _checking; }

    // "Новый код" and "Повторить": a new pairing and a new code.
    Q_INVOKABLE void renew();
    // "Открыть почту", once the phone's mailboxes are all here.
    Q_INVOKABLE void openInbox();

    static QString alreadyHereText();

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> _start();
    void arm(quint64 generation);
    QCoro::Task<> _check(quint64 generation, RelayPairing pairing);
    QCoro::Task<> _finish(quint64 generation);
    void stopPolling();

    std::optional<RelayPairing> _pairing;
    std::unique_ptr<Timer> _timer;
    bool _expired = false;
    bool _finishing = false;
    bool _spent = false;
    bool _present = false;
    std::optional<QString> _error;
    bool _checking = false;
    // Grows with every start: answers for an older pairing are dropped.
    quint64 _generation = 0;
};

} // namespace velmo

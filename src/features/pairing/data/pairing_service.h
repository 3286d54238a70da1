#pragma once

// The screens' entry to browser pairing: open a pairing and poll it (the desktop pairing screen),
// list and sign out the browsers paired with this installation. Every call goes through the
// registrar's secret, so a fresh installation registers first. Nothing is caught here: relay
// failures reach the screen.

#include "quillbase/relay/relay_contract.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

namespace velmo {

class ServiceContainer;

class PairingService {
public:
    // Reads ServiceEndpoints, RelayRegistrar and RelayClient from the container at each use.
    explicit PairingService(ServiceContainer &container);

    // The makers' web site (serves "/pair"): the relay's origin.
    QUrl site() const;

    QCoro::Task<RelayPairing> start();
    QCoro::Task<RelayPairingStatus> status(QString pairingId);
    QCoro::Task<QList<RelayBrowser>> browsers();
    QCoro::Task<> signOut(QString browserId);

private:
    ServiceContainer &_container;
};

void providePairingService(ServiceContainer &container);

} // namespace velmo

#pragma once

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QVariant>

namespace velmo {

// The app's one doorway to usage analytics. No analytics client is started on this build, so every
// event is dropped here; callers report them all the same.
class Analytics {
public:
    using Parameters = QMap<QString, QVariant>; // text or integer values

    // Leaves the client unstarted.
    static QCoro::Task<> start();
    // Never fails.
    static void event(const QString &name, const Parameters &parameters = {});

    static bool started();
    // Counts events that reached the client; tests read it to see that nothing did.
    static int reportedCount();
};

} // namespace velmo

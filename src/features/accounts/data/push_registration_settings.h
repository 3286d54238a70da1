#pragma once

// What the relay registration carries from the notification settings: the push-content key and
// whether notifications hide the preview. The notifications feature provides it, so that the
// registrar (a lower place) never includes that feature.

#include <QByteArray>
#include <QCoroTask>

#include <optional>

namespace velmo {

class PushRegistrationSettings {
public:
    virtual ~PushRegistrationSettings() = default;
    // The key bytes, or none when it cannot be had (the failure is logged).
    virtual QCoro::Task<std::optional<QByteArray>> contentKey() = 0;
    virtual bool previewHidden() const = 0;
};

} // namespace velmo

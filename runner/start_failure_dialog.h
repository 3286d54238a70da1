#pragma once

#include <QString>

namespace velmo {

// A small window of the runner for a start that failed: `reason` (plain text) and one button,
// "Закрыть". Returns once the user closed it (the button, Enter, Esc or the window's close).
void showStartFailure(const QString &reason);

} // namespace velmo

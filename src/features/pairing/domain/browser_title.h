#pragma once

#include "remote/relay_contract.h"

namespace velmo {

// The browser name, or "Браузер" when unknown, then " · " and the system when it is known.
QString browserTitle(const RelayBrowser &browser);

} // namespace velmo

#pragma once

#include "quillbase/relay/relay_contract.h"

namespace velmo {

// The browser name, or "Браузер" when unknown, then " · " and the system when it is known.
QString browserTitle(const RelayBrowser &browser);

} // namespace velmo

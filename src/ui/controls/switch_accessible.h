#pragma once

// What a screen reader hears of AppSwitch and SwitchRow. Qt Quick 6.4 reports every item enabled,
// so a greyed switch would read as one that can be changed: these two are described here, as
// check boxes that are disabled while their item is.

namespace velmo {

// Once per process, after Qt Quick's own description is installed (a later one is asked first).
void installSwitchAccessibility();

} // namespace velmo

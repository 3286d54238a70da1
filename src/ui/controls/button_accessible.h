#pragma once

// What a screen reader hears of the text buttons (FilledButton, TonalButton, TextButton). Qt Quick
// 6.4 reports every item enabled, so a greyed or spinning button would read as one that acts: these
// are described here, as push buttons that are disabled while their item is or while they are busy.

namespace velmo {

// Once per process, after Qt Quick's own description is installed (a later one is asked first).
void installButtonAccessibility();

} // namespace velmo

#pragma once

// What a screen reader hears of AppTextField's hidden password. Qt Quick 6.4 drops the name of any
// field it marks as a password edit, and reads the password itself as the field's value and text:
// the password's editor is described here instead, named by its field, its text read as the dots
// the user sees.

namespace velmo {

// Once per process, after Qt Quick's own description is installed (a later one is asked first).
void installPasswordAccessibility();

} // namespace velmo

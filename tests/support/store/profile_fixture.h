#pragma once

// A whole profile for the screen benchmarks: mail.db filled by generateMail() and the generated
// accounts stored in the preferences, pointing at a port nobody listens on (nothing measured may
// depend on a server).

#include "mail_fixture.h"

#include <QString>

namespace velmo::test {

// Fills supportDir; returns the seconds the mail took to store.
double fillProfile(const QString &supportDir, const GeneratorOptions &options);

// As fillProfile, or, with a keptDir, copies the profile of as many messages kept there (filled
// there first when missing: a fill of 500,000 takes many minutes; its dates are those of the day
// of the fill). Prints which it did; exits the program when the copy fails.
void fillOrCopyProfile(const QString &supportDir, const GeneratorOptions &options, const QString &keptDir);

} // namespace velmo::test

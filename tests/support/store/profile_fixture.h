#pragma once

// A whole profile for the screen benchmarks: mail.db filled by generateMail() and the generated
// accounts stored in the preferences, pointing at a port nobody listens on (nothing measured may
// depend on a server).

#include "mail_fixture.h"

#include <QString>

namespace velmo::test {

// Fills supportDir; returns the seconds the mail took to store.
double fillProfile(const QString &supportDir, const GeneratorOptions &options);

} // namespace velmo::test

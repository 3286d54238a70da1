#pragma once

// The regular expressions of the text scanners (mail text, classifier, verification codes), by
// owner, in one place for the test that checks every one of them compiles. The scanners themselves
// keep their patterns file-local; nothing else reads this.

#include <QList>
#include <QString>

#include <vector>

class QRegularExpression;

namespace velmo {

struct PatternSet {
    QString owner; // "mail text", "classifier", "verification code"
    QList<const QRegularExpression *> patterns;
};

// Every owner's patterns, each built (they are built at first use otherwise).
std::vector<PatternSet> registeredPatterns();
// One owner's patterns in its own order; empty for an unknown owner.
QList<const QRegularExpression *> registeredPatterns(const QString &owner);

// Each owner's list, defined beside its patterns.
namespace patternsources {
QList<const QRegularExpression *> htmlText();
QList<const QRegularExpression *> mailPreview();
QList<const QRegularExpression *> transferDecoding();
QList<const QRegularExpression *> classifier();
QList<const QRegularExpression *> verificationCode();
} // namespace patternsources

} // namespace velmo

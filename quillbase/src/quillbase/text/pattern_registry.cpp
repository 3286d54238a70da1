/*
 * Groups the compiled patterns of each text module under an owner name and looks one group up by
 * that name.
 */
#include "quillbase/text/pattern_registry.h"

namespace velmo {

std::vector<PatternSet> registeredPatterns()
{
    return {
        {QStringLiteral("mail text"),
         patternsources::htmlText() + patternsources::mailPreview() + patternsources::transferDecoding()},
        {QStringLiteral("classifier"), patternsources::classifier()},
        {QStringLiteral("verification code"), patternsources::verificationCode()},
    };
}

// Builds the whole list on every call; an unknown owner gets an empty list, and with duplicate
// owners the first set wins.
QList<const QRegularExpression *> registeredPatterns(const QString &owner)
{
    for (PatternSet &set : registeredPatterns()) {
        if (set.owner == owner)
            return set.patterns;
    }
    return {};
}

} // namespace velmo

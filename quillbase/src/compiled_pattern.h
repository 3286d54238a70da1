#pragma once

// The text scanners' patterns: each built once, at first use, and optimized at once rather than
// on its first match.

#include <QRegularExpression>

namespace velmo::patterns {

inline constexpr auto ci = QRegularExpression::CaseInsensitiveOption;

inline QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}

} // namespace velmo::patterns

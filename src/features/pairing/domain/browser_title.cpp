/*
 * Builds a row title from the browser name and optional system, e.g. "Firefox · Linux".
 */
#include "features/pairing/domain/browser_title.h"

namespace velmo {

QString browserTitle(const RelayBrowser &browser)
{
    QString title = browser.browser.value_or(QStringLiteral("Браузер"));
    if (browser.os)
        title += QStringLiteral(" · ") + *browser.os;
    return title;
}

} // namespace velmo

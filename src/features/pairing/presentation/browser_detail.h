#pragma once

// The texts of a paired browser's row: the day of a date ("сегодня", "вчера", "5 марта",
// "31 декабря 2025") and the detail line "Вход … · в сети …".

#include "quillbase/relay/relay_contract.h"

#include <QString>
#include <QTimeZone>

namespace velmo {

// Calendar days between the two local dates, so a day across a clock change still reads "вчера".
QString browserDay(qint64 dateMs, qint64 nowMs, const QTimeZone &zone);
QString browserDay(qint64 dateMs);

// "вход <day>" and "в сети <day>" for the dates that are known, joined with " · ", first letter
// upper case; empty without dates.
QString browserDetail(const RelayBrowser &browser, qint64 nowMs, const QTimeZone &zone);

// "Android" and "iOS" are phones.
bool browserIsPhone(const RelayBrowser &browser);

} // namespace velmo

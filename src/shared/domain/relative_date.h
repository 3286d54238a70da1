#pragma once

#include <QString>
#include <QTimeZone>

namespace velmo {

// Dates of message lists, day groups and message headers, in Russian, in local time. Each takes
// milliseconds since the epoch; the overloads with a zone and "now" are the ones tests drive.
//
// Distances count calendar days between the two local dates, so a day after a clock change is
// still yesterday.

// "14:05", "вчера", "пн", "3 мая", "03.05.25"
QString shortMailDate(qint64 dateMs);
QString shortMailDate(qint64 dateMs, qint64 nowMs, const QTimeZone &zone);

// "Сегодня", "Вчера", "Понедельник", "3 мая", "3 мая 2025"
QString dayHeader(qint64 dateMs);
QString dayHeader(qint64 dateMs, qint64 nowMs, const QTimeZone &zone);

// "3 мая 2025, 14:05"
QString fullMailDate(qint64 dateMs);
QString fullMailDate(qint64 dateMs, const QTimeZone &zone);

} // namespace velmo

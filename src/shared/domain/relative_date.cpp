/*
 * Formats mail timestamps in Russian, measured against a given "now" in a given zone. place
 * converts both moments to local dates in the zone and counts the calendar days between them. Each
 * formatter picks its form from that count and from whether the year matches. The short overloads
 * supply the current time and the system zone.
 */
#include "shared/domain/relative_date.h"

#include <QDateTime>
#include <QLocale>

namespace velmo {

namespace {

// Built once on first use and shared by every call afterwards.
const QLocale &russian()
{
    static const QLocale locale(QLocale::Russian, QLocale::Russia);
    return locale;
}

qint64 nowMillis()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime local(qint64 ms, const QTimeZone &zone)
{
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

struct Placed {
    QDateTime date;
    qint64 days; // calendar days from the date's day to today; negative for future days
    bool sameYear;
};

Placed place(qint64 dateMs, qint64 nowMs, const QTimeZone &zone)
{
    const QDateTime date = local(dateMs, zone);
    const QDate today = local(nowMs, zone).date();
    // daysTo compares dates, not elapsed time: 23:59 yesterday and 00:01 today are one day apart
    // although only two minutes passed.
    return {date, date.date().daysTo(today), date.date().year() == today.year()};
}

// Upper-cases only the first character, so the weekday name starts with a capital in a header.
QString capitalised(QString text)
{
    if (!text.isEmpty())
        text.replace(0, 1, text.at(0).toUpper());
    return text;
}

} // namespace

QString shortMailDate(qint64 dateMs, qint64 nowMs, const QTimeZone &zone)
{
    const Placed p = place(dateMs, nowMs, zone);
    // Any count below 1 shows the time, including negative counts for dates in the future.
    if (p.days < 1)
        return russian().toString(p.date, QStringLiteral("HH:mm"));
    if (p.days == 1)
        return QStringLiteral("вчера");
    // Days 2 to 6 show the abbreviated weekday. Older dates show the day and month, and the year
    // too when it differs.
    if (p.days < 7)
        return russian().toString(p.date, QStringLiteral("ddd"));
    if (p.sameYear)
        return russian().toString(p.date, QStringLiteral("d MMM"));
    return russian().toString(p.date, QStringLiteral("dd.MM.yy"));
}

QString dayHeader(qint64 dateMs, qint64 nowMs, const QTimeZone &zone)
{
    const Placed p = place(dateMs, nowMs, zone);
    if (p.days < 1)
        return QStringLiteral("Сегодня");
    if (p.days == 1)
        return QStringLiteral("Вчера");
    if (p.days < 7)
        return capitalised(russian().toString(p.date, QStringLiteral("dddd")));
    if (p.sameYear)
        return russian().toString(p.date, QStringLiteral("d MMMM"));
    return russian().toString(p.date, QStringLiteral("d MMMM yyyy"));
}

QString fullMailDate(qint64 dateMs, const QTimeZone &zone)
{
    return russian().toString(local(dateMs, zone), QStringLiteral("d MMMM yyyy, HH:mm"));
}

QString shortMailDate(qint64 dateMs)
{
    return shortMailDate(dateMs, nowMillis(), QTimeZone::systemTimeZone());
}

QString dayHeader(qint64 dateMs)
{
    return dayHeader(dateMs, nowMillis(), QTimeZone::systemTimeZone());
}

QString fullMailDate(qint64 dateMs)
{
    return fullMailDate(dateMs, QTimeZone::systemTimeZone());
}

} // namespace velmo

/*
 * Turns paired-browser timestamps into Russian day words and joins them into a row's detail line.
 * browserDetail calls browserDay once per known date with one shared "now" and zone, and the
 * one-argument browserDay uses the current time and system zone.
 */
#include "features/pairing/presentation/browser_detail.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace velmo {

QString browserDay(qint64 dateMs, qint64 nowMs, const QTimeZone &zone)
{
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QDate date = QDateTime::fromMSecsSinceEpoch(dateMs, zone).date();
    const QDate today = QDateTime::fromMSecsSinceEpoch(nowMs, zone).date();
    // Dates later than today give a negative count and also read "сегодня". A pairing at 23:50
    // seen at 00:10 the next day gives 1, so "вчера".
    const qint64 days = date.daysTo(today);
    if (days < 1)
        return QStringLiteral("сегодня");
    if (days == 1)
        return QStringLiteral("вчера");
    // "MMMM" with a day is the genitive month name ("31 декабря").
    return russian.toString(date,
                            date.year() == today.year() ? QStringLiteral("d MMMM") : QStringLiteral("d MMMM yyyy"));
}

QString browserDay(qint64 dateMs)
{
    return browserDay(dateMs, QDateTime::currentMSecsSinceEpoch(), QTimeZone::systemTimeZone());
}

QString browserDetail(const RelayBrowser &browser, qint64 nowMs, const QTimeZone &zone)
{
    QStringList parts;
    if (browser.pairedAt)
        parts << QStringLiteral("вход ") + browserDay(*browser.pairedAt, nowMs, zone);
    if (browser.lastSeenAt)
        parts << QStringLiteral("в сети ") + browserDay(*browser.lastSeenAt, nowMs, zone);
    QString line = parts.join(QStringLiteral(" · "));
    // Only the first character is raised: "вход сегодня · в сети вчера" becomes "Вход сегодня · в
    // сети вчера".
    if (!line.isEmpty())
        line[0] = line.at(0).toUpper();
    return line;
}

bool browserIsPhone(const RelayBrowser &browser)
{
    // An absent os compares unequal to both, so it is not a phone.
    return browser.os == QStringLiteral("Android") || browser.os == QStringLiteral("iOS");
}

} // namespace velmo

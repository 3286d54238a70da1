/*
 * Turns the line-based screenshot table into rows, gathering an error with file name and line
 * number for each bad line instead of stopping at the first. parse skips blank and "#" lines,
 * splits the rest into three "|"-separated cells (name, location, ";"-separated steps) and checks
 * each row; read loads a file and hands its text to parse; select later picks rows by name.
 */
#include "screen_table.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

namespace velmo::screens {

bool ScreenRow::freshProfile() const
{
    // Matches a whole step exactly, so a step only containing those words does not count.
    return steps.contains(QStringLiteral("fresh profile"));
}

ScreenTable ScreenTable::parse(const QString &text, const QString &fileName)
{
    static const QRegularExpression namePattern(QStringLiteral("^[A-Za-z0-9-]+$"));
    ScreenTable table;
    QSet<QString> seen;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto fail = [&](const QString &why) {
            // i + 1 is the 1-based line in the file, counting blank and comment lines, so the
            // message points at the real line.
            table.errors.append(QStringLiteral("%1:%2: %3").arg(fileName).arg(i + 1).arg(why));
        };
        // A "|" anywhere in the step text also splits, so such a row has more than three cells and
        // is rejected.
        const QStringList cells = line.split(QLatin1Char('|'));
        if (cells.size() != 3) {
            fail(QStringLiteral("a row is \"name | location | set-up\" (%1 cells)").arg(cells.size()));
            continue;
        }
        ScreenRow row;
        row.name = cells[0].trimmed();
        row.location = cells[1].trimmed();
        row.line = i + 1;
        // Empty steps, from "a;;b" or a trailing ";", are dropped.
        for (const QString &step : cells[2].split(QLatin1Char(';'))) {
            if (!step.trimmed().isEmpty())
                row.steps.append(step.trimmed());
        }
        if (!namePattern.match(row.name).hasMatch()) {
            fail(QStringLiteral("the name \"%1\" may hold letters, digits and \"-\" only").arg(row.name));
            continue;
        }
        if (!row.location.startsWith(QLatin1Char('/'))) {
            fail(QStringLiteral("the location \"%1\" does not start with \"/\"").arg(row.location));
            continue;
        }
        // The first row with a name is kept; each later one is reported and left out.
        if (seen.contains(row.name)) {
            fail(QStringLiteral("the name \"%1\" is used twice").arg(row.name));
            continue;
        }
        seen.insert(row.name);
        table.rows.append(row);
    }
    return table;
}

ScreenTable ScreenTable::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ScreenTable table;
        table.errors.append(QStringLiteral("%1: %2").arg(path, file.errorString()));
        return table;
    }
    return parse(QString::fromUtf8(file.readAll()), QFileInfo(path).fileName());
}

QList<ScreenRow> ScreenTable::select(const QStringList &names, QStringList *unknown) const
{
    // Each requested name is searched in all rows, so a name asked for twice yields its row twice;
    // unknown may be null when the caller does not need the misses.
    if (names.isEmpty())
        return rows;
    QList<ScreenRow> out;
    for (const QString &name : names) {
        bool found = false;
        for (const ScreenRow &row : rows) {
            if (row.name == name) {
                out.append(row);
                found = true;
            }
        }
        if (!found && unknown)
            unknown->append(name);
    }
    return out;
}

} // namespace velmo::screens

#pragma once

// The screenshot table (tests/screens/screens.txt): one row a screen state.

#include <QList>
#include <QString>
#include <QStringList>

namespace velmo::screens {

struct ScreenRow {
    QString name; // the file name's start: <name>-<w>x<h>-<theme>.png
    QString location; // a router location; <alice> and <bob> stand for the mailboxes' ids
    QStringList steps;
    int line = 0;

    // Shot before any mailbox is added (the welcome pages).
    bool freshProfile() const;
};

struct ScreenTable {
    QList<ScreenRow> rows;
    QStringList errors; // "screens.txt:12: …"

    static ScreenTable parse(const QString &text, const QString &fileName);
    static ScreenTable read(const QString &path);
    // The rows named (all when `names` is empty); unknown names go to `unknown`.
    QList<ScreenRow> select(const QStringList &names, QStringList *unknown) const;
};

} // namespace velmo::screens

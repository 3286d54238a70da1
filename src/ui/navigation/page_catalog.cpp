#include "ui/navigation/page_catalog.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>

namespace velmo {

namespace {

// The module's QML files by base name, read once from the resources (they never change while the
// app runs).
const QHash<QString, QUrl> &files()
{
    static const QHash<QString, QUrl> byName = [] {
        QHash<QString, QUrl> found;
        QDirIterator it(QStringLiteral(":/Velmo"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = QFileInfo(path).completeBaseName();
            if (!found.contains(name))
                found.insert(name, QUrl(QStringLiteral("qrc") + path));
        }
        return found;
    }();
    return byName;
}

} // namespace

bool PageCatalog::has(const QString &pageType)
{
    return files().contains(pageType);
}

QUrl PageCatalog::urlFor(const QString &pageType)
{
    const auto &all = files();
    return all.value(pageType, all.value(kPlaceholder));
}

} // namespace velmo

#pragma once

// Which QML file draws a page type. A screen joins the app by its file alone: the first
// "<PageType>.qml" anywhere in the Velmo module (src/ui/, src/app/, src/features/*/presentation/) is the
// page; until one exists the route shows PlaceholderPage.

#include <QString>
#include <QUrl>

namespace velmo {

class PageCatalog {
public:
    static inline const QString kPlaceholder = QStringLiteral("PlaceholderPage");

    // The file of the type, or of PlaceholderPage when the module has none.
    static QUrl urlFor(const QString &pageType);
    // Whether the module has a file of its own for the type.
    static bool has(const QString &pageType);
};

} // namespace velmo

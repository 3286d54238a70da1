// Writes the theme's shadow images (src/ui/theme/shadow_images.h) as PNG files into a folder:
//   shadow_maker <folder>
// Run by the build; the app embeds the files at :/Velmo/shadows/.

#include "ui/theme/shadow_images.h"

#include <QDir>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: shadow_maker <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "shadow_maker: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const velmo::ShadowSpec &spec : velmo::ShadowImages::specs()) {
        const QString path = QDir(folder).filePath(spec.kind + QStringLiteral(".png"));
        if (!velmo::ShadowImages::render(spec).save(path)) {
            std::fprintf(stderr, "shadow_maker: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}

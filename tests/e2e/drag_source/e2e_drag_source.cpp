// A small window that hands the files named on its command line to a drag, as a file manager
// does: pressed with the mouse, it drags their file URLs wherever the pointer goes and drops them
// where it is let go.
//   e2e_drag_source X Y FILE...   (the window's place on the screen)

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

namespace {

class DragSource : public QRasterWindow {
public:
    explicit DragSource(QList<QUrl> urls) : _urls(std::move(urls))
    {
        setTitle(QStringLiteral("Файлы для перетаскивания"));
        resize(120, 120);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(QPoint(), size()), QColor(0x30, 0x60, 0xa0));
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto *data = new QMimeData;
        data->setUrls(_urls);
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction);
    }

private:
    QList<QUrl> _urls;
};

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    QList<QUrl> urls;
    for (const QString &path : args.mid(3))
        urls.append(QUrl::fromLocalFile(path));
    DragSource window(urls);
    window.setPosition(args.at(1).toInt(), args.at(2).toInt());
    window.show();
    return app.exec();
}

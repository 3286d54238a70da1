#pragma once

// The app's QR code: `text` encoded with libqrencode (version chosen by the data length, level L,
// 8-bit, case-sensitive), square modules in the fixed ink 0xFF1E2333 (the same in both themes) on a
// transparent background, filling the item. No antialiasing: the module size is a whole number of
// device pixels, so every edge falls on one. Text that cannot be encoded leaves the item empty.

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>
#include <QVector>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // Modules per side (0: nothing encoded).
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)
    // The symbol version (1 … 40; 0: nothing encoded).
    Q_PROPERTY(int version READ version NOTIFY textChanged)

public:
    static constexpr QRgb kInk = 0xFF1E2333;

    explicit QrCodeItem(QQuickItem *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    int modules() const { return _width; }
    int version() const { return _version; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();

private:
    QString _text;
    int _width = 0;
    int _version = 0;
    QVector<bool> _dark; // row by row
};

} // namespace velmo

#pragma once

// Russian for the few texts of Qt's own that its translations leave in English: the labels of Qt
// Quick Dialogs' own file and message dialogs (the file dialog shows where the desktop has no
// portal's file chooser). Installed after Qt's translations; anything else it leaves to them.

#include <QTranslator>

namespace velmo {

class QtTextsTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace velmo

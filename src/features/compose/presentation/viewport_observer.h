#pragma once

// Lets a text editor see the page's scroller as its viewport. Qt's text editor builds scene nodes
// only for the lines in view once its text is long (past 10,000 characters), but "in view" means
// within its nearest scroller: the message field's own, which grows with the text and so holds all
// of it, so every line of a long quote was built and drawn again on each key. Marking that scroller
// as observing cuts its rectangle to the scrollers around it, the page's included.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class ViewportObserver : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The editor; its nearest scroller (or clipping ancestor) is the one marked.
    Q_PROPERTY(QQuickItem *editor READ editor WRITE setEditor NOTIFY editorChanged)

public:
    explicit ViewportObserver(QObject *parent = nullptr) : QObject(parent) {}
    ~ViewportObserver() override;

    QQuickItem *editor() const { return _editor; }
    void setEditor(QQuickItem *editor);
    // The item marked now, if any.
    QQuickItem *observing() const { return _observing; }

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void editorChanged();

private:
    void _apply();

    QPointer<QQuickItem> _editor;
    QPointer<QQuickItem> _observing;
    bool _complete = false;
};

} // namespace velmo

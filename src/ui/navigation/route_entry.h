#pragma once

// One page on one of the router's stacks, and the stacks themselves as list models that the page
// stacks of the window draw (rows are inserted and removed, never reset, so pages below the top
// keep their state).

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace velmo {

class RouteEntry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("entries are made by the router")
    Q_PROPERTY(int key READ key CONSTANT)
    Q_PROPERTY(QString location READ location CONSTANT)
    // The route's whole pattern ("/settings/account/:id"); "" for the shell and the error page.
    Q_PROPERTY(QString route READ route CONSTANT)
    Q_PROPERTY(QString pageType READ pageType CONSTANT)
    Q_PROPERTY(QUrl pageUrl READ pageUrl CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    // The page's properties, by name (also given to the page itself).
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
    // "name: value" lines of the parameters, for pages that show them.
    Q_PROPERTY(QStringList parameterLines READ parameterLines CONSTANT)
    Q_PROPERTY(bool widthLimited READ widthLimited CONSTANT)
    Q_PROPERTY(bool fullscreenDialog READ fullscreenDialog CONSTANT)
    Q_PROPERTY(bool isShell READ isShell CONSTANT)
    Q_PROPERTY(int branch READ branch CONSTANT)
    // False while the page refuses to be popped by the back action (unsaved text); the router then
    // emits popRefused() instead, and the page decides.
    Q_PROPERTY(bool canPop READ canPop WRITE setCanPop NOTIFY canPopChanged)
    // False while the window's close must ask the page first (unsaved text); a page that only
    // refuses the back action (a selection to clear) never holds the window open.
    Q_PROPERTY(bool canQuit READ canQuit WRITE setCanQuit NOTIFY canQuitChanged)

public:
    struct Spec {
        QString location;
        QString route;
        QString pageType;
        QUrl pageUrl;
        QString title;
        QVariantMap properties;
        bool widthLimited = true;
        bool fullscreenDialog = false;
        bool isShell = false;
        int branch = -1;
    };

    explicit RouteEntry(Spec spec, QObject *parent = nullptr);

    int key() const { return _key; }
    const QString &location() const { return _spec.location; }
    const QString &route() const { return _spec.route; }
    const QString &pageType() const { return _spec.pageType; }
    const QUrl &pageUrl() const { return _spec.pageUrl; }
    const QString &title() const { return _spec.title; }
    const QVariantMap &properties() const { return _spec.properties; }
    QStringList parameterLines() const;
    bool widthLimited() const { return _spec.widthLimited; }
    bool fullscreenDialog() const { return _spec.fullscreenDialog; }
    bool isShell() const { return _spec.isShell; }
    int branch() const { return _spec.branch; }
    bool canPop() const { return _canPop; }
    void setCanPop(bool canPop);
    bool canQuit() const { return _canQuit; }
    void setCanQuit(bool canQuit);

Q_SIGNALS:
    void canPopChanged();
    void canQuitChanged();
    // A back action met a page that refuses to be popped, or the window's close one that refuses
    // to quit.
    void popRefused();

private:
    static int _nextKey;
    const int _key;
    const Spec _spec;
    bool _canPop = true;
    bool _canQuit = true;
};

class RouteStack : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("stacks belong to the router")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(velmo::RouteEntry *top READ top NOTIFY countChanged)

public:
    enum Role { EntryRole = Qt::UserRole + 1, KeyRole, LocationRole };

    explicit RouteStack(QObject *parent = nullptr);
    ~RouteStack() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_entries.size()); }
    bool isEmpty() const { return _entries.isEmpty(); }
    RouteEntry *top() const { return _entries.isEmpty() ? nullptr : _entries.last(); }
    RouteEntry *at(int i) const { return _entries.at(i); }
    const QList<RouteEntry *> &entries() const { return _entries; }
    Q_INVOKABLE velmo::RouteEntry *entryAt(int i) const { return i >= 0 && i < count() ? _entries.at(i) : nullptr; }
    QStringList locations() const;

    // The stack takes ownership.
    void push(RouteEntry *entry);
    void popTop();
    // Keeps the first `count` entries.
    void truncate(int count);
    // Keeps the entries that already stand for the same locations in the same order, replaces the
    // rest with `specs`.
    void replaceWith(const QList<RouteEntry::Spec> &specs);

Q_SIGNALS:
    void countChanged();

private:
    QList<RouteEntry *> _entries;
};

} // namespace velmo

#pragma once

// The app's router: where the user is, as stacks of pages.
//
// - The root stack holds the pages that cover the window. While a shell route is shown its bottom
//   entry is the home shell, which draws the three branch stacks ("/inbox", "/folders",
//   "/settings"), one at a time; pages above the shell cover it.
// - go(location) replaces: a branch location shows the shell with that branch's stack built from
//   the location's parent chain; any other location replaces the whole root stack with its chain
//   and drops the shell (and with it the branch stacks and the mail runtime).
// - push(location, extra) adds one page: a branch location while the shell is on top stacks on its
//   own branch and shows that branch; anything else (and a branch location while something covers
//   the shell) goes on top of the root stack.
// - pop() takes the top page away; maybePop() first asks it (a page with canPop false gets
//   popRefused() instead and decides for itself).
// - Redirects run before every navigation and again, a turn of the event loop after the account
//   list changed between empty and not empty (so that everything else watching the list has seen
//   it first): without accounts everything but "/welcome", "/welcome/phone" and "/add" leads to
//   "/welcome"; with accounts "/welcome" leads to "/inbox".
// - A location without a page (unknown path, a missing or malformed parameter) shows the error page
//   "Страница не найдена".

#include "ui/navigation/route_entry.h"
#include "ui/navigation/route_table.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <memory>

namespace velmo {

class ServiceContainer;

class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the app has one router; QML reaches it through AppNavigation")
    // The location of the page on top.
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(velmo::RouteStack *rootStack READ rootStack CONSTANT)
    Q_PROPERTY(bool shellShown READ shellShown NOTIFY shellShownChanged)
    Q_PROPERTY(int currentBranch READ currentBranch NOTIFY currentBranchChanged)
    Q_PROPERTY(bool canPop READ canPop NOTIFY locationChanged)
    Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY hasAccountsChanged)

public:
    // The page entry one matched step of the route table opens.
    static RouteEntry::Spec specOf(const RouteStep &step);
    static constexpr int kMaxRedirects = 8;
    static inline const QString kErrorPage = QStringLiteral("NotFoundPage");
    static inline const QString kShellPage = QStringLiteral("HomeShell");

    // Starts at "/inbox" with accounts, else at "/welcome". Whether there are accounts is the app's
    // to say, here and through setHasAccounts.
    explicit AppRouter(bool hasAccounts, QObject *parent = nullptr);
    ~AppRouter() override;

    QString location() const;
    RouteStack *rootStack() const { return _root; }
    // The stack of a branch; empty while the shell is not shown.
    Q_INVOKABLE velmo::RouteStack *branchStack(int branch) const;
    bool shellShown() const;
    int currentBranch() const { return _currentBranch; }
    bool hasAccounts() const { return _hasAccounts; }
    // The account list went from empty to not empty or back: the redirects follow a turn of the
    // event loop later.
    void setHasAccounts(bool has);
    // The page on top: the root stack's, or the current branch's while the shell is on top.
    RouteEntry *top() const;
    bool canPop() const;

    Q_INVOKABLE void go(const QString &location);
    Q_INVOKABLE void push(const QString &location, const QVariant &extra = {});
    Q_INVOKABLE void pop();
    // The back action (Esc, Alt+Left, the mouse's back button, a page's close button): pops unless
    // the page refuses. True when a page went.
    Q_INVOKABLE bool maybePop();
    // A destination of the rail or the bar: shows the branch as it was left; the current branch
    // goes back to its first page.
    Q_INVOKABLE void goBranch(int branch);

    // The window is about to close: the first page that refuses to quit (the topmost first) gets
    // popRefused() and the close waits. True when one refused. Once that page pops, quitResumed()
    // asks for the close again; cancelQuit() (the user chose to stay) forgets the close.
    bool refuseQuit();
    Q_INVOKABLE void cancelQuit();

Q_SIGNALS:
    void locationChanged();
    void shellShownChanged();
    void currentBranchChanged();
    void hasAccountsChanged();
    // A destination was chosen (also the current one).
    void branchSelected(int branch);
    // The page that held the window's close went: close again.
    void quitResumed();

private:
    enum class Mode { go, push };
    void _navigate(const QString &location, const QVariant &extra, Mode mode);
    void _goTo(const RouteMatch &match);
    void _pushMatch(const RouteMatch &match);
    void _showError(const RouteMatch &match, Mode mode);
    void _ensureShell();
    void _dropShell();
    void _setBranch(int branch);
    RouteStack *_topStack() const;
    void _refresh();
    void _changed(const QString &before, bool shellBefore);
    static QList<RouteEntry::Spec> _specsOf(const RouteMatch &match);

    RouteStack *_root;
    std::array<RouteStack *, RouteTable::kBranches> _branches{};
    int _currentBranch = 0;
    bool _hasAccounts = false;
    bool _refreshQueued = false;
    int _depth = 0; // nested navigations while signals of one run
    QPointer<RouteEntry> _quitHeldBy;
};

// Registers the app's one AppRouter, made on first use by `make` (which wires it to the app's account
// list) and owned by C++.
void provideAppRouter(ServiceContainer &container, std::function<std::shared_ptr<AppRouter>(ServiceContainer &)> make);

} // namespace velmo

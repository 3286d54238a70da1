/*
 * Keeps the app's location as a root RouteStack plus one stack per branch, with the home shell as
 * the root's bottom entry whenever the branches are drawn. go() and push() both run through
 * _navigate, which follows RouteTable redirects and matches the target. It then rebuilds the
 * stacks (go), stacks one page (push) or shows the error page, and ends in _changed, which signals
 * the new location and any change of the shell. pop, maybePop and goBranch edit the stacks
 * directly. refuseQuit walks the entries for one that holds the close. setHasAccounts reruns the
 * redirects a queued turn later.
 */
#include "ui/navigation/app_router.h"

#include "core/container/service_container.h"
#include "core/logging/log.h"
#include "ui/navigation/page_catalog.h"

#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcRouter, "velmo.router")

namespace velmo {

AppRouter::AppRouter(bool hasAccounts, QObject *parent)
    : QObject(parent), _root(new RouteStack(this)), _hasAccounts(hasAccounts)
{
    // The branch stacks start empty; _ensureShell fills them when a branch location is first
    // shown.
    for (auto &branch : _branches)
        branch = new RouteStack(this);
    // Runs inside the constructor, so its locationChanged goes out before any connection exists.
    go(_hasAccounts ? QStringLiteral("/inbox") : QStringLiteral("/welcome"));
}

AppRouter::~AppRouter() = default;

RouteStack *AppRouter::branchStack(int branch) const
{
    return branch >= 0 && branch < RouteTable::kBranches ? _branches[branch] : nullptr;
}

bool AppRouter::shellShown() const
{
    // The shell counts only as the root's bottom entry.
    return !_root->isEmpty() && _root->at(0)->isShell();
}

RouteStack *AppRouter::_topStack() const
{
    RouteEntry *rootTop = _root->top();
    // Pages pushed over the shell make the root the top stack again, even though the shell is
    // still shown.
    return rootTop && rootTop->isShell() ? _branches[_currentBranch] : _root;
}

RouteEntry *AppRouter::top() const
{
    return _topStack()->top();
}

QString AppRouter::location() const
{
    RouteEntry *entry = top();
    return entry ? entry->location() : QString();
}

bool AppRouter::canPop() const
{
    // The bottom page of the top stack is never popped.
    return _topStack()->count() > 1;
}

void AppRouter::go(const QString &location)
{
    _navigate(location, {}, Mode::go);
}

void AppRouter::push(const QString &location, const QVariant &extra)
{
    _navigate(location, extra, Mode::push);
}

void AppRouter::_navigate(const QString &location, const QVariant &extra, Mode mode)
{
    const QString before = this->location();
    const bool shellBefore = shellShown();
    QString target = location;
    int hops = 0;
    // Each hop feeds the redirected target back in; a chain still redirecting after 8 hops stops
    // with hops at 9, which the match below treats as a loop.
    while (const auto next = RouteTable::redirect(target, _hasAccounts)) {
        if (++hops > kMaxRedirects)
            break;
        target = *next;
    }
    // A location the app may not show now is no page to stack up: where it leads replaces.
    if (hops > 0)
        mode = Mode::go;
    // Example: "/x" redirecting forever reaches hops 9 and yields a failed match with branch -1
    // and failure "redirect loop", so the error page shows.
    RouteMatch match = hops > kMaxRedirects ? RouteMatch{target, {}, -1, QStringLiteral("redirect loop")}
                                            : RouteTable::match(target, extra);
    if (!match.ok()) {
        qCWarning(lcRouter).noquote() << "no page for" << location << "-" << match.failure;
        _showError(match, mode);
    } else if (mode == Mode::go) {
        _goTo(match);
    } else {
        _pushMatch(match);
    }
    // Runs on every outcome, so locationChanged fires even for the error page or an unchanged
    // location.
    _changed(before, shellBefore);
}

RouteEntry::Spec AppRouter::specOf(const RouteStep &step)
{
    const RouteDefinition &d = RouteTable::route(step.route);
    RouteEntry::Spec spec;
    spec.location = step.location;
    spec.route = d.path;
    spec.pageType = d.page;
    // urlFor falls back to PlaceholderPage when the module has no file for the type.
    spec.pageUrl = PageCatalog::urlFor(d.page);
    spec.title = d.title;
    spec.properties = step.properties;
    spec.widthLimited = d.widthLimited;
    spec.fullscreenDialog = d.fullscreenDialog;
    spec.branch = d.branch;
    return spec;
}

QList<RouteEntry::Spec> AppRouter::_specsOf(const RouteMatch &match)
{
    QList<RouteEntry::Spec> specs;
    for (const RouteStep &step : match.steps)
        specs.append(specOf(step));
    return specs;
}

void AppRouter::_goTo(const RouteMatch &match)
{
    if (match.branch >= 0) {
        _ensureShell();
        // Keeps only the shell and drops any pages that covered it.
        _root->truncate(1);
        // replaceWith keeps the entries the branch already has at the start of the chain, so those
        // pages stay alive.
        _branches[match.branch]->replaceWith(_specsOf(match));
        _setBranch(match.branch);
    } else {
        _dropShell();
        _root->replaceWith(_specsOf(match));
    }
}

void AppRouter::_pushMatch(const RouteMatch &match)
{
    RouteEntry *rootTop = _root->top();
    if (match.branch >= 0 && rootTop && rootTop->isShell()) {
        RouteStack *branch = _branches[match.branch];
        // A single step is the branch's own root location; going back to the first page avoids
        // stacking a copy of it.
        if (match.steps.size() == 1)
            branch->truncate(1); // a branch's own location: its first page
        else
            branch->push(new RouteEntry(specOf(match.leaf())));
        _setBranch(match.branch);
    } else {
        // A non-branch location, or any location while pages cover the shell, stacks on the root.
        _root->push(new RouteEntry(specOf(match.leaf())));
    }
}

void AppRouter::_showError(const RouteMatch &match, Mode mode)
{
    RouteEntry::Spec spec;
    spec.location = match.location;
    spec.pageType = kErrorPage;
    spec.pageUrl = PageCatalog::urlFor(kErrorPage);
    spec.title = QStringLiteral("Страница не найдена");
    spec.properties = {{QStringLiteral("location"), match.location}};
    if (mode == Mode::go) {
        _dropShell();
        // A failed go drops the shell and leaves the error page as the only root entry.
        _root->replaceWith({spec});
    } else {
        _root->push(new RouteEntry(spec));
    }
}

void AppRouter::_ensureShell()
{
    if (shellShown())
        return;
    // The branches are ready before the shell that draws them appears.
    for (int b = 0; b < RouteTable::kBranches; ++b) {
        // Each branch is built from its own location's match, so the shell never draws an empty
        // branch.
        const RouteMatch first = RouteTable::match(RouteTable::branchLocation(b));
        _branches[b]->replaceWith(_specsOf(first));
    }
    // The root is emptied first so the shell becomes its entry 0, which shellShown requires.
    _root->truncate(0);
    RouteEntry::Spec shell;
    shell.location = QStringLiteral("shell");
    shell.pageType = kShellPage;
    shell.pageUrl = PageCatalog::urlFor(kShellPage);
    shell.title = QStringLiteral("Home shell");
    shell.widthLimited = false;
    shell.isShell = true;
    _root->push(new RouteEntry(shell));
}

void AppRouter::_dropShell()
{
    if (!shellShown())
        return;
    // The branch stacks are emptied along with the shell, so branchStack returns empty stacks
    // while no shell is shown.
    _root->truncate(0);
    for (RouteStack *branch : _branches)
        branch->truncate(0);
}

void AppRouter::_setBranch(int branch)
{
    if (_currentBranch == branch)
        return;
    _currentBranch = branch;
    Q_EMIT currentBranchChanged();
}

void AppRouter::pop()
{
    const QString before = location();
    const bool shellBefore = shellShown();
    RouteStack *stack = _topStack();
    if (stack->count() <= 1) {
        qCInfo(lcRouter).noquote() << "nothing to pop at" << before;
        return;
    }
    // Checked before popTop; the popped entry's deletion is deferred, but the comparison must see
    // it on top.
    const bool quitHeld = _quitHeldBy && stack->top() == _quitHeldBy;
    stack->popTop();
    _changed(before, shellBefore);
    if (quitHeld) {
        _quitHeldBy = nullptr;
        // Sent after _changed so the close is asked again only once the new location is in place.
        Q_EMIT quitResumed();
    }
}

bool AppRouter::maybePop()
{
    RouteEntry *entry = top();
    if (!entry || !canPop())
        return false;
    if (!entry->canPop()) {
        // The page receives popRefused and decides for itself whether to pop.
        Q_EMIT entry->popRefused();
        return false;
    }
    pop();
    return true;
}

void AppRouter::goBranch(int branch)
{
    // The destinations are the shell's own: out of reach while pages cover it.
    RouteEntry *rootTop = _root->top();
    if (!rootTop || !rootTop->isShell() || branch < 0 || branch >= RouteTable::kBranches)
        return;
    const QString before = location();
    if (branch == _currentBranch)
        _branches[branch]->truncate(1);
    else
        _setBranch(branch);
    Q_EMIT branchSelected(branch);
    // The guard above proved the shell was on top, hence true as the shell's earlier state.
    _changed(before, true);
}

bool AppRouter::refuseQuit()
{
    QList<RouteEntry *> order;
    // Walks the root from the top down. The shell entry expands into branch pages: the current
    // branch first, then the next two modulo 3, each from its top down. Example: with current
    // branch 2 the order is 2, 0, 1.
    for (qsizetype i = _root->count() - 1; i >= 0; --i) {
        RouteEntry *entry = _root->at(int(i));
        if (!entry->isShell()) {
            order.append(entry);
            continue;
        }
        for (int b : {_currentBranch, (_currentBranch + 1) % 3, (_currentBranch + 2) % 3})
            for (qsizetype k = _branches[b]->count() - 1; k >= 0; --k)
                order.append(_branches[b]->at(int(k)));
    }
    for (RouteEntry *entry : order) {
        if (!entry->canQuit()) {
            // Remembered so that popping this page emits quitResumed.
            _quitHeldBy = entry;
            Q_EMIT entry->popRefused();
            return true;
        }
    }
    _quitHeldBy = nullptr;
    return false;
}

void AppRouter::cancelQuit()
{
    _quitHeldBy = nullptr;
}

void AppRouter::setHasAccounts(bool has)
{
    if (has == _hasAccounts)
        return;
    _hasAccounts = has;
    Q_EMIT hasAccountsChanged();
    // A turn later: whoever else follows the account list (the mail runtime stopping its watchers)
    // sees the change before the redirect takes the shell away.
    if (_refreshQueued)
        return;
    // Several changes within one turn queue a single refresh, which reads _hasAccounts as it is
    // when it runs.
    _refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _refreshQueued = false;
            _refresh();
        },
        Qt::QueuedConnection);
}

void AppRouter::_refresh()
{
    const QString current = location();
    // With no redirect for the current location, nothing changes.
    if (const auto target = RouteTable::redirect(current, _hasAccounts))
        go(*target);
}

void AppRouter::_changed(const QString &before, bool shellBefore)
{
    Q_UNUSED(before);
    Q_EMIT locationChanged();
    if (shellBefore != shellShown())
        Q_EMIT shellShownChanged();
}

void provideAppRouter(ServiceContainer &container, std::function<std::shared_ptr<AppRouter>(ServiceContainer &)> make)
{
    container.provide<AppRouter>([make = std::move(make)](ServiceContainer &c) {
        std::shared_ptr<AppRouter> router = make(c);
        // The shared_ptr owns the router; CppOwnership keeps the QML engine from deleting it.
        QQmlEngine::setObjectOwnership(router.get(), QQmlEngine::CppOwnership);
        return router;
    });
}

} // namespace velmo

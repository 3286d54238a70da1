#pragma once

// The app's route table and how a location is read against it: which pages it stands for (the
// parent chain, outermost first), with the parameters each page is given as properties, and the
// redirect rules. Pure: no navigation state, no QML.
//
// A location is "/seg/seg?key=value&…". The path is split at "/" before its segments are
// percent-decoded, so an encoded "/" (%2F) stays inside its segment; query keys and values are
// decoded the same way, "+" reading as a space. A malformed escape ("%zz") makes the location
// unreadable (the error page), never a guess.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velmo {

// The parts of a location one route reads its parameters from.
struct RouteInput {
    QVariantMap pathParameters; // ":name" segments, decoded
    QMap<QString, QString> query;
    QVariant extra;
};

// Thrown by a route's reader when its parameters are missing or malformed: the location shows the
// error page.
struct RouteParameterError {
    QString detail;
};

struct RouteDefinition {
    QString path; // the whole pattern, "/settings/account/:id"
    QStringList segments; // the pattern's own segments below its parent
    int parent = -1; // index of the parent route, -1 at the top
    int branch = -1; // shell branch (0 mail, 1 mailboxes, 2 settings), -1 outside the shell
    QString page; // the page's QML type
    QString title; // what a placeholder page shows until the screen exists
    bool widthLimited = true;
    bool fullscreenDialog = false;
    // The page's properties; throws RouteParameterError.
    std::function<QVariantMap(const RouteInput &)> read;
};

// One page of a matched chain.
struct RouteStep {
    int route = -1;
    QString location; // a parent's own path; the leaf's whole location
    QVariantMap properties;
};

struct RouteMatch {
    QString location; // as read (a trailing "/" dropped)
    QList<RouteStep> steps; // outermost first; empty when the location has no page
    int branch = -1;
    QString failure; // why there is no page; empty on a match

    bool ok() const { return failure.isEmpty(); }
    const RouteStep &leaf() const { return steps.back(); }
};

class RouteTable {
public:
    static const QList<RouteDefinition> &routes();
    static const RouteDefinition &route(int index) { return routes().at(index); }
    // Index of the route with this whole pattern; -1 when there is none.
    static int indexOf(const QString &path);

    static RouteMatch match(const QString &location, const QVariant &extra = {});
    // Where the location has to go instead, given whether any account exists; none to stay.
    static std::optional<QString> redirect(const QString &location, bool hasAccounts);

    // The path of a location: without query and fragment, a trailing "/" dropped.
    static QString pathOf(const QString &location);
    // "/inbox", "/folders", "/settings".
    static QString branchLocation(int branch);
    static constexpr int kBranches = 3;
};

} // namespace velmo

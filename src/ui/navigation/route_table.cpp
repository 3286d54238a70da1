/*
 * Holds the app's static route table and reads a location against it. match splits off the path
 * and query and percent-decodes the segments and query pairs. It then walks down the parent tree
 * from the top-level routes, each route taking its own segments, until the path runs out. The
 * resulting chain becomes RouteSteps, whose properties come from each route's reader fed with one
 * shared input. redirect, pathOf and branchLocation supply the onboarding, path and shell rules
 * used around match.
 */
#include "ui/navigation/route_table.h"

#include "quillbase/connection/mail_provider.h"
#include "quillbase/text/text_chars.h"
#include "ui/navigation/route_extra.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace velmo {

namespace {

// Reader for routes without parameters. Since every route in a chain reads the same input, a
// parent such as /folders ignores its leaf's query this way.
QVariantMap noParameters(const RouteInput &)
{
    return {};
}

QString requiredQuery(const RouteInput &in, const QString &key)
{
    const auto it = in.query.constFind(key);
    // A missing key throws, so match turns the whole location into a failure. A key that is
    // present with an empty value is accepted.
    if (it == in.query.constEnd())
        throw RouteParameterError{QStringLiteral("query \"%1\" missing").arg(key)};
    return *it;
}

QVariantMap addAccountParameters(const RouteInput &in)
{
    const auto provider = in.query.constFind(QStringLiteral("provider"));
    // The provider key is optional; when it is absent, nullopt is passed to parse. A missing
    // account yields an empty string through value().
    const MailProvider parsed =
        MailProvider::parse(provider == in.query.constEnd() ? std::nullopt : std::optional<QString>(*provider));
    return {{QStringLiteral("provider"), parsed.id()},
            {QStringLiteral("accountId"), in.query.value(QStringLiteral("account"))}};
}

QVariantMap folderParameters(const RouteInput &in)
{
    // "/folders/folder?account=a&path=x" gives accountId "a", path "x" and the fixed default
    // title. A missing account or path throws.
    return {{QStringLiteral("accountId"), requiredQuery(in, QStringLiteral("account"))},
            {QStringLiteral("path"), requiredQuery(in, QStringLiteral("path"))},
            {QStringLiteral("title"), in.query.value(QStringLiteral("title"), QStringLiteral("Папка"))}};
}

QVariantMap accountParameters(const RouteInput &in)
{
    // The id is always present here, because the ":id" pattern only matches a non-empty segment.
    return {{QStringLiteral("accountId"), in.pathParameters.value(QStringLiteral("id"))}};
}

QVariantMap messageParameters(const RouteInput &in)
{
    // UIDs are positive 32-bit numbers on the wire; anything that is not plain decimal digits is no
    // message of ours.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    const QString uid = in.pathParameters.value(QStringLiteral("uid")).toString();
    // At most 18 digits keeps toLongLong within qint64. "/message/a/0042" gives uid 42, while
    // "12a" throws.
    if (!digits.match(uid).hasMatch())
        throw RouteParameterError{QStringLiteral("uid \"%1\" is not a decimal integer").arg(uid)};
    return {{QStringLiteral("accountId"), in.pathParameters.value(QStringLiteral("account"))},
            {QStringLiteral("uid"), uid.toLongLong()},
            {QStringLiteral("mailbox"), in.query.value(QStringLiteral("mailbox"), QStringLiteral("INBOX"))}};
}

QVariantMap composeParameters(const RouteInput &in)
{
    ComposeRequest request;
    // An absent or null extra gives a default-constructed request. A value of any other type
    // throws rather than being converted.
    if (in.extra.isValid() && !in.extra.isNull()) {
        if (in.extra.metaType() != QMetaType::fromType<ComposeRequest>())
            throw RouteParameterError{QStringLiteral("the extra value is no compose request but %1")
                                          .arg(QString::fromLatin1(in.extra.typeName()))};
        request = in.extra.value<ComposeRequest>();
    }
    return {{QStringLiteral("request"), QVariant::fromValue(request)}};
}

QList<RouteDefinition> buildRoutes()
{
    // Order matters only for readers of the table; patterns never overlap.
    QList<RouteDefinition> r;
    // add returns the new row's index, which children pass as their parent, so a parent must be
    // added before its children.
    auto add = [&r](QString path, QStringList segments, int parent, int branch, QString page, QString title,
                    bool widthLimited, std::function<QVariantMap(const RouteInput &)> read = noParameters) {
        RouteDefinition d;
        d.path = std::move(path);
        d.segments = std::move(segments);
        d.parent = parent;
        d.branch = branch;
        d.page = std::move(page);
        d.title = std::move(title);
        d.widthLimited = widthLimited;
        d.read = std::move(read);
        r.append(std::move(d));
        return int(r.size() - 1);
    };
    // clang-format off
    const int welcome =
    add("/welcome",               {"welcome"},           -1, -1, "WelcomeScreen",         "Welcome screen",          true);
    add("/welcome/phone",         {"phone"},        welcome, -1, "WebPairingScreen",      "Desktop pairing screen",  true);
    add("/add",                   {"add"},               -1, -1, "AddAccountScreen",      "Add-account screen",      true, addAccountParameters);
    add("/inbox",                 {"inbox"},             -1,  0, "InboxScreen",           "Inbox screen",            false);
    const int folders =
    add("/folders",               {"folders"},           -1,  1, "FoldersScreen",         "Folder list",             true);
    add("/folders/folder",        {"folder"},       folders,  1, "FolderScreen",          "Folder screen",           false, folderParameters);
    const int settings =
    add("/settings",              {"settings"},          -1,  2, "SettingsScreen",        "Settings screen",         true);
    add("/settings/account/:id",  {"account", ":id"}, settings, 2, "AccountSettingsScreen", "Account settings screen", true, accountParameters);
    add("/settings/rules",        {"rules"},       settings,  2, "RulesScreen",           "Sorting rules screen",    true);
    add("/settings/browsers",     {"browsers"},    settings,  2, "BrowsersScreen",        "Paired browsers screen",  true);
    add("/settings/agent",        {"agent"},       settings,  2, "AgentScreen",           "Agent screen",            true);
    add("/settings/storage",      {"storage"},     settings,  2, "StorageScreen",         "Storage screen",          true);
    add("/message/:account/:uid", {"message", ":account", ":uid"}, -1, -1, "MessageScreen", "Message screen",    true, messageParameters);
    const int compose =
    add("/compose",               {"compose"},           -1, -1, "ComposeScreen",         "Compose screen",          true, composeParameters);
    add("/search",                {"search"},            -1, -1, "SearchScreen",          "Search screen",           false);
    // clang-format on
    r[compose].fullscreenDialog = true;
    return r;
}

// Percent-decodes one component; none when an escape is malformed or the bytes are no UTF-8.
std::optional<QString> decode(QStringView raw, bool plusIsSpace)
{
    // With nothing to decode, the raw text is returned as is.
    if (!raw.contains(u'%') && !(plusIsSpace && raw.contains(u'+')))
        return raw.toString();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'%') {
            // An escape needs two more characters: for "a%4", i is 1 and i + 2 = 3 reaches the
            // size, so decoding fails.
            if (i + 2 >= raw.size())
                return std::nullopt;
            const int hi = textchars::hexValue(raw[i + 1].unicode());
            const int lo = textchars::hexValue(raw[i + 2].unicode());
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // "%20" gives 2 * 16 + 0 = 32, a space.
            bytes.append(char(hi * 16 + lo));
            i += 2;
        } else if (c == u'+' && plusIsSpace) {
            bytes.append(' ');
        } else {
            // Literal characters are re-encoded as UTF-8, so escaped and literal text decode
            // together as one byte sequence.
            bytes.append(QStringView(&c, 1).toUtf8());
        }
    }
    // The stateless decoder with hasError makes invalid UTF-8 fail instead of turning into
    // replacement characters.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

const QStringList &onboardingPaths()
{
    // The only paths redirect lets through while no account exists.
    static const QStringList paths{QStringLiteral("/welcome"), QStringLiteral("/welcome/phone"),
                                   QStringLiteral("/add")};
    return paths;
}

} // namespace

const QList<RouteDefinition> &RouteTable::routes()
{
    // Built once on first use; the function-local static is initialised once, even across threads.
    static const QList<RouteDefinition> table = buildRoutes();
    return table;
}

int RouteTable::indexOf(const QString &path)
{
    const auto &table = routes();
    // Compares whole patterns exactly, so "/settings/account/:id" is found by its pattern, not by
    // a concrete location.
    for (int i = 0; i < table.size(); ++i)
        if (table[i].path == path)
            return i;
    return -1;
}

QString RouteTable::pathOf(const QString &location)
{
    qsizetype end = location.size();
    // The path ends at the earlier of "?" and "#": "/inbox/?a=1#x" gives "/inbox/", then "/inbox".
    // "/" keeps its only character.
    for (const QChar stop : {u'?', u'#'}) {
        const qsizetype at = location.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    QString path = location.left(end);
    if (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

QString RouteTable::branchLocation(int branch)
{
    switch (branch) {
    case 0:
        return QStringLiteral("/inbox");
    case 1:
        return QStringLiteral("/folders");
    // Any other branch, -1 included, falls back to settings.
    default:
        return QStringLiteral("/settings");
    }
}

std::optional<QString> RouteTable::redirect(const QString &location, bool hasAccounts)
{
    const QString path = pathOf(location);
    // Without accounts, everything but onboarding goes to /welcome. With accounts, only /welcome
    // itself is sent on, so /welcome/phone and /add stay reachable.
    if (!hasAccounts && !onboardingPaths().contains(path))
        return QStringLiteral("/welcome");
    if (hasAccounts && path == QLatin1String("/welcome"))
        return QStringLiteral("/inbox");
    return std::nullopt;
}

RouteMatch RouteTable::match(const QString &location, const QVariant &extra)
{
    RouteMatch m;
    const QString path = pathOf(location);
    const qsizetype queryAt = location.indexOf(u'?');
    const qsizetype fragmentAt = location.indexOf(u'#');
    QStringView query;
    // A query counts only when "?" comes before any "#"; "/a#x?y" has none.
    if (queryAt >= 0 && (fragmentAt < 0 || queryAt < fragmentAt))
        query = QStringView(location).mid(queryAt + 1, (fragmentAt < 0 ? location.size() : fragmentAt) - queryAt - 1);
    // Rebuilt from the path and the raw query, so the fragment and a trailing "/" are dropped but
    // the query's escapes stay as written. It is set before any failure, so a failed match still
    // carries it.
    m.location = query.isEmpty() ? path : path + u'?' + query.toString();

    if (!path.startsWith(u'/')) {
        m.failure = QStringLiteral("not an absolute path");
        return m;
    }
    QStringList segments;
    // "/" yields no segments, so the walk below never runs and the empty chain reports no route.
    if (path != QLatin1String("/")) {
        for (const QStringView raw : QStringView(path).mid(1).split(u'/')) {
            const auto decoded = decode(raw, false);
            if (!decoded) {
                m.failure = QStringLiteral("malformed escape in the path");
                return m;
            }
            segments.append(*decoded);
        }
    }
    RouteInput input;
    input.extra = extra;
    if (!query.isEmpty()) {
        // Empty pairs from "&&" are skipped, and a key without "=" gets an empty value.
        for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(u'=');
            const auto key = decode(eq < 0 ? pair : pair.left(eq), true);
            const auto value = decode(eq < 0 ? QStringView() : pair.mid(eq + 1), true);
            if (!key || !value) {
                m.failure = QStringLiteral("malformed escape in the query");
                return m;
            }
            // With a duplicate key, the first occurrence wins.
            if (!input.query.contains(*key))
                input.query.insert(*key, *value);
        }
    }

    // Walk down the tree: a route takes its segments, its children the rest.
    const auto &table = routes();
    QList<int> chain;
    QList<int> consumedAfter; // segments used up to and including each chain step
    int position = 0;
    int parent = -1;
    while (position < segments.size()) {
        int found = -1;
        // At each level, the first route in table order whose parent is the current one and whose
        // segments fit is taken.
        for (int i = 0; i < table.size() && found < 0; ++i) {
            const RouteDefinition &d = table[i];
            if (d.parent != parent || position + d.segments.size() > segments.size())
                continue;
            bool fits = true;
            for (int s = 0; s < d.segments.size() && fits; ++s) {
                const QString &pattern = d.segments[s];
                const QString &segment = segments[position + s];
                // A ":" pattern matches any non-empty segment; a literal must equal the decoded
                // segment.
                fits = pattern.startsWith(u':') ? !segment.isEmpty() : pattern == segment;
            }
            if (fits)
                found = i;
        }
        if (found < 0) {
            m.failure = QStringLiteral("no route");
            return m;
        }
        const RouteDefinition &d = table[found];
        for (int s = 0; s < d.segments.size(); ++s)
            if (d.segments[s].startsWith(u':'))
                input.pathParameters.insert(d.segments[s].mid(1), segments[position + s]);
        // "/settings/account/a1": /settings takes one segment, then its child takes "account" and
        // "a1" with id "a1". The chain ends as [settings, account] with consumedAfter [1, 3].
        position += int(d.segments.size());
        chain.append(found);
        consumedAfter.append(position);
        parent = found;
    }
    if (chain.isEmpty()) {
        m.failure = QStringLiteral("no route");
        return m;
    }

    // The segments stay undecoded, so parent locations keep the original escapes. Splitting
    // happened before decoding, so the counts match consumedAfter.
    const QStringList rawSegments = path == QLatin1String("/") ? QStringList() : path.mid(1).split(u'/');
    for (int c = 0; c < chain.size(); ++c) {
        RouteStep step;
        step.route = chain[c];
        const bool leaf = c == chain.size() - 1;
        // Continuing the example, the parent's location is "/settings" and the leaf gets the whole
        // location.
        step.location = leaf ? m.location : u'/' + rawSegments.mid(0, consumedAfter[c]).join(u'/');
        try {
            // Parents read the same input: the chain shares its path parameters and query.
            step.properties = table[step.route].read(input);
        } catch (const RouteParameterError &e) {
            m.failure = e.detail;
            // Cleared so a failed match has no steps.
            m.steps.clear();
            return m;
        }
        m.steps.append(std::move(step));
    }
    // The branch comes from the leaf; /folders/folder gives 1.
    m.branch = table[chain.back()].branch;
    return m;
}

} // namespace velmo

/*
 * Shows the desktop portal's file chooser and reports what the user picked. A FileChooserRequest
 * becomes the portal's option map, which askPortal sends to OpenFile or SaveFile. The answer's
 * kind and response code are mapped to a FileChooserOutcome. PortalFilter carries its own D-Bus
 * marshalling, and registerTypes must run before any filter is put into a QVariant.
 */
#include "core/platform/file_chooser.h"

#include "core/platform/portal_request.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcFileChooser, "velmo.platform.chooser")

namespace velmo::platform {

namespace {

const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");

// One filter of the portal's a(sa(us)): a name and its patterns, each (0, glob).
struct PortalFilter {
    QString name;
    QStringList globs;
};
using PortalFilters = QList<PortalFilter>;

// Written as (s a(us)). Each glob goes out with kind 0, and the array's element signature comes
// from the registered QPair<uint, QString>.
QDBusArgument &operator<<(QDBusArgument &out, const PortalFilter &filter)
{
    out.beginStructure();
    out << filter.name;
    out.beginArray(qMetaTypeId<QPair<uint, QString>>());
    for (const QString &glob : filter.globs) {
        out.beginStructure();
        out << 0u << glob;
        out.endStructure();
    }
    out.endArray();
    out.endStructure();
    return out;
}

// Entries of any kind other than 0 are read and then dropped, so a filter read back keeps only its
// globs.
const QDBusArgument &operator>>(const QDBusArgument &in, PortalFilter &filter)
{
    in.beginStructure();
    in >> filter.name;
    in.beginArray();
    while (!in.atEnd()) {
        uint kind = 0;
        QString pattern;
        in.beginStructure();
        in >> kind >> pattern;
        in.endStructure();
        if (kind == 0)
            filter.globs << pattern;
    }
    in.endArray();
    in.endStructure();
    return in;
}

} // namespace

} // namespace velmo::platform

// Declared at global scope, outside the namespace, so that QVariant::fromValue and
// qDBusRegisterMetaType accept the type.
Q_DECLARE_METATYPE(velmo::platform::PortalFilter)

namespace velmo::platform {

namespace {

void registerTypes()
{
    // The initialisation of a function-local static runs once, even with concurrent callers, so
    // the three registrations happen on the first call only.
    static const bool once = [] {
        qDBusRegisterMetaType<QPair<uint, QString>>();
        qDBusRegisterMetaType<PortalFilter>();
        qDBusRegisterMetaType<PortalFilters>();
        return true;
    }();
    Q_UNUSED(once);
}

// The portal's byte strings end with a NUL.
QByteArray pathBytes(const QString &path)
{
    // QFile::encodeName gives the path in the file system's encoding. The portal takes it as a
    // NUL-terminated byte array.
    QByteArray bytes = QFile::encodeName(path);
    bytes.append('\0');
    return bytes;
}

} // namespace

void chooseFilesWithPortal(const FileChooserRequest &request, const QString &parentWindow, QObject *context,
                           std::function<void(FileChooserOutcome)> done)
{
    registerTypes();
    // Saving calls SaveFile, and both open modes call OpenFile. The two open modes differ only in
    // the "multiple" option.
    const bool save = request.mode == FileChooserRequest::Mode::saveFile;
    QVariantMap options;
    options.insert(QStringLiteral("modal"), true);
    if (!request.acceptLabel.isEmpty())
        options.insert(QStringLiteral("accept_label"), request.acceptLabel);
    if (request.mode == FileChooserRequest::Mode::openFiles)
        options.insert(QStringLiteral("multiple"), true);
    if (!request.filters.isEmpty()) {
        PortalFilters filters;
        for (const auto &[name, globs] : request.filters)
            filters.append({name, globs});
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        // The first filter starts selected. It is sent as a copy of the same struct, not by index.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.first()));
    }
    // A folder that does not exist or is not a directory is left out, and the portal picks its own
    // starting place.
    if (!request.folder.isEmpty() && QFileInfo(request.folder).isDir())
        options.insert(QStringLiteral("current_folder"), pathBytes(request.folder));
    if (save && !request.suggestedName.isEmpty())
        // A bare name: one from a mail must not choose the folder.
        options.insert(QStringLiteral("current_name"), QFileInfo(request.suggestedName).fileName());
    // The arguments are the parent window and the title. askPortal appends options, which it
    // extends with handle_token, as the last argument.
    askPortal(kFileChooser, save ? QStringLiteral("SaveFile") : QStringLiteral("OpenFile"),
              {parentWindow, request.title}, options, context, [done](const PortalAnswer &answer) {
                  switch (answer.kind) {
                  case PortalAnswer::Kind::missing:
                      qCInfo(lcFileChooser).noquote() << "no desktop portal's file chooser:" << answer.error;
                      return done({FileChooserOutcome::Status::unavailable, {}, answer.error});
                  case PortalAnswer::Kind::failed:
                      return done({FileChooserOutcome::Status::failed, {}, answer.error});
                  case PortalAnswer::Kind::answered:
                      break;
                  }
                  // In the portal's response codes, 0 is success, 1 means the user cancelled, and
                  // any other value means the dialog ended otherwise.
                  if (answer.response == 1)
                      return done({FileChooserOutcome::Status::dismissed, {}, {}});
                  if (answer.response != 0)
                      return done(
                          {FileChooserOutcome::Status::failed, {}, QStringLiteral("окно выбора файлов не открылось")});
                  FileChooserOutcome outcome{FileChooserOutcome::Status::chosen, {}, {}};
                  for (const QString &uri : answer.results.value(QStringLiteral("uris")).toStringList())
                      outcome.files << QUrl(uri);
                  // A success that returns no URIs is reported as dismissed, so a chosen outcome
                  // always carries at least one file.
                  if (outcome.files.isEmpty())
                      outcome.status = FileChooserOutcome::Status::dismissed;
                  done(outcome);
              });
}

} // namespace velmo::platform

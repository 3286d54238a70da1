#pragma once

// "mail.db": the local store of message summaries, folders, bodies, contacts and sender rules,
// and of the changes on their way to the server. The mail cache (features/mail/data/mail_cache.h)
// reads and writes the mail; PendingActionStore the changes.

#include "core/storage/database.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace velmo {

class ServiceContainer;

using DatabaseFactory = std::function<QCoro::Task<std::shared_ptr<Database>>(QString path, DatabaseOpenOptions)>;

class MailDatabase {
public:
    static constexpr int kSchemaVersion = 5;
    // search_index_state.built_to once every row is in the word index.
    static constexpr qint64 kSearchIndexComplete = 9223372036854775807LL;
    static inline const QString kFileName = QStringLiteral("mail.db");

    // Opens "mail.db" in the application-support folder.
    static QCoro::Task<std::shared_ptr<Database>> open();
    // Opens any file through any factory with the mail schema's options.
    static QCoro::Task<std::shared_ptr<Database>> openWith(DatabaseFactory factory, QString path);
    static DatabaseOpenOptions openOptions();

    // The statements that build a version-3 file, in order (tables, then the four indexes of the
    // schema); a new file then gets version 4's word index and counts and version 5's pending
    // changes on top.
    static QStringList createStatements();
    // Indexes that only speed up the cache's queries: created at every open when missing, never
    // part of the schema version, so an older or newer release can open the file as it is.
    static QStringList speedIndexes();
};

// The SQLite factory and the path of "mail.db" in the application-support folder.
std::pair<DatabaseFactory, QString> databaseLocation();

// Registers `Database` with a body that fails: the entry point replaces it with the opened file.
void provideDatabase(ServiceContainer &container);

} // namespace velmo

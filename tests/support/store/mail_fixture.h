#pragma once

// Builders for the store tests and the benchmark: single summaries for hand-made fixtures, and a
// generator of realistic mailboxes (several accounts, most mail in the inbox, threads, copies).

#include "features/mail/domain/message_item.h"
#include "quillbase/classify/mail_category.h"
#include "quillbase/records/mail_summary.h"
#include "quillbase/remote/mailbox_role.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace velmo::test {

// The clock reading and the account and folder names of the hand-made fixtures.
inline constexpr qint64 kNow = 1'765'000'000'000;
inline const QString A1 = QStringLiteral("a1");
inline const QString A2 = QStringLiteral("a2");
inline const QString INBOX = QStringLiteral("INBOX");
inline const QString JUNK = QStringLiteral("Junk");
inline const QString ARCHIVE = QStringLiteral("Archive");

struct SummaryOptions {
    std::optional<QString> messageId;
    std::optional<QString> threadId;
    std::optional<QString> fromName;
    QString preview;
    bool seen = false;
};

MailSummary summary(qint64 uid, const QString &from, const QString &subject, qint64 dateMs,
                    const SummaryOptions &options = {});
Classification classification(MailCategory category, std::optional<QString> code = std::nullopt,
                              ClassificationSource source = ClassificationSource::heuristics);

// One folder's worth of generated mail, as the synchroniser would write it.
struct GeneratedFolder {
    QString accountId;
    QString path;
    QString name;
    MailboxRole role;
    QList<std::pair<Classification, MailSummary>> messages;
};

struct GeneratorOptions {
    int messages = 100000;
    int accounts = 3;
    double inboxShare = 0.70;
    qint64 nowMs = kNow;
    quint32 seed = 7;
};

// Realistic rows: Russian and English subjects and previews, senders at personal and service
// domains, 85% read, codes in code mail, a third of the mail in threads, dates over three years.
// Hands the mail to `sink` folder by folder in chunks of up to `chunk` messages, so that a large
// mailbox is never held in memory at once. UIDs rise within each folder.
void generateMail(const GeneratorOptions &options, const std::function<void(GeneratedFolder &&)> &sink,
                  int chunk = 500);
// The folders generateMail() fills (without messages).
QList<GeneratedFolder> generatedFolders(const GeneratorOptions &options);

} // namespace velmo::test

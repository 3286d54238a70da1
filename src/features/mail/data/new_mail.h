#pragma once

// What the synchronisation announces when new inbox mail arrives: one record per stored chunk.

#include "features/accounts/domain/email_account.h"
#include "features/mail/domain/message_item.h"
#include "quillbase/classify/mail_category.h"
#include "quillbase/records/mail_summary.h"

#include <QList>
#include <QMetaType>

namespace velmo {

// One newly stored message with the category it was filed under.
struct NewMailItem {
    Classification classification;
    MailSummary summary;

    friend bool operator==(const NewMailItem &, const NewMailItem &) = default;
};

// One announcement: the messages of one stored chunk (at most 25), in the order the server's
// summary fetch returned them (newest UIDs first).
struct NewMail {
    EmailAccount account;
    MailFolder folder;
    QList<NewMailItem> items;

    friend bool operator==(const NewMail &, const NewMail &) = default;
};

} // namespace velmo

Q_DECLARE_METATYPE(velmo::NewMail)

#pragma once

// Path builders for the app's routes: every screen that opens another one by a value (a message, a
// folder, an account) builds the location here, so the router reads back exactly what was meant.

#include "features/mail/domain/message_item.h"
#include "quillbase/connection/mail_provider.h"

#include <QString>

#include <optional>

namespace velmo {

class AppRoutes {
public:
    // A URI component: letters, digits and - _ . ! ~ * ' ( ) stay, everything else is %XX of its
    // UTF-8 bytes (a space is %20).
    static QString encode(const QString &text);

    // "/message/<account>/<uid>?mailbox=<path>".
    static QString message(const MessageRef &ref);
    // "/settings/account/<id>".
    static QString accountSettings(const QString &accountId);
    // "/add?provider=<id>", with "&account=<id>" when signing an existing mailbox in again.
    static QString addAccount(const MailProvider &provider, const std::optional<QString> &accountId = std::nullopt);
    // "/folders/folder?account=…&path=…&title=…", the title following the folder's role.
    static QString folder(const MailFolder &folder);
    // The title a folder is shown under: the role's Russian name, else the folder's own name.
    static QString folderTitle(const MailFolder &folder);
};

} // namespace velmo

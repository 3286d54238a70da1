#pragma once

#include <QString>

namespace velmo {

// The user's folders the app keeps its files in. Tests point them at temporary folders with
// setRoot(), so that no test touches the real home folder.
class AppPaths {
public:
    // Application-support folder: mail.db, preferences.
    static QString supportDir();
    // Cache folder: mail_attachments, mail_images.
    static QString cacheDir();
    // A private temporary folder of ours (mode 0700), for attachments opened without offline storage.
    static QString privateTempDir();

    // Replaces all three with sub-folders of `root` ("support", "cache", "tmp"); empty restores.
    static void setRoot(const QString &root);

private:
    static QString ensure(const QString &path, bool privateMode);
};

} // namespace velmo

#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace velmo {

// What the classifier reads about one message: the summary's header-level facts plus what only the
// mail store knows. Normalised on construction (sender trimmed and lower-cased, header names
// lower-cased), so the classifier never has to.
class MailSignals {
public:
    MailSignals() = default;
    // Header names are lower-cased; when two names differ only in case the later one wins.
    MailSignals(const QString &from, QString subject, QString preview,
                const QList<std::pair<QString, QString>> &headers, bool inJunkFolder, QList<QString> labels,
                bool knownCorrespondent, bool addressedToMe, int recipientCount);
    MailSignals(const QString &from, QString subject, QString preview, const QMap<QString, QString> &headers,
                bool inJunkFolder, QList<QString> labels, bool knownCorrespondent, bool addressedToMe,
                int recipientCount);

    const QString &from() const noexcept { return _from; }
    const QString &subject() const noexcept { return _subject; }
    const QString &preview() const noexcept { return _preview; }
    const QHash<QString, QString> &headers() const noexcept { return _headers; }
    bool inJunkFolder() const noexcept { return _inJunkFolder; }
    const QList<QString> &labels() const noexcept { return _labels; }
    bool knownCorrespondent() const noexcept { return _knownCorrespondent; }
    bool addressedToMe() const noexcept { return _addressedToMe; }
    int recipientCount() const noexcept { return _recipientCount; }

    // Text after the last "@" of `from`, "" when there is none.
    QString fromDomain() const;
    // Text before the last "@" of `from`, the whole of `from` when there is none.
    QString fromLocalPart() const;
    std::optional<QString> header(const QString &name) const;
    bool hasHeader(const QString &name) const;

private:
    QString _from;
    QString _subject;
    QString _preview;
    QHash<QString, QString> _headers;
    bool _inJunkFolder = false;
    QList<QString> _labels;
    bool _knownCorrespondent = false;
    bool _addressedToMe = false;
    int _recipientCount = 0;
};

} // namespace velmo

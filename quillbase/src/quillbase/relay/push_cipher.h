#pragma once

#include "core/errors/velmo_error.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

namespace velmo {

// A sealed push payload that could not be opened. The message is one of five fixed texts.
class PushCipherException : public VelmoError {
public:
    explicit PushCipherException(QString message);
    // "PushCipherException: " + message
    QString toString() const { return QStringLiteral("PushCipherException: ") + message(); }
};

// Opens push payloads that the relay sealed with AES-256-GCM under the installation's content key.
// Sealed layout after base64: 12-byte nonce, ciphertext, 16-byte tag.
class PushCipher {
public:
    // Additional authenticated data of every payload; the relay seals with the same label.
    static constexpr const char kSchemeLabel[] = "velmo-push-v1";
    static constexpr int kKeyLength = 32;
    static constexpr int kNonceLength = 12;
    static constexpr int kTagLength = 16;

    // 32 bytes from the system's cryptographically secure generator.
    static QByteArray newKey();

    // Throws std::invalid_argument when the key is not 32 bytes long.
    explicit PushCipher(QByteArray key);
    ~PushCipher();
    PushCipher(const PushCipher &) = default;
    PushCipher &operator=(const PushCipher &) = default;

    using Entries = std::vector<std::pair<QString, QString>>;
    // The string-valued entries of the sealed JSON object, in its order (other values are dropped).
    // Throws PushCipherException.
    Entries open(const QString &payload) const;

private:
    QByteArray _key;
};

} // namespace velmo

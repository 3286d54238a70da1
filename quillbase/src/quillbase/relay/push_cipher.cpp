/*
 * Opens push payloads sealed by the relay. The steps are strict base64 decoding, splitting into
 * nonce, ciphertext and tag, AES-256-GCM decryption with the scheme label as associated data, and
 * a tag check. Only after the tag check is the plaintext required to be UTF-8 JSON holding an
 * object, and only its string values are kept. The AES-256-GCM implementation is fetched once for
 * the whole process. The key's QByteArray is shared between copies and wiped only by the last
 * holder. Crypto library failures throw VelmoError with a generic user text and the failing step
 * in the detail, while bad payloads throw PushCipherException.
 */
#include "quillbase/relay/push_cipher.h"

#include "core/json/json.h"

#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace velmo {

namespace {

// One cipher implementation, fetched once and shared by every PushCipher.
const EVP_CIPHER *aes256Gcm()
{
    // Function-local static initialisation runs once, even with concurrent callers. A failed fetch
    // stays null for the life of the process, and open() checks for that.
    static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

[[noreturn]] void cryptoFailure(const char *step)
{
    // Only the first queued error is reported. The queue is then cleared so later OpenSSL calls in
    // this thread do not see stale errors.
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw VelmoError(QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."),
                     QStringLiteral("push cipher: %1 failed %2").arg(QLatin1String(step), QLatin1String(text)));
}

// Lets unique_ptr free the context on every exit from open(), including each throw.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

PushCipherException::PushCipherException(QString message) : VelmoError(std::move(message))
{
}

QByteArray PushCipher::newKey()
{
    QByteArray key(kKeyLength, Qt::Uninitialized);
    // RAND_bytes returns 1 only on success, and any other value throws before the uninitialised
    // buffer can be returned.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeyLength) != 1)
        cryptoFailure("RAND_bytes");
    return key;
}

PushCipher::PushCipher(QByteArray key) : _key(std::move(key))
{
    // A 31- or 33-byte key throws here, so open() can always pass the key bytes as a full 32-byte
    // AES-256 key.
    if (_key.size() != kKeyLength) {
        const QString text = QStringLiteral("Ключ пуша — %1 байта, а не %2").arg(kKeyLength).arg(_key.size());
        throw std::invalid_argument(text.toStdString());
    }
}

PushCipher::~PushCipher()
{
    // Only the last holder of the shared bytes may wipe them.
    if (_key.isDetached())
        OPENSSL_cleanse(_key.data(), size_t(_key.size()));
}

PushCipher::Entries PushCipher::open(const QString &payload) const
{
    const auto decoded = QByteArray::fromBase64Encoding(
        payload.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // toLatin1 turns anything outside Latin-1 into '?', which the strict decoder refuses.
    // A length of 4n+1 cannot be base64 even without padding.
    if (!decoded || payload.size() % 4 == 1)
        throw PushCipherException(QStringLiteral("не base64"));
    const QByteArray &sealed = *decoded;
    // 28 bytes is the minimum. Exactly 28 gives an empty ciphertext, which is still authenticated
    // by its tag.
    if (sealed.size() < kNonceLength + kTagLength)
        throw PushCipherException(QStringLiteral("слишком коротко"));

    const auto *bytes = reinterpret_cast<const unsigned char *>(sealed.constData());
    // For 40 sealed bytes, cipherLength is 40 - 12 - 16 = 12, the ciphertext spans offsets 12 to
    // 23 and the tag starts at 24.
    const int cipherLength = int(sealed.size()) - kNonceLength - kTagLength;
    const unsigned char *nonce = bytes;
    const unsigned char *ciphertext = bytes + kNonceLength;
    const unsigned char *tag = bytes + kNonceLength + cipherLength;

    const EVP_CIPHER *cipher = aes256Gcm();
    if (!cipher)
        cryptoFailure("EVP_CIPHER_fetch");
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        cryptoFailure("EVP_CIPHER_CTX_new");
    // The cipher is set first with no key or nonce, so that the nonce length can be fixed before
    // the second init supplies both.
    if (EVP_DecryptInit_ex2(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1)
        cryptoFailure("EVP_DecryptInit_ex2");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1)
        cryptoFailure("set IV length");
    if (EVP_DecryptInit_ex2(ctx.get(), nullptr, reinterpret_cast<const unsigned char *>(_key.constData()), nonce,
                            nullptr)
        != 1)
        cryptoFailure("EVP_DecryptInit_ex2 key");

    int length = 0;
    // A null output pointer makes OpenSSL take these bytes as associated data. The label is fed
    // without its terminating NUL (sizeof minus 1).
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char *>(kSchemeLabel),
                          int(sizeof kSchemeLabel - 1))
        != 1)
        cryptoFailure("EVP_DecryptUpdate aad");

    QByteArray plain(cipherLength, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    int written = 0;
    // An empty ciphertext skips the update, but the tag is still set and checked below.
    if (cipherLength > 0) {
        if (EVP_DecryptUpdate(ctx.get(), out, &length, ciphertext, cipherLength) != 1)
            cryptoFailure("EVP_DecryptUpdate");
        written = length;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, const_cast<unsigned char *>(tag)) != 1)
        cryptoFailure("set tag");
    // The tag is checked here; nothing decrypted is used unless it matches.
    if (EVP_DecryptFinal_ex(ctx.get(), out + written, &length) != 1) {
        // The failed check's error is cleared and the partial plaintext is wiped before throwing,
        // so nothing unauthenticated leaves this function.
        ERR_clear_error();
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw PushCipherException(QStringLiteral("не тот ключ или данные испорчены"));
    }
    // Trims the buffer to the bytes that were actually produced.
    plain.truncate(written + length);

    // The decoded text is discarded. The stateless decoder is run only to learn whether the whole
    // buffer is valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(plain);
    if (utf8.hasError())
        throw PushCipherException(QStringLiteral("внутри не JSON"));
    Json value;
    try {
        value = Json::parse(plain.begin(), plain.end());
    } catch (const Json::exception &) {
        throw PushCipherException(QStringLiteral("внутри не JSON"));
    }
    if (!value.is_object())
        throw PushCipherException(QStringLiteral("внутри не объект"));

    Entries entries;
    // Numbers, booleans, null, arrays and nested objects are skipped without error.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it.value().is_string())
            entries.emplace_back(json::toQString(it.key()), json::toQString(it.value().get_ref<const std::string &>()));
    }
    return entries;
}

} // namespace velmo

// Record readers, the push cipher and address parsing take input from the relay, push messages,
// mail links and stored files: any input must give a value or the system's own error, never a crash.
#include "core/errors/velmo_error.h"
#include "core/json/json.h"
#include "features/accounts/domain/account_secret.h"
#include "features/accounts/domain/email_account.h"
#include "features/compose/domain/outgoing_message.h"
#include "features/mail/domain/message_item.h"
#include "quillbase/relay/push_cipher.h"
#include "quillbase/relay/relay_contract.h"

#include <cstddef>
#include <cstdint>

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);

    static const PushCipher cipher(QByteArray(32, '\x5a'));
    try {
        (void)cipher.open(text);
    } catch (const PushCipherException &) {
    }

    (void)parseAddressList(text);
    (void)ComposeRequest::mailto(QUrl(QStringLiteral("mailto:") + text));

    Json j;
    try {
        j = json::parse(bytes);
    } catch (const FormatError &) {
        return 0;
    }
    auto attempt = [&](auto read) {
        try {
            read();
        } catch (const FormatError &) {
        }
    };
    attempt([&] { (void)EmailAccount::fromJson(j).toJson(); });
    attempt([&] { (void)AccountSecret::fromJson(j)->toJson(); });
    attempt([&] { (void)ServerEndpoint::fromJson(j).toString(); });
    attempt([&] { (void)RelayAccountInfo::fromJson(j).toJson(); });
    attempt([&] { (void)OAuthAccess::fromJson(j).toJson(); });
    attempt([&] { (void)InstallationCredentials::fromJson(j); });
    attempt([&] { (void)RelayPairing::fromJson(j).toJson(); });
    attempt([&] { (void)RelayBrowser::fromJson(j).toJson(); });
    attempt([&] { (void)AttachmentInfo::fromJson(j).toJson(); });
    return 0;
}

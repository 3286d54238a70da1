/*
 * Writes each secret kind as a JSON object tagged by "type" and rebuilds the matching kind from
 * such an object; the type names written by toJson are the ones fromJson tests for.
 */
#include "features/accounts/domain/account_secret.h"

#include "quillbase/records/record_json.h"

namespace velmo {

Json PasswordSecret::toJson() const
{
    Json j = Json::object();
    j["type"] = "password";
    j["password"] = json::toStd(_password);
    return j;
}

Json GoogleSecret::toJson() const
{
    Json j = Json::object();
    j["type"] = "google";
    j["accessToken"] = json::toStd(_accessToken);
    j["refreshToken"] = json::toStd(_refreshToken);
    j["expiresAt"] = std::int64_t(expiresAt());
    return j;
}

Json RelayOAuthSecret::toJson() const
{
    Json j = Json::object();
    j["type"] = "relay_oauth";
    j["accessToken"] = json::toStd(_accessToken);
    j["expiresAt"] = std::int64_t(expiresAt());
    return j;
}

std::shared_ptr<const AccountSecret> AccountSecret::fromJson(const Json &value)
{
    json::requireObject(value, "secret");
    const Json *type = json::field(value, "type");
    // A missing or non-string type falls through to the password case, which then requires a
    // "password" string.
    const std::string kind = type && type->is_string() ? type->get<std::string>() : std::string();
    auto expiry = [&] {
        // Called only in the token branches, so a password secret needs no expiresAt; the value is
        // read through records::requireTruncated within the kMinMillis..kMaxMillis bounds.
        return records::requireTruncated(value, "expiresAt", records::kMinMillis, records::kMaxMillis);
    };
    if (kind == "google") {
        return std::make_shared<GoogleSecret>(json::requireString(value, "accessToken"),
                                              json::requireString(value, "refreshToken"), expiry());
    }
    if (kind == "relay_oauth")
        return std::make_shared<RelayOAuthSecret>(json::requireString(value, "accessToken"), expiry());
    return std::make_shared<PasswordSecret>(json::requireString(value, "password"));
}

} // namespace velmo

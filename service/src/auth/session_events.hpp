#pragma once

#include <string>

namespace uvra::auth {

// Told when the service ends sessions on its own, after the tokens are gone,
// outside any lock. The event-stream hub implements it to send
// `auth:disconnect` to the streams of those sessions.
class SessionEvents {
public:
    virtual ~SessionEvents() = default;
    // Every session of the user except the one on `except_device` was ended
    // (the password was changed from that device).
    virtual void user_signed_out(const std::string& user_id, const std::string& except_device) = 0;
    // The user's session on one device was ended (logout, or a refresh token
    // presented twice or by another device).
    virtual void device_signed_out(const std::string& user_id, const std::string& device_id) = 0;
};

class NoSessionEvents final : public SessionEvents {
public:
    void user_signed_out(const std::string&, const std::string&) override {}
    void device_signed_out(const std::string&, const std::string&) override {}
};

}  // namespace uvra::auth

#pragma once

#include <chrono>

namespace uvra::auth {

using Millis = std::chrono::milliseconds;

// Wall time in milliseconds since the epoch, the unit expiry times are stored
// in. Injected wherever a lifetime or a rate window is decided, so that tests
// move time instead of waiting for it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Millis now() const = 0;
};

class SystemClock final : public Clock {
public:
    Millis now() const override {
        return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch());
    }
};

}  // namespace uvra::auth

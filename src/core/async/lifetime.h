#pragma once

#include <memory>

namespace velmo {

// Lifetime guard for objects that are not QObjects (QObjects use QPointer): a coroutine takes a
// Guard before awaiting and checks it after each resume before touching its owner.
class Lifetime {
public:
    class Guard {
    public:
        explicit operator bool() const { return !_alive.expired(); }
        bool alive() const { return !_alive.expired(); }

    private:
        friend class Lifetime;
        explicit Guard(std::weak_ptr<char> alive) : _alive(std::move(alive)) {}
        std::weak_ptr<char> _alive;
    };
    Lifetime() = default;
    Lifetime(const Lifetime &) : Lifetime() {}
    Lifetime &operator=(const Lifetime &) { return *this; }
    Guard guard() const { return Guard(_alive); }
    // Ends the lifetime before the owner's members go: for a destructor that wakes its own waiters.
    void end() { _alive.reset(); }

private:
    std::shared_ptr<char> _alive = std::make_shared<char>(0);
};

} // namespace velmo

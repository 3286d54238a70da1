#pragma once

// Lazily created, long-lived services. A service is made on first use from its registered factory;
// a factory that failed keeps its failure, which every later get() rethrows (failed providers are
// not retried). Tests replace services with override() before first use.

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <typeindex>

namespace velmo {

class ServiceContainer {
public:
    template<typename T>
    using Factory = std::function<std::shared_ptr<T>(ServiceContainer &)>;

    template<typename T>
    void provide(Factory<T> factory)
    {
        auto &slot = _slots[typeid(T)];
        slot = Slot{};
        slot.factory = [factory = std::move(factory)](ServiceContainer &c) -> std::shared_ptr<void> {
            return factory(c);
        };
    }

    template<typename T>
    void override(std::shared_ptr<T> instance)
    {
        auto &slot = _slots[typeid(T)];
        slot = Slot{};
        slot.instance = std::move(instance);
    }

    template<typename T>
    std::shared_ptr<T> get()
    {
        return std::static_pointer_cast<T>(resolve(typeid(T)));
    }

    template<typename T>
    bool created() const
    {
        auto it = _slots.find(typeid(T));
        return it != _slots.end() && it->second.instance;
    }

    // The container the app runs on; tests make their own.
    static ServiceContainer &instance();

private:
    struct Slot {
        std::function<std::shared_ptr<void>(ServiceContainer &)> factory;
        std::shared_ptr<void> instance;
        std::exception_ptr failure;
        bool creating = false;
    };
    std::shared_ptr<void> resolve(std::type_index type);
    std::map<std::type_index, Slot> _slots;
};

} // namespace velmo

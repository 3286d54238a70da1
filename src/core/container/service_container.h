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

    // T when it is provided, else null: for work that takes its services before it suspends, in
    // containers that may lack one it needs only on some paths.
    template<typename T>
    std::shared_ptr<T> find()
    {
        return has<T>() ? get<T>() : nullptr;
    }

    // A service taken earlier with find(), when it is needed: the same failure as get() when the
    // container did not provide it, without touching the container (it may have ended meanwhile).
    template<typename T>
    static std::shared_ptr<T> required(std::shared_ptr<T> service)
    {
        if (!service)
            throwNotProvided(typeid(T));
        return service;
    }

    // Whether a factory or an instance is registered for T.
    template<typename T>
    bool has() const
    {
        return _slots.count(typeid(T)) > 0;
    }

    template<typename T>
    bool created() const
    {
        auto it = _slots.find(typeid(T));
        return it != _slots.end() && it->second.instance;
    }

    // The container the app runs on. Screens and view models read it at each use; a test installs
    // its own for a while with ScopedInstance.
    static ServiceContainer &instance();

    class ScopedInstance {
    public:
        explicit ScopedInstance(ServiceContainer &container);
        ~ScopedInstance();
        ScopedInstance(const ScopedInstance &) = delete;
        ScopedInstance &operator=(const ScopedInstance &) = delete;

    private:
        ServiceContainer *_previous;
    };

private:
    [[noreturn]] static void throwNotProvided(std::type_index type);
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

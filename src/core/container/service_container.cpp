/*
 * Resolves services lazily and tracks which container is current: instance() returns the container
 * a ScopedInstance installed, or a function-local static while none is installed. resolve() runs a
 * slot's factory once and caches either the instance or the thrown failure. A per-slot creating
 * flag catches a factory that asks, directly or through other services, for its own type.
 */
#include "core/container/service_container.h"

#include "core/errors/velmo_error.h"

namespace velmo {

namespace {
// Only ScopedInstance writes this; while it is null, instance() uses the static fallback.
ServiceContainer *g_installed = nullptr;
}

ServiceContainer &ServiceContainer::instance()
{
    if (g_installed)
        return *g_installed;
    static ServiceContainer container;
    return container;
}

// Remembering the previous container lets nested scopes unwind in reverse: with A installed,
// installing B and then destroying B's scope puts A back.
ServiceContainer::ScopedInstance::ScopedInstance(ServiceContainer &container) : _previous(g_installed)
{
    g_installed = &container;
}

ServiceContainer::ScopedInstance::~ScopedInstance()
{
    g_installed = _previous;
}

void ServiceContainer::throwNotProvided(std::type_index type)
{
    throw VelmoError(QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."),
                     QStringLiteral("no provider for %1").arg(QString::fromLatin1(type.name())));
}

// Checked in this order: a cached instance, then a cached failure, then the cycle guard. So a
// failed slot rethrows without running its factory again.
std::shared_ptr<void> ServiceContainer::resolve(std::type_index type)
{
    auto it = _slots.find(type);
    if (it == _slots.end())
        throwNotProvided(type);
    if (it->second.instance)
        return it->second.instance;
    if (it->second.failure)
        std::rethrow_exception(it->second.failure);
    // The flag is true only while this slot's factory runs, so reaching here means creating this
    // type needed this type.
    if (it->second.creating)
        throw VelmoError(QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."),
                         QStringLiteral("provider cycle at %1").arg(QString::fromLatin1(type.name())));
    it->second.creating = true;
    // A copy, because the factory may call provide or override for its own type, which replaces
    // the slot's function while it runs.
    auto factory = it->second.factory;
    try {
        auto made = factory(*this);
        // The factory may have registered other slots; look the slot up again.
        auto &slot = _slots[type];
        slot.creating = false;
        slot.instance = made;
        return made;
    } catch (...) {
        auto &slot = _slots[type];
        slot.creating = false;
        slot.failure = std::current_exception();
        throw;
    }
}

} // namespace velmo

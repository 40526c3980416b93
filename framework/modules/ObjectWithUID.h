#pragma once

#include "framework/Registry.h"
#include "framework/modules/TimestampUid.h"

#include <string>
#include <utility>

namespace Vuvazi
{
/** An object entered under its uid in a name registry for its whole life. */
template <class T> class ObjectWithUID
{
public:
    using NameRegistry = Registry<T*>;

    /** self is the object being built (registered as it is, before its construction ends). An empty
        uid is replaced by a fresh timestamp uid; a taken one may be renamed by the registry. */
    ObjectWithUID(T* self, NameRegistry* registry, std::string uid)
        : registry(registry), uid(std::move(uid)), self(self)
    {
        if (this->uid.empty()) this->uid = makeTimestampUid();
        enter();
    }

    virtual ~ObjectWithUID() { leave(); }

    ObjectWithUID(const ObjectWithUID&) = delete;
    ObjectWithUID& operator=(const ObjectWithUID&) = delete;

    const std::string& getUid() const { return uid; }
    NameRegistry* getRegistry() const { return registry; }

    /** Moves the object to another uid (the registry's renaming rule applies). */
    void changeUid(const std::string& newUid)
    {
        leave();
        uid = newUid;
        enter();
    }

protected:
    NameRegistry* registry;
    std::string uid;

private:
    T* self;

    void enter()
    {
        if (registry != nullptr) registry->registerName(uid, self);
    }
    void leave()
    {
        // Only our own entry: a registry without a renamer may have kept another object under the uid.
        if (registry != nullptr && registry->lookup(uid) == self) registry->unregisterName(uid);
    }
};
} // namespace Vuvazi

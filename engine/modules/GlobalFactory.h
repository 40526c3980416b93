#pragma once

#include "framework/threads/Executionner.h"

#include <map>

namespace Vuvazi
{
/** The root of the factories of one family of objects. */
template <class Base, class InfoPtr, class Key, class... Args> class Factory
{
public:
    virtual ~Factory() = default;
};

/** The registry of one family: for each key, the creator of its objects and its info record.
    Keys are ordered (and compared) with std::less, byte by byte for texts. Filled once, before
    the first lookup; never locked. */
template <class Base, class InfoPtr, class Key, class... Args>
class GlobalFactory : public Factory<Base, InfoPtr, Key, Args...>
{
public:
    using Creator = Base* (*)(Args...);
    struct Entry
    {
        Creator creator = nullptr;
        InfoPtr info{};
    };

    GlobalFactory() = default;
    GlobalFactory(const GlobalFactory&) = delete;
    GlobalFactory& operator=(const GlobalFactory&) = delete;

    /** Enters the key; a key already entered keeps its first creator and record. A null creator
        enters a type whose objects cannot be made yet. */
    void registerCreator(const Key& key, Creator creator, InfoPtr info)
    {
        entries.emplace(key, Entry{creator, info});
    }

    /** Gives the entry of the key the creator when it has none yet (an entry that has one keeps
        it, as registerCreator keeps the first). False when the key has no entry: nothing is
        entered then. */
    bool setCreator(const Key& key, Creator creator)
    {
        const auto found = entries.find(key);
        if (found == entries.end()) return false;
        if (found->second.creator == nullptr) found->second.creator = creator;
        return true;
    }

    /** The entry of the key, or null. */
    const Entry* find(const Key& key) const
    {
        const auto found = entries.find(key);
        return found != entries.end() ? &found->second : nullptr;
    }

    /** A new object of the key (the caller owns it), or null when the key has no creator. */
    Base* create(const Key& key, Args... args) const
    {
        const Entry* entry = find(key);
        Creator creator = entry != nullptr && entry->creator != nullptr ? entry->creator : fallback;
        return creator(args...);
    }

    const std::map<Key, Entry>& getEntries() const { return entries; }

private:
    static Base* createNothing(Args...) { return nullptr; }

    std::map<Key, Entry> entries;
    Creator fallback = &createNothing;
};

/** What makes objects of one family from their keys. */
template <class Base, class InfoPtr, class Key, class... Args> class InternalPluginFactory
{
public:
    virtual ~InternalPluginFactory() = default;
    /** A new object of the key (the caller owns it), or null when the key makes none. */
    virtual Base* createPlugin(const Key& key, Args... args) = 0;
};

/** The process-wide maker of one family, over that family's process-wide registry. Creating it
    creates the registry first, so the process teardown (newest first) destroys this object
    before the registry it points to. */
template <class Base, class InfoPtr, class Key, class... Args>
class GlobalPluginFactory : public InternalPluginFactory<Base, InfoPtr, Key, Args...>
{
public:
    using Registry = GlobalFactory<Base, InfoPtr, Key, Args...>;

    GlobalPluginFactory() : registry(Executionner<Registry>::getInstance()) {}
    GlobalPluginFactory(const GlobalPluginFactory&) = delete;
    GlobalPluginFactory& operator=(const GlobalPluginFactory&) = delete;

    Base* createPlugin(const Key& key, Args... args) override { return registry->create(key, args...); }

    Registry& getRegistry() const { return *registry; }

    /** The family's singleton, created (with its registry) on first use. */
    static GlobalPluginFactory& get() { return *Executionner<GlobalPluginFactory>::getInstance(); }

private:
    Registry* registry;
};
} // namespace Vuvazi

#pragma once

#include <functional>
#include <map>
#include <string>

namespace Vuvazi
{
/** A keyed registry of values it does not own. With a renamer, a taken key given to
    registerName is changed in the caller's variable until it is free. No lock. */
template <typename Value, typename Key = std::string, typename Map = std::map<Key, Value>> class Registry
{
public:
    Registry() = default;
    virtual ~Registry() = default;

    /** Enters the value under the key, renaming the key first while it is taken and a renamer
        is set. Without a renamer a taken key leaves the registry unchanged. */
    void registerName(Key& key, Value value)
    {
        if (renamer)
        {
            while (names.find(key) != names.end())
            {
                Key next = renamer(key);
                if (next == key) return; // a renamer that makes no progress cannot free the key
                key = std::move(next);
            }
        }
        names.emplace(key, value);
    }

    /** Removes the key's entry; false when there was none. */
    bool unregisterName(const Key& key) { return names.erase(key) > 0; }

    /** The value entered under the key, or a value-initialised one (null) when absent. */
    Value lookup(const Key& key) const
    {
        const auto found = names.find(key);
        return found == names.end() ? Value{} : found->second;
    }

    std::function<Key(const Key&)> renamer;
    Map names;
};

/** The renamer of an instrument's registry: the key followed by "_". */
inline std::string appendUnderscore(const std::string& key)
{
    return key + "_";
}
} // namespace Vuvazi

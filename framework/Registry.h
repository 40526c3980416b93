#pragma once

#include <functional>
#include <map>
#include <string>
#include <unordered_map>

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
            // Many objects asking for one key would each walk the whole chain of renamings taken
            // before them; the last key handed out for a request says where the free ones start.
            // It holds while nothing has left the registry since (every key up to it is taken).
            const Key requested = key;
            if (const auto hint = lastRenamed.find(requested);
                hint != lastRenamed.end() && names.find(hint->second) != names.end())
                key = hint->second;
            while (names.find(key) != names.end())
            {
                Key next = renamer(key);
                if (next == key) return; // a renamer that makes no progress cannot free the key
                key = std::move(next);
            }
            if (!(key == requested)) lastRenamed[requested] = key;
        }
        names.emplace(key, value);
    }

    /** Removes the key's entry; false when there was none. */
    bool unregisterName(const Key& key)
    {
        if (names.erase(key) == 0) return false;
        // A freed key may be the first free one of any chain.
        lastRenamed.clear();
        return true;
    }

    /** Removes every entry. */
    void clear()
    {
        names.clear();
        lastRenamed.clear();
    }

    /** The value entered under the key, or a value-initialised one (null) when absent. */
    Value lookup(const Key& key) const
    {
        const auto found = names.find(key);
        return found == names.end() ? Value{} : found->second;
    }

    std::function<Key(const Key&)> renamer;
    Map names;

private:
    std::unordered_map<Key, Key> lastRenamed;
};

/** The renamer of an instrument's registry: the key followed by "_". */
inline std::string appendUnderscore(const std::string& key)
{
    return key + "_";
}
} // namespace Vuvazi

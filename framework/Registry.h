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
            // It holds while no key of the request's family has left the registry since (every
            // key up to it is taken), and is taken back one step when that last key leaves.
            const Key requested = key;
            auto& family = lastRenamed[familyOf(requested)];
            Key before = key;
            if (const auto hint = family.find(requested);
                hint != family.end() && names.find(hint->second.last) != names.end())
                key = hint->second.last;
            while (names.find(key) != names.end())
            {
                Key next = renamer(key);
                if (next == key) return; // a renamer that makes no progress cannot free the key
                before = std::move(key);
                key = std::move(next);
            }
            if (!(key == requested)) family[requested] = Shortcut{std::move(before), key};
        }
        names.emplace(key, value);
    }

    /** Removes the key's entry; false when there was none. */
    bool unregisterName(const Key& key)
    {
        if (names.erase(key) == 0) return false;
        if (!renamer) return true;
        // A freed key may be the first free one of any chain of its family: a shortcut that ends
        // at it steps back to the key before it, the others of the family are forgotten.
        const auto family = lastRenamed.find(familyOf(key));
        if (family == lastRenamed.end()) return true;
        for (auto it = family->second.begin(); it != family->second.end();)
        {
            if (it->second.last == key && !(it->second.before == key))
            {
                it->second.last = it->second.before;
                ++it;
            }
            else
                it = family->second.erase(it);
        }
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
    /** With a renamer: the key from which the renamer's chains through a key start (every key
        of one chain has the same stem). Lets a removal touch only the shortcuts of its own
        chains; without it every key is of one family. */
    std::function<Key(const Key&)> stemOf;
    Map names;

private:
    Key familyOf(const Key& key) const { return stemOf ? stemOf(key) : Key{}; }

    /** The last key handed out for a request, and the taken key before it in the chain. */
    struct Shortcut
    {
        Key before;
        Key last;
    };
    // Per stem: the shortcut of each request.
    std::unordered_map<Key, std::unordered_map<Key, Shortcut>> lastRenamed;
};

/** The renamer of an instrument's registry: the key followed by "_". */
inline std::string appendUnderscore(const std::string& key)
{
    return key + "_";
}

/** The stem of appendUnderscore's chains: the key without its trailing "_" characters. */
inline std::string withoutTrailingUnderscores(const std::string& key)
{
    const std::size_t end = key.find_last_not_of('_');
    return end == std::string::npos ? std::string() : key.substr(0, end + 1);
}
} // namespace Vuvazi

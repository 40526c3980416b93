#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vuvazi
{
/** A menu tree as a flat list of labels: each label is a path split at every character of the
    separator text, the last part naming the entry, the others its sub-menus. A label may start
    with the flag prefix: byte 0x01, flag characters ('!' disabled, 'T' title, '*' checked, '-'
    separator line) and a space (or the end of the label). */
class TreeStructure
{
public:
    enum Flags : std::int32_t
    {
        flagDisabled = 1 << 0,
        flagChecked = 1 << 1,
        flagTitle = 1 << 3,
        flagSeparator = 1 << 4,
    };

    explicit TreeStructure(std::string separator) : separator(std::move(separator)) {}
    virtual ~TreeStructure() = default;

    /** Appends a label (an empty one is not appended). */
    virtual void addItem(const std::string& label);
    virtual void clear();

    const std::string& getSeparator() const { return separator; }
    const std::vector<std::string>& getItems() const { return items; }
    std::size_t size() const { return items.size(); }
    /** The label of an item; empty for an index out of range. */
    std::string getLabel(int index) const;
    /** The path of a label without its flag prefix, split at the separator characters. */
    std::vector<std::string> splitPath(const std::string& label) const;

    /** The label without its flag prefix; the flags read go to flags. */
    static std::string stripFlagPrefix(const std::string& label, std::int32_t& flags);
    static std::string stripFlagPrefix(const std::string& label)
    {
        std::int32_t ignored = 0;
        return stripFlagPrefix(label, ignored);
    }

    /** Told of each item appended (its index) and of every change (appending or clearing). */
    std::function<void(int index)> onItemAdded;
    std::function<void()> onChanged;

protected:
    void notifyAdded(int index)
    {
        if (onItemAdded) onItemAdded(index);
        if (onChanged) onChanged();
    }

    std::string separator;
    std::vector<std::string> items;
};
} // namespace Vuvazi

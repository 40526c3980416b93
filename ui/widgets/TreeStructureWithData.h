#pragma once

#include "ui/widgets/TreeStructure.h"

#include <map>
#include <optional>

namespace Vuvazi
{
/** A menu tree whose items carry values: at most one value per item index, the first given. */
template <typename T> class TreeStructureWithData : public TreeStructure
{
public:
    using TreeStructure::addItem;
    using TreeStructure::TreeStructure;

    /** Appends the label (not an empty one) and records value under the last item's index
        unless that index has one already. */
    void addItem(const std::string& label, const T& value)
    {
        TreeStructure::addItem(label);
        if (items.empty()) return;
        values.emplace(static_cast<int>(items.size()) - 1, value);
    }
    void clear() override
    {
        values.clear();
        TreeStructure::clear();
    }

    /** The value recorded for an item, or none. */
    std::optional<T> getValue(int index) const
    {
        const auto it = values.find(index);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }
    const std::map<int, T>& getValues() const { return values; }

private:
    std::map<int, T> values;
};
} // namespace Vuvazi

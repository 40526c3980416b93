#pragma once

#include <functional>
#include <map>
#include <string>

namespace Vuvazi
{
class CustomPanelItem;

/** Makes panel items of a kind by name for the containers' descriptions. Process-wide; the
    product registers no kind (its scripts build the panels), so an unknown kind gives no item. */
class PanelItemFactory
{
public:
    /** Makes an item of the kind with the given item name; none when it cannot. */
    using Creator = std::function<CustomPanelItem*(const std::string& name)>;

    static PanelItemFactory& get();

    void registerKind(const std::string& kind, Creator creator) { creators[kind] = std::move(creator); }
    void unregisterKind(const std::string& kind) { creators.erase(kind); }
    /** A new item of the kind, or whatever the default creator gives (none unless set). */
    CustomPanelItem* create(const std::string& kind, const std::string& name) const
    {
        const auto it = creators.find(kind);
        if (it != creators.end()) return it->second(name);
        return defaultCreator ? defaultCreator(name) : nullptr;
    }
    void setDefaultCreator(Creator creator) { defaultCreator = std::move(creator); }

private:
    std::map<std::string, Creator> creators;
    Creator defaultCreator;
};
} // namespace Vuvazi

/*
 * Gives a scripted list its scrollbar width and a provisional frame at construction, then its real
 * frame in init, once its class name is known.
 */
#include "ui/editor/CustomScrollList.h"

#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/NamedObject.h"

namespace Vuvazi
{
namespace
{
using Class = NamedObject<CustomClassName>;

// The class's own value wins, then the skin-wide one, then 10.
Platform::CCoord listScrollbarWidth()
{
    return Class::read("scrollbarWidth", GuiProperties::get().lookupInt("scrollbarWidth", 10));
}
} // namespace

CustomScrollList::CustomScrollList(std::string name)
    : CustomPanelItem(std::move(name)), ScrollingBoxesListDisplayer(Class::getOwnRect(), listScrollbarWidth())
{
}

CustomScrollList::~CustomScrollList()
{
    releaseScriptObject();
}

void CustomScrollList::init(const picojson::value& description, const std::string& name,
                            const std::string& itemClassName, CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    // The base init must come first; the current size serves as the fallback. The mouse area is
    // set separately and has to match the frame.
    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
}
} // namespace Vuvazi

#pragma once

#include "ui/widgets/AbstractPanel.h"
#include "ui/widgets/NamedObject.h"

namespace Vuvazi
{
/** The panel of skin class Name, on the class's own frame: "backgroundBitmap", "backgroundColor",
    "borderColor" (both none by default), "radius" and "borderWidth" (0). */
template <const char* Name> class Panel : public AbstractPanel, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    Panel() : AbstractPanel(Named::getOwnRect())
    {
        setBackground(Named::getBitmapProperty("backgroundBitmap"));
        setPanelColors(Named::getColorProperty("backgroundColor", SkinValues::noColour),
                       Named::getColorProperty("borderColor", SkinValues::noColour));
        setRadius(Named::getIntProperty("radius", 0));
        setBorderWidth(Named::getIntProperty("borderWidth", 0));
    }
};
} // namespace Vuvazi

#pragma once

#include "ui/widgets/AbstractBitmapBox.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>

namespace Vuvazi
{
/** The filmstrip box of skin class Name: its "backgroundBitmap" (and "backgroundBitmap.hover",
    the plain one by default) of frameCount frames, at "position", sized to one frame; "hasHover"
    (default true) shows the hover bitmap while the mouse is over it. */
template <const char* Name> class BitmapBox : public AbstractBitmapBox, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    explicit BitmapBox(int frameCount = 1, Platform::CControlListener* listener = nullptr,
                       std::int32_t tag = -1)
        : AbstractBitmapBox(Platform::CRect{0.0, 0.0, 1.0, 1.0}, listener, tag)
    {
        bitmap.reset(Named::getBitmapProperty("backgroundBitmap"));
        hoverBitmap.reset(Named::getHoverBitmapProperty("backgroundBitmap", bitmap.get()));
        setHoverEnabled(Named::getBoolProperty("hasHover", true));
        const int frames = std::max(1, frameCount);
        const double width = bitmap ? bitmap->getWidth() : 1.0;
        const double height = bitmap ? bitmap->getHeight() / frames : 1.0;
        const Platform::CPoint at = Named::getPointProperty("position");
        const Platform::CRect rect{at.x, at.y, at.x + width, at.y + height};
        setViewSize(rect, false);
        setMouseableArea(rect);
        updateFrames();
    }

    Platform::CBitmap* getBitmap(const char* variant) override
    {
        return isVariant(variant, VARIANT_HOVER) && hoverBitmap ? hoverBitmap.get() : bitmap.get();
    }

protected:
    Platform::SharedPointer<Platform::CBitmap> bitmap;
    Platform::SharedPointer<Platform::CBitmap> hoverBitmap;
};
} // namespace Vuvazi

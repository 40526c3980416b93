/*
 * Draws a container from the skin records of its class and variant, and copies it together with
 * its children. The look is pushed into the base container by applySkin, which runs again on a
 * hover change and picks the record for the variant of that moment.
 */
#include "ui/editor/NamedContainer.h"

#include "ui/editor/Named.h"
#include "ui/widgets/NamedObject.h"

namespace Vuvazi
{
NamedContainer::NamedContainer(const Platform::CRect& size) : OverlayedContainer(size)
{
    // Unlike a widget, a container only follows the mouse when its skin asks: a skin without
    // hover keys would otherwise lose its colours while the mouse is over it.
    setHoverTracking(Named(CustomClassName).getBoolProperty("hasHover", false));
}

// A derived class that does not override this is copied as a plain NamedContainer.
Platform::CBaseObject* NamedContainer::newCopy() const
{
    auto* copy = new NamedContainer(getViewSize());
    copyInto(*copy);
    return copy;
}

void NamedContainer::copyInto(NamedContainer& copy) const
{
    copy.setHoverTracking(isHoverTracking());
    copy.setTransparency(getTransparency());
    copy.setMouseEnabled(getMouseEnabled());
    copy.setBackgroundColor(getBackgroundColor());
    copy.setBackground(getBackground());
    forEachChild(
        [&copy](Platform::CView* child)
        {
            // The cast also gives null for a null copy, so such a child is left out.
            if (auto* duplicate = dynamic_cast<Platform::CView*>(child->newCopy())) copy.addView(duplicate);
        });
}

// This and getBorderProperties must name the same skin class, or border and background come from
// different skins.
const NamedContainerProperties& NamedContainer::getProperties(const char* variant)
{
    return NamedContainerProperties::of(CustomClassName, variant);
}

const ContainerBorderProperties& NamedContainer::getBorderProperties(const char* variant)
{
    return ContainerBorderProperties::of(CustomClassName, variant);
}

void NamedContainer::applySkin()
{
    const NamedContainerProperties& record = current();
    setBackground(record.backgroundBitmap.get());
    setBackgroundColor(record.backgroundColor);
    setTransparency(record.backgroundColor.alpha != 255);
    invalid();
}

bool NamedContainer::addView(Platform::CView* view, const Platform::CRect& mouseableArea, bool mouseEnabled)
{
    // The mouse settings are touched only once the view has been accepted.
    if (!addView(view)) return false;
    view->setMouseEnabled(mouseEnabled);
    view->setMouseableArea(mouseableArea);
    return true;
}
} // namespace Vuvazi

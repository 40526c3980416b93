/*
 * Runs a drum pad whose look has two sources, the mouse and the host's notes. Both end in
 * activity, the opacity at which drawBackgroundRect lays the active picture over the background. A
 * press takes precedence: hostIdle goes on tracking the host meanwhile, and release falls back to
 * what it recorded. Only press, release and a learned pad call the script.
 */
#include "ui/controls/CustomPad.h"

#include "engine/PluginEvents.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"

namespace Reru
{
using namespace Platform;

namespace
{
bool isLeftAlone(const CButtonState& buttons)
{
    // Equality, not a bit test: left and right held together do not count.
    return buttons.getButtonState() == kLButton;
}
} // namespace

CustomPad::CustomPad(std::string name) : CustomReruItem(std::move(name)) {}

CustomPad::~CustomPad()
{
    disconnectAll();
}

void CustomPad::init(const picojson::value& description, const std::string& name,
                     const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    CustomContainer::init(description, name, itemClassName, ownerUI);
    if (PluginEvents* events = pluginEventsOf(ownerUI)) watch(*events);
}

void CustomPad::watch(PluginEvents& events)
{
    events.padLearned.connectScoped(*this, [this](const std::string& name) { padLearned(name); });
}

void CustomPad::padLearned(const std::string& name)
{
    if (name == internalPad) callScript("whenPadLearned");
}

const char* CustomPad::getVariant()
{
    if (pressed) return "selected";
    return CustomContainer::getVariant();
}

CBitmap* CustomPad::getBackgroundBitmap()
{
    // The background stays the default one even while getVariant answers "selected"; the press
    // shows through the overlay.
    return getProperties("default").backgroundBitmap.get();
}

void CustomPad::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    CustomContainer::drawBackgroundRect(context, updateRect);
    if (activity != 0.0f && activePicture) activePicture->draw(*context, getViewSize(), {}, activity);
}

void CustomPad::press()
{
    // The script may drop the pad from its panel, so this reference keeps it alive until the call
    // returns.
    SharedPointer<CView> self(this);
    pressed = true;
    activity = 1.0f;
    invalid();
    callScript("whenSet");
}

void CustomPad::release()
{
    SharedPointer<CView> self(this);
    pressed = false;
    // If the host's note still has idles left, the picture stays lit and a later hostIdle darkens
    // it.
    activity = hostLit ? 1.0f : 0.0f;
    invalid();
    callScript("whenUnset");
}

void CustomPad::hostIdle(bool struck)
{
    // A strike sets the count to 3; idles without one take it to 2, 1 and 0, so the pad goes dark
    // at the third. A new strike in between starts again from 3.
    if (struck)
        litIdlesLeft = hostLitIdles;
    else if (litIdlesLeft > 0)
        --litIdlesLeft;
    const bool lit = litIdlesLeft > 0;
    if (lit == hostLit) return;
    hostLit = lit;
    // hostLit is already updated, so release will pick it up.
    if (pressed) return;
    activity = lit ? 1.0f : 0.0f;
    invalid();
}

CMouseEventResult CustomPad::onMouseDown(CPoint&, const CButtonState& buttons)
{
    if (!isLeftAlone(buttons)) return kMouseEventNotHandled;
    press();
    return kMouseEventHandled;
}

CMouseEventResult CustomPad::onMouseMoved(CPoint&, const CButtonState&)
{
    return kMouseEventHandled;
}

CMouseEventResult CustomPad::onMouseUp(CPoint&, const CButtonState& buttons)
{
    if (!isLeftAlone(buttons)) return kMouseEventNotHandled;
    release();
    return kMouseEventHandled;
}

CMouseEventResult CustomPad::onMouseCancel()
{
    if (pressed) release();
    return kMouseEventHandled;
}

bool CustomPad::notifyRemoved(CView* parent)
{
    // A drum held when its panel goes would never hear its release.
    if (pressed) release();
    return CustomReruItem::notifyRemoved(parent);
}

void CustomPad::scriptSetActiveBackground(std::string value)
{
    activeBackground = std::move(value);
    // Reads the member because value has been moved from. A null picture makes drawBackgroundRect
    // skip the overlay.
    activePicture = activeBackground.empty() ? nullptr : getBitmapProperty(activeBackground, nullptr);
    invalid();
}

void CustomPad::scriptSetUseAlphaVelocity(bool state)
{
    useAlphaVelocity = state;
    invalid();
}
} // namespace Reru

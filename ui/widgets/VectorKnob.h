/*
 * Binds the drawing and mouse handling of VectorKnobBase to the properties of one skin class. The
 * constructor and the base's draw and drag code get their settings through lookOf, which asks the
 * shared property store for a record and supplies readLook to build it. Gestures go the other way:
 * the base works out a new value and passes it to setValueFromUser, which stores it, redraws and
 * tells the listener.
 */
#pragma once

#include "ui/widgets/NamedObject.h"
#include "ui/widgets/VectorKnobBase.h"

#include <string>

namespace Vuvazi
{
/** The vector knob of skin class Name, on the class's frame. "hasHover" (true) enables the hover
    look. Each look is read once per class and kept by the store; the hover look reads each key
    with ".hover" appended, the plain value as default. */
template <const char* Name> class VectorKnob : public VectorKnobBase, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    explicit VectorKnob(Platform::CControlListener* listener = nullptr, std::int32_t tag = -1)
        : VectorKnobBase(Named::getOwnRect(), listener, tag)
    {
        setHoverEnabled(Named::getBoolProperty("hasHover", true));
        // The mouse area is set once, from the default look alone: an inset of (4, 2) on a view
        // spanning (0, 0, 40, 40) gives (4, 2, 36, 38).
        const Platform::CPoint inset = lookOf(VARIANT_NONE).mouseableAreaInset;
        setMouseableArea(
            {size.left + inset.x, size.top + inset.y, size.right - inset.x, size.bottom - inset.y});
    }

    bool isTypeOf(std::string_view className) const override
    {
        return className == "VectorKnob" || VectorKnobBase::isTypeOf(className);
    }

    /** While held, user gestures change the value without telling the listener. */
    void setNotificationsHeld(bool state) { notificationsHeld = state; }
    bool areNotificationsHeld() const { return notificationsHeld; }

    void setValueFromUser(float newValue) override
    {
        // A gesture that leaves the value as it was, such as dragging on at the maximum, causes
        // neither a redraw nor a notification.
        if (newValue == value) return;
        // The listener may drop the last other reference to the knob, so self keeps it alive until
        // the call returns.
        Platform::SharedPointer<Platform::CControl> self(this);
        setValue(newValue);
        invalid();
        if (!notificationsHeld && listener) listener->valueChanged(this);
    }

    const Look& getLook(const char* variant) const override { return lookOf(variant); }

    static const Look& lookOf(const char* variant)
    {
        // Variants other than hover map to the default look, so a class has at most two records
        // here.
        const char* known = isVariant(variant, VARIANT_HOVER) ? VARIANT_HOVER : VARIANT_NONE;
        return GuiProperties::get().record<Look>(std::string("VectorKnob:") + Name + ":" + known,
                                                 [known] { return readLook(known); });
    }

private:
    // With "arcLineWidth" 3 and "arcLineWidth.hover" 5 the default look gets 3 and the hover look
    // 5; without the second key both get 3, and with neither both get the fallback.
    template <typename T>
    static T readForLook(std::string_view property, const char* variant, const T& fallback)
    {
        T plain = Named::read(property, fallback);
        if (isVariant(variant, VARIANT_NONE)) return plain;
        std::string key(property);
        key += '.';
        key += variant;
        return Named::read(key, plain);
    }

    // The fallback's type picks T, so the bitmap reads must name it (nullptr would deduce
    // std::nullptr_t) and dragDirection is cast to int.
    static Look* readLook(const char* v)
    {
        auto* look = new Look;
        const Platform::CColor none = SkinValues::noColour;
        look->backgroundBitmap.reset(readForLook<Platform::CBitmap*>("backgroundBitmap", v, nullptr));
        look->textureBitmap.reset(readForLook<Platform::CBitmap*>("textureBitmap", v, nullptr));
        look->lightingBitmap.reset(readForLook<Platform::CBitmap*>("lightingBitmap", v, nullptr));
        look->textureAlpha = readForLook("textureAlpha", v, 0.5f);
        look->lightingAlpha = readForLook("lightingAlpha", v, 0.5f);
        look->font = readForLook("font", v, SkinValues::defaultFont());
        look->textColor = readForLook("textColor", v, none);
        look->arcColor = readForLook("arcColor", v, none);
        look->discFrameColor = readForLook("discFrameColor", v, none);
        look->discBackgroundColor = readForLook("discBackgroundColor", v, none);
        look->arcLineWidth = readForLook("arcLineWidth", v, 1);
        // A width of 0 makes draw skip the part, so the disc frame, the secondary arc and the mark
        // each need a width as well as a colour.
        look->discLineWidth = readForLook("discLineWidth", v, 0);
        look->arcInsetX = readForLook("arcInsetX", v, 0);
        look->arcInsetY = readForLook("arcInsetY", v, 0);
        look->secondaryArcColor = readForLook("secondaryArcColor", v, none);
        look->secondaryArcLineWidth = readForLook("secondaryArcLineWidth", v, 0);
        look->secondaryArcHandleStartLength = readForLook("secondaryArcHandleStartLength", v, 0);
        look->secondaryArcHandleEndLength = readForLook("secondaryArcHandleEndLength", v, 0);
        look->secondaryArcHandleStartColor = readForLook("secondaryArcHandleStartColor", v, none);
        look->secondaryArcHandleEndColor = readForLook("secondaryArcHandleEndColor", v, none);
        look->secondaryArcInsetX = readForLook("secondaryArcInsetX", v, 0);
        look->secondaryArcInsetY = readForLook("secondaryArcInsetY", v, 0);
        look->discInsetX = readForLook("discInsetX", v, 0);
        look->discInsetY = readForLook("discInsetY", v, 0);
        look->markColor = readForLook("markColor", v, none);
        look->markWidth = readForLook("markWidth", v, 0);
        look->markLength = readForLook("markLength", v, 0);
        look->markLengthCoeff = readForLook("markLengthCoeff", v, 1.0f);
        look->mouseableAreaInset = readForLook("mouseableAreaInset", v, Platform::CPoint{});
        look->dragDirection = readForLook("dragDirection", v, static_cast<int>(dragBoth));
        look->dragScale = readForLook("dragScale", v, 1.0f);
        return look;
    }

    // Tested in setValueFromUser only; the valueChanged that the base's endEdit sends under
    // notifyOnEndEdit does not depend on it.
    bool notificationsHeld = false;
};
} // namespace Vuvazi

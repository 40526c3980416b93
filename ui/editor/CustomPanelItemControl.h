#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CView.h"
#include "ui/editor/CustomPanelItem.h"

#include <string>
#include <type_traits>
#include <utility>

namespace Vuvazi
{
/** A panel item joined with the widget W: the item is the first base, the widget the second.
    The widget's idle, attach, remove and drag hooks reach the item's operations, which add the
    script callbacks; the mouse reaches the item's scripts first and the widget when no script
    handled it. */
template <class W> class CustomPanelItemControl : public CustomPanelItem, public W
{
public:
    template <typename... Args>
    explicit CustomPanelItemControl(std::string name, Args&&... widgetArgs)
        : CustomPanelItem(std::move(name)), W(std::forward<Args>(widgetArgs)...)
    {
    }

    // The item's skin readers and tag, not the widget's class-level ones.
    using CustomPanelItem::getAlignProperty;
    using CustomPanelItem::getBitmapProperty;
    using CustomPanelItem::getBoolProperty;
    using CustomPanelItem::getColorProperty;
    using CustomPanelItem::getFloatProperty;
    using CustomPanelItem::getFontProperty;
    using CustomPanelItem::getIntProperty;
    using CustomPanelItem::getOwnRect;
    using CustomPanelItem::getPointProperty;
    using CustomPanelItem::getRectProperty;
    using CustomPanelItem::getStringProperty;
    using CustomPanelItem::getTag;
    using CustomPanelItem::getVariantAlignProperty;
    using CustomPanelItem::getVariantBitmapOrNone;
    using CustomPanelItem::getVariantBitmapProperty;
    using CustomPanelItem::getVariantBoolProperty;
    using CustomPanelItem::getVariantColorProperty;
    using CustomPanelItem::getVariantFloatProperty;
    using CustomPanelItem::getVariantFontProperty;
    using CustomPanelItem::getVariantIntProperty;
    using CustomPanelItem::getVariantPointProperty;
    using CustomPanelItem::getVariantRectProperty;
    using CustomPanelItem::getVariantStringProperty;
    using CustomPanelItem::getVariantTextProperty;

    Platform::CView* getView() override { return this; }
    Platform::CControl* getControl() override
    {
        if constexpr (std::is_base_of_v<Platform::CControl, W>)
            return this;
        else
            return nullptr;
    }
    Platform::CBaseObject* newCopy() const override { return nullptr; }

    /** The script-set variant, else the kind's own rule. */
    const char* getVariant() override
    {
        if (!variant.empty()) return variant.c_str();
        return getOwnVariant();
    }
    /** The kind's rule when no script variant is set. */
    virtual const char* getOwnVariant() { return "default"; }

    /** The widget attaches first, then "whenAttached". */
    virtual bool notifyAttached(Platform::CView* parent)
    {
        const bool done = W::attached(parent);
        callScript("whenAttached");
        return done;
    }
    /** "whenRemoved" first, then the widget detaches. */
    virtual bool notifyRemoved(Platform::CView* parent)
    {
        callScript("whenRemoved");
        return W::removed(parent);
    }
    /** "whenItemDropped" with the dragged item; the drop is taken either way. */
    virtual bool onItemDropped()
    {
        callScript("whenItemDropped", getDropData());
        return true;
    }
    virtual void onDragEntered() { callScript("whenDragEnter", getDropData()); }
    virtual void onDragLeft() { callScript("whenDragLeave", getDropData()); }
    virtual void onDragMoved() {}

    // The widget's hooks, routed to the item.
    bool attached(Platform::CView* parent) override { return notifyAttached(parent); }
    bool removed(Platform::CView* parent) override { return notifyRemoved(parent); }
    void onIdle() override { notifyIdle(); }
    void onDragEnter(Platform::IDataPackage* drag, const Platform::CPoint& where) override
    {
        onDragEntered();
    }
    void onDragLeave(Platform::IDataPackage* drag, const Platform::CPoint& where) override { onDragLeft(); }
    void onDragMove(Platform::IDataPackage* drag, const Platform::CPoint& where) override { onDragMoved(); }
    bool onDrop(Platform::IDataPackage* drag, const Platform::CPoint& where) override
    {
        return onItemDropped();
    }

    // IDropable, as the drop-target tracker sees the item.
    void dropEnter(Platform::IDataPackage* drag, const Platform::CPoint& where) override { onDragEntered(); }
    void dropLeave(Platform::IDataPackage* drag) override { onDragLeft(); }
    bool drop(Platform::IDataPackage* drag, const Platform::CPoint& where) override
    {
        return onItemDropped();
    }

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override
    {
        if (handleMouseDown(local(where), buttons)) return Platform::kMouseEventHandled;
        return W::onMouseDown(where, buttons);
    }
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override
    {
        if (handleMouseMoved(local(where), buttons)) return Platform::kMouseEventHandled;
        return W::onMouseMoved(where, buttons);
    }
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override
    {
        if (handleMouseUp(local(where), buttons)) return Platform::kMouseEventHandled;
        return W::onMouseUp(where, buttons);
    }

protected:
    /** A point of the parent's coordinates, inside the item. */
    Platform::CPoint local(const Platform::CPoint& where) const
    {
        return {where.x - this->getViewSize().left, where.y - this->getViewSize().top};
    }
};
} // namespace Vuvazi

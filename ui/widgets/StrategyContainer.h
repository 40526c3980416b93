#pragma once

#include "platform/gui/CView.h"

namespace Vuvazi
{
/** A container whose children are placed by a layout strategy as they are added: the strategy
    (Strategy: placeChild (view)) is its policy, the container (Container) the view it extends.
    A child added while the strategy is placing another is only added. A copy copies the
    strategy with the container. Message thread only. */
template <class Strategy, class Container> class StrategyContainer : public Container
{
public:
    using Container::Container;

    Platform::CBaseObject* newCopy() const override
    {
        auto* copy = new StrategyContainer(this->getViewSize());
        copy->layout = layout;
        // The children the copy takes keep the places they have here.
        const bool enabled = copy->layout.isEnabled();
        copy->layout.setEnabled(false);
        this->copyInto(*copy);
        copy->layout.setEnabled(enabled);
        return copy;
    }

    bool addView(Platform::CView* view, Platform::CView* before = nullptr) override
    {
        if (!view || !Container::addView(view, before)) return false;
        if (!placing)
        {
            placing = true;
            layout.placeChild(*view);
            placing = false;
        }
        return true;
    }
    bool addView(Platform::CView* view, const Platform::CRect& mouseableArea,
                 bool mouseEnabled = true) override
    {
        if (!addView(view)) return false;
        view->setMouseEnabled(mouseEnabled);
        view->setMouseableArea(mouseableArea);
        return true;
    }

    Strategy& getLayout() { return layout; }
    const Strategy& getLayout() const { return layout; }

private:
    Strategy layout;
    bool placing = false;
};
} // namespace Vuvazi

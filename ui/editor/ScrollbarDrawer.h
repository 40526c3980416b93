#pragma once

#include "platform/gui/CScrollView.h"

#include <string>

namespace Vuvazi
{
/** The skinned painter of scrollbar tracks and scrollers. Each look is read as the class's key,
    then the class-less key, then a default; transparent white means nothing to paint. */
class ScrollbarDrawer : public Platform::IScrollbarDrawer
{
public:
    ScrollbarDrawer() = default;
    ~ScrollbarDrawer() override = default;

    void drawScrollbarBackground(Platform::CDrawContext* context, const Platform::CRect& rect, int direction,
                                 Platform::CScrollbar* bar) override;
    void drawScrollbarScroller(Platform::CDrawContext* context, const Platform::CRect& rect, int direction,
                               Platform::CScrollbar* bar) override;

    /** The rect's width; for a round horizontal scroller at least twice its height. */
    virtual Platform::CCoord getScrollerWidth(const Platform::CRect& rect, int direction);
    /** The rect's height; for a round vertical scroller at least twice its width. */
    virtual Platform::CCoord getScrollerHeight(const Platform::CRect& rect, int direction);
    virtual Platform::CColor getBackgroundColor() { return backgroundColor; }
    virtual Platform::CColor getFrameColor() { return frameColor; }
    virtual Platform::CColor getScrollerColor() { return scrollerColor; }
    virtual Platform::CColor getScrollerFrameColor() { return scrollerFrameColor; }

    /** Reads the six scrollbar keys for className (no template fallback). */
    void loadSkin(const std::string& className);

    /** Where a scroller of rect is painted (widened across the bar, corners on whole pixels)
        and its corner radius. */
    struct ScrollerShape
    {
        Platform::CRect rect;
        Platform::CCoord radius = 0.0;
    };
    ScrollerShape getScrollerShape(const Platform::CRect& rect, int direction);

    bool roundStyle = false;
    Platform::CColor backgroundColor = Platform::kTransparentCColor;
    Platform::CColor frameColor = Platform::kTransparentCColor;
    Platform::CColor scrollerColor = Platform::kTransparentCColor;
    Platform::CColor scrollerFrameColor = Platform::kTransparentCColor;
    int scrollerExtraWidth = 0;
};
} // namespace Vuvazi

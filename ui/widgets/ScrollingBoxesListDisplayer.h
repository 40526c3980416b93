#pragma once

#include "platform/gui/CVSTGUITimer.h"
#include "ui/widgets/IScrollingContainer.h"

#include <functional>
#include <vector>

namespace Vuvazi
{
/** A scrolling list of row boxes the subclass makes, stacked top to bottom. A rebuild either
    makes every row again or keeps the rows there are and adds or drops rows at the end, as the
    subclass answers. Scrolling to a row glides there along the subclass's easing curve. */
class ScrollingBoxesListDisplayer : public IScrollingContainer
{
public:
    using Easing = std::function<double(double progress)>;

    ScrollingBoxesListDisplayer(const Platform::CRect& viewRect, Platform::CCoord scrollbarWidth);
    ~ScrollingBoxesListDisplayer() override;
    PLUME_GUI_CLASS(ScrollingBoxesListDisplayer, IScrollingContainer)

    virtual int getNumRows() const = 0;
    /** A new row box (the list takes the reference); its height is its row's. */
    virtual Platform::CView* createRowBox(int index) = 0;
    /** Whether a rebuild keeps the row boxes there are (false). */
    virtual bool keepsExistingRows() const { return false; }
    /** The curve from 0 to 1 a glide follows (linear). */
    virtual Easing getScrollEasing() const
    {
        return [](double t) { return t; };
    }

    void rebuild();
    const std::vector<Platform::CView*>& getRows() const { return rows; }
    /** Glides to show the row at the top in the given number of timer ticks (0: at once). */
    void scrollToRow(int index, int ticks = 10);
    bool isGliding() const { return glideTick < glideTicks; }
    Platform::CVSTGUITimer& getGlideTimer() const { return *timer; }

private:
    void glideStep();

    std::vector<Platform::CView*> rows;
    Platform::SharedPointer<Platform::CVSTGUITimer> timer;
    Platform::CPoint glideFrom;
    Platform::CPoint glideTo;
    int glideTick = 0;
    int glideTicks = 0;
};
} // namespace Vuvazi

#pragma once

#include "platform/gui/GuiTypes.h"

#include <memory>

namespace Platform
{
class CFrame;

namespace Detail
{
/** The native window of an on-screen frame. */
class FrameWindow
{
public:
    virtual ~FrameWindow() = default;
    /** Asks the window to draw rect (frame coordinates) at its next paint. */
    virtual void invalidate(const CRect& rect) = 0;
    virtual void setSize(double width, double height) = 0;
    virtual void* getNativeHandle() const = 0;
    /** A point of the frame on the screen. */
    virtual CPoint toScreen(const CPoint& where) const = 0;
};

/** A child window of parent (an X11 window id) showing frame; none when it cannot be made. */
std::unique_ptr<FrameWindow> createNativeFrameWindow(CFrame& frame, void* parent, double scaleFactor);
} // namespace Detail
} // namespace Platform

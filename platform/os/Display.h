#pragma once

namespace Platform
{
/** A display size in pixels; 0 x 0 when unknown. */
struct DisplaySize
{
    int width = 0;
    int height = 0;

    bool isKnown() const { return width > 0 && height > 0; }
};

/** The main display's size as last set; 0 x 0 until something that knows the display sets it. */
DisplaySize mainDisplaySize();

/** Sets the size mainDisplaySize reports; negative sides count as 0. */
void setMainDisplaySize(DisplaySize size);
} // namespace Platform

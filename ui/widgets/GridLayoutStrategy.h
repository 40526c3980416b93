#pragma once

#include "platform/gui/GuiTypes.h"

namespace Platform
{
class CView;
}

namespace Vuvazi
{
/** Lays the children added to a container out in a grid, one cell after the other (row by row
    when the grid has columns, else along one row), while it is enabled. A child keeps its size;
    its top-left corner goes to its cell's. */
class GridLayoutStrategy
{
public:
    struct Settings
    {
        /** The top-left corner of the first cell, in the container's content coordinates. */
        Platform::CPoint origin;
        /** The step from one cell to the next. */
        Platform::CPoint cellSize;
        Platform::CPoint spacing;
        /** Cells per row; 0 puts every cell on one row. */
        int columns = 0;
    };

    GridLayoutStrategy() = default;
    explicit GridLayoutStrategy(const Settings& settings) : settings(settings) {}

    void setSettings(const Settings& value) { settings = value; }
    const Settings& getSettings() const { return settings; }
    /** Switched off, the strategy places no child (the children keep where they are). */
    void setEnabled(bool state) { enabled = state; }
    bool isEnabled() const { return enabled; }

    /** Moves child to the next cell and takes that cell, while enabled; answers whether it did. */
    bool placeChild(Platform::CView& child);
    /** Leaves the next cell empty. */
    void skipCell() { ++nextCell; }
    /** The next child goes to the first cell again. */
    void reset() { nextCell = 0; }
    int getNextCell() const { return nextCell; }
    /** The top-left corner of cell index. */
    Platform::CPoint getCellOrigin(int index) const;

private:
    Settings settings;
    bool enabled = true;
    int nextCell = 0;
};
} // namespace Vuvazi

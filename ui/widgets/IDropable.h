#pragma once

#include "platform/gui/GuiTypes.h"

namespace Platform
{
class IDataPackage;
}

namespace Vuvazi
{
/** The drop side of a view: whether it takes a drag, and what it does as the drag enters,
    leaves and is dropped. Points are in the view's parent coordinates (like its size). */
class IDropable
{
public:
    virtual ~IDropable() = default;
    virtual bool acceptsDrop(Platform::IDataPackage* drag) = 0;
    virtual void dropEnter(Platform::IDataPackage* drag, const Platform::CPoint& where) {}
    virtual void dropLeave(Platform::IDataPackage* drag) {}
    /** true when the drop was taken. */
    virtual bool drop(Platform::IDataPackage* drag, const Platform::CPoint& where) = 0;
};
} // namespace Vuvazi

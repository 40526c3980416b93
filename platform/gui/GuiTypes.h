#pragma once

#include "platform/gui/DrawContext.h"

#include <cstdint>

namespace Platform
{
using CPoint = Point;
using CRect = Rect;
using CColor = Colour;
using CCoord = double;

inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};

/** Mouse buttons and modifier keys of one mouse event. */
enum ButtonFlags : std::int32_t
{
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    /** The platform's command key: Ctrl on Linux. */
    kControl = 1 << 5,
    kAlt = 1 << 6,
    kApple = 1 << 7,
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
    kMouseButtons = kLButton | kMButton | kRButton | kButton4 | kButton5,
    kModifierKeys = kShift | kControl | kAlt | kApple,
};

class CButtonState
{
public:
    constexpr CButtonState(std::int32_t state = 0) : state(state) {}

    constexpr std::int32_t getButtonState() const { return state & kMouseButtons; }
    constexpr std::int32_t getModifierState() const { return state & kModifierKeys; }
    constexpr bool isLeftButton() const { return (state & kLButton) != 0; }
    constexpr bool isRightButton() const { return (state & kRButton) != 0; }
    constexpr bool isDoubleClick() const { return (state & kDoubleClick) != 0; }
    constexpr std::int32_t operator&(std::int32_t mask) const { return state & mask; }
    constexpr std::int32_t operator()() const { return state; }
    constexpr bool operator==(const CButtonState&) const = default;

private:
    std::int32_t state;
};

enum CMouseEventResult
{
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    /** Taken, and the view wants no moved or up events for this press. */
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
};

enum CMouseWheelAxis
{
    kMouseWheelAxisX = 0,
    kMouseWheelAxisY,
};

/** Keys without a character. */
enum class VirtualKey : std::uint8_t
{
    none = 0,
    back,
    tab,
    returnKey,
    escape,
    space,
    end,
    home,
    left,
    up,
    right,
    down,
    pageUp,
    pageDown,
    deleteKey,
    enter,
};

/** One key press: a Unicode character (0 for none), a virtual key and the modifiers (ButtonFlags). */
struct KeyCode
{
    char32_t character = 0;
    VirtualKey virt = VirtualKey::none;
    std::int32_t modifiers = 0;
};

enum CHoriTxtAlign
{
    kLeftText = 0,
    kCenterText,
    kRightText,
};

} // namespace Platform

#pragma once

#include "ui/widgets/MidiKeyboardBase.h"
#include "ui/widgets/NamedObject.h"

#include <algorithm>

namespace Vuvazi
{
/** The keyboard of skin class Name: "firstNote" (21), "numKeys" (88), "blackKeysOffset" (0) and
    "whiteKeysSpacing" (0), on the class's frame. The subclass still makes the keys. */
template <const char* Name> class MidiKeyboard : public MidiKeyboardBase, public NamedObject<Name>
{
public:
    using Named = NamedObject<Name>;

    MidiKeyboard()
        : MidiKeyboardBase(Named::getIntProperty("firstNote", 21),
                           std::clamp(Named::getIntProperty("numKeys", 88), 0, maxKeys))
    {
        setBlackKeyOffset(Named::getIntProperty("blackKeysOffset", 0));
        setWhiteKeySpacing(Named::getIntProperty("whiteKeysSpacing", 0));
        const Platform::CRect frame = Named::getOwnRect();
        setViewSize(frame, false);
        setMouseableArea(frame);
    }

    bool isTypeOf(std::string_view className) const override
    {
        return className == "MidiKeyboard" || MidiKeyboardBase::isTypeOf(className);
    }
};
} // namespace Vuvazi

#pragma once

#include "ui/controls/ReruItems.h"
#include "ui/editor/CustomPanelItem.h"
#include "ui/editor/GenericCustomButton.h"
#include "ui/widgets/MidiKeyboard.h"

#include <array>
#include <string>

namespace Vuvazi
{
class LocalEvents;
}

namespace Reru
{
/** The keyboard of skin class Name that plays its keys through the plug-in's event hub: a note
    goes to the instrument and the host on the plug-in's default channel from the next block on.
    It remembers which notes it left sounding, so that it can end them all. */
template <const char* Name> class MidiKeyboard : public Vuvazi::MidiKeyboard<Name>
{
public:
    void sendNote(int note, float velocity) override
    {
        if (note < 0 || note > 127) return;
        const auto n = static_cast<std::size_t>(note);
        sounding[n] = velocity > 0.0f;
        if (!events || !events->noteOnRequest.enabled) return;
        events->noteOnRequest.fire(static_cast<unsigned char>(note), static_cast<unsigned char>(velocity),
                                   defaultChannel, true);
    }

    /** Sends a note-off (velocity 0) for every note the keyboard left sounding. */
    void releaseSoundingNotes()
    {
        for (int note = 0; note < 128; ++note)
            if (sounding[static_cast<std::size_t>(note)]) sendNote(note, 0.0f);
    }

    bool isSounding(int note) const
    {
        return note >= 0 && note < 128 && sounding[static_cast<std::size_t>(note)];
    }
    void setEvents(Vuvazi::LocalEvents* hub) { events = hub; }
    Vuvazi::LocalEvents* getEvents() const { return events; }

    /** Stands for the plug-in's own default channel. */
    static constexpr unsigned char defaultChannel = 255;

protected:
    Vuvazi::LocalEvents* events = nullptr;
    std::array<bool, 128> sounding{};
};

/** One key: a two-frame momentary button whose tag is its note. A press with Shift latches it:
    its release leaves it down and sounding until it is pressed again without Shift. Pressing
    a key starts no parameter edit. */
class CustomMidiKey : public Vuvazi::GenericCustomButton<Vuvazi::BitmapKickButton<Vuvazi::CustomClassName>>
{
public:
    CustomMidiKey(const std::string& className, int note, Vuvazi::CustomPluginUI* owner);
    PLUME_GUI_CLASS(CustomMidiKey, Vuvazi::BitmapKickButton<Vuvazi::CustomClassName>)

    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    void setState(int frame) override;
    void beginEdit() override {}
    void endEdit() override {}

    bool isLatched() const { return latched; }

private:
    void sendToKeyboard(float velocity);
    void callIfPresent(const char* method);

    bool latched = false;
};

/** "Keyboard": the on-screen keyboard of keys "<name>.whiteKey" and "<name>.blackKey". Its skin
    ("firstNote", "numKeys", "blackKeysOffset", "whiteKeysSpacing", "position") is read under its
    name at init. With notifyNotes, a key shown held from outside calls "whenNoteOn" or
    "whenNoteOff". Taken off its panel or destroyed, it ends every note it left sounding. */
class CustomKeyboard : public CustomReruItem<Vuvazi::CustomPanelItem>,
                       public MidiKeyboard<Vuvazi::CustomClassName>
{
public:
    explicit CustomKeyboard(std::string name);
    ~CustomKeyboard() override;
    PLUME_GUI_CLASS(CustomKeyboard, Vuvazi::MidiKeyboardBase)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    Platform::CView* getView() override { return this; }

    Platform::CControl* createWhiteKey(int note) override;
    Platform::CControl* createBlackKey(int note) override;
    void setKeyPressed(int note, bool pressed) override;

    bool removed(Platform::CView* parent) override;
    Platform::CMouseEventResult onMouseCancel() override;

    // Script members
    std::string scriptFindPadByNote(std::int32_t note);
    bool notifyNotes = false;
};
} // namespace Reru

/*
 * Turns the frames of scripted key buttons into notes. A key's setState climbs the parent views to
 * its keyboard and hands it the key's tag and a velocity; the keyboard's sendNote marks the note
 * as sounding or ended and fires it to the event hub chosen in init. Removal, destruction and a
 * cancelled mouse gesture read those marks to find the notes they must end.
 */
#include "ui/controls/CustomKeyboard.h"

#include "engine/PluginEvents.h"
#include "platform/script/Dukglue.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/widgets/GuiProperties.h"

#include <duktape.h>
#include <picojson.h>

#include <cmath>

namespace Reru
{
using namespace Platform;

CustomMidiKey::CustomMidiKey(const std::string& className, int note, Vuvazi::CustomPluginUI* owner)
    : GenericCustomButton(className)
{
    init(picojson::value(picojson::object{}), className, className, owner);
    setTagField(note);
}

CMouseEventResult CustomMidiKey::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Taken anew at each press and before the base class handles it, so a setState made during
    // that handling sees the new value. A plain press on a latched key clears the flag, and its
    // release then ends the note.
    latched = (buttons.getModifierState() & kShift) != 0;
    return GenericCustomButton::onMouseDown(where, buttons);
}

void CustomMidiKey::callIfPresent(const char* method)
{
    callScript(method);
}

void CustomMidiKey::sendToKeyboard(float velocity)
{
    // The keyboard is looked up at each call; a key with no keyboard among its parents sends
    // nothing.
    for (CView* parent = getParentView(); parent; parent = parent->getParentView())
        if (auto* keyboard = dynamic_cast<Vuvazi::MidiKeyboardBase*>(parent))
        {
            keyboard->sendNote(getTag(), velocity);
            return;
        }
}

void CustomMidiKey::setState(int frame)
{
    // Keeps the key alive to the end of the call, as the scripts run below may drop it from its
    // panel.
    SharedPointer<CView> self(this);
    if (!radioGroup.empty())
    {
        if (frame != 1) return;
        GenericCustomButton::setState(1);
        sendToKeyboard(100.0f);
        return;
    }
    // A latched key skips frame 0, keeping its picture and its note, yet "whenUnset" and
    // "whenChanged" still run.
    if (!(frame == 0 && latched))
    {
        // With no frames the inner max holds the upper bound at 0, because std::clamp needs a low
        // bound no greater than the high one.
        setFrame(std::clamp(frame, 0, std::max(0, getFrameCount() - 1)));
        invalid();
        sendToKeyboard(frame != 0 ? 100.0f : 0.0f);
    }
    callIfPresent(frame == 1 ? "whenSet" : "whenUnset");
    callIfPresent("whenChanged");
}

CustomKeyboard::CustomKeyboard(std::string name) : CustomReruItem(std::move(name)) {}

CustomKeyboard::~CustomKeyboard()
{
    releaseSoundingNotes();
}

void CustomKeyboard::init(const picojson::value& description, const std::string& name,
                          const std::string& itemClassName, Vuvazi::CustomPluginUI* ownerUI)
{
    CustomPanelItem::init(description, name, itemClassName, ownerUI);
    const int first = CustomPanelItem::getIntProperty("firstNote", 21);
    const int count = CustomPanelItem::getIntProperty("numKeys", 88);
    setKeyRange(first, count);
    const double scale = Vuvazi::GuiProperties::getScaleFactor();
    // The cast drops the fraction: an offset of 3 at scale 1.5 becomes 4.
    setBlackKeyOffset(static_cast<int>(CustomPanelItem::getIntProperty("blackKeysOffset", 0) * scale));
    setWhiteKeySpacing(static_cast<int>(CustomPanelItem::getIntProperty("whiteKeysSpacing", 0) * scale));
    const CPoint at = CustomPanelItem::getPointProperty("position", {});
    CRect place = getViewSize();
    place.moveTo(at.x, at.y);
    setViewSize(place, true);
    setMouseableArea(place);
    invalid();
    if (Vuvazi::LocalEvents* hub = localEventsOf(ownerUI)) setEvents(hub);
}

CControl* CustomKeyboard::createWhiteKey(int note)
{
    return new CustomMidiKey(getItemClassName() + ".whiteKey", note, getOwner());
}

CControl* CustomKeyboard::createBlackKey(int note)
{
    return new CustomMidiKey(getItemClassName() + ".blackKey", note, getOwner());
}

void CustomKeyboard::setKeyPressed(int note, bool pressed)
{
    MidiKeyboardBase::setKeyPressed(note, pressed);
    if (notifyNotes) callScript(pressed ? "whenNoteOn" : "whenNoteOff", static_cast<double>(note));
}

bool CustomKeyboard::removed(CView* parent)
{
    // A key held by the mouse or latched must not outlive the panel that showed it.
    releaseSoundingNotes();
    return MidiKeyboard::removed(parent);
}

CMouseEventResult CustomKeyboard::onMouseCancel()
{
    // The setState calls below run scripts. Testing isSounding spares the silent keys a needless
    // "whenUnset".
    SharedPointer<CView> self(this);
    const CMouseEventResult result = MidiKeyboard::onMouseCancel();
    // A cancelled gesture is a release: only latched keys keep sounding.
    for (CControl* control : getKeys())
        if (auto* key = dynamic_cast<CustomMidiKey*>(control);
            key && !key->isLatched() && isSounding(key->getTag()))
            key->setState(0);
    return result;
}

std::string CustomKeyboard::scriptFindPadByNote(std::int32_t note)
{
    // Every pad on the note may answer; the first one stands for the note.
    std::vector<std::string> pads;
    // The hub the keyboard plays through, else its plug-in's.
    PluginEvents* hub = dynamic_cast<PluginEvents*>(getEvents());
    if (!hub) hub = pluginEventsOf(getOwner());
    // The note is narrowed to 8 bits, so 300 would ask for note 44.
    if (hub && hub->padsForNoteRequested.enabled)
        hub->padsForNoteRequested.fire(static_cast<unsigned char>(note), pads);
    return pads.empty() ? std::string() : pads.front();
}
} // namespace Reru

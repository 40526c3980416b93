#pragma once

#include "platform/gui/CControl.h"
#include "platform/gui/CViewContainer.h"

#include <cstdint>
#include <vector>

namespace Vuvazi
{
/** A keyboard of key controls made by the subclass: white keys side by side, black keys centred
    on the edge between their white neighbours and drawn above them. A left-button drag across
    the keys plays a glissando: the key left gets a release and the key entered a press. */
class MidiKeyboardBase : public Platform::CViewContainer, public Platform::CControlListener
{
public:
    static constexpr int maxKeys = 88;

    MidiKeyboardBase(int firstNote, int numKeys);
    ~MidiKeyboardBase() override;
    PLUME_GUI_CLASS(MidiKeyboardBase, CViewContainer)

    /** Makes and places count keys from firstNote (the keyboard listens to each) and answers the
        rectangle they cover. */
    Platform::CRect layoutKeys(int count, int firstNote);
    virtual Platform::CControl* createBlackKey(int note) = 0;
    virtual Platform::CControl* createWhiteKey(int note) = 0;
    /** Where the subclass sends a note; nothing in the base. */
    virtual void sendNote(int note, float velocity) {}
    /** Shows a key pressed (value 1) or released (0); a note outside the keys does nothing. No
        listener call and no note. */
    virtual void setKeyPressed(int note, bool pressed);
    /** Whether a drag plays a glissando (true). */
    virtual bool tracksGlissando() const { return true; }

    static bool isBlackKey(int note);

    /** Where the keys start and how many there are, for the next layout: notes stay within
        0..127, so a range reaching past the top loses its last keys. */
    void setKeyRange(int first, int count);

    int getNumKeys() const { return numKeys; }
    int getFirstNote() const { return firstNote; }
    void setBlackKeyOffset(int pixels) { blackKeyOffset = pixels; }
    int getBlackKeyOffset() const { return blackKeyOffset; }
    void setWhiteKeySpacing(int pixels) { whiteKeySpacing = pixels; }
    int getWhiteKeySpacing() const { return whiteKeySpacing; }
    const std::vector<Platform::CControl*>& getKeys() const { return keys; }
    Platform::CControl* getTrackedKey() const { return trackedKey; }

    void valueChanged(Platform::CControl* control) override {}

    /** Lays the keys out on the first attachment and takes their size. */
    bool attached(Platform::CView* parent) override;
    /** Fits as many keys as the width holds (at most 88) and lays them out again when the count
        changed. */
    void setViewSize(const Platform::CRect& rect, bool invalidate = true) override;
    Platform::CMouseEventResult onMouseDown(Platform::CPoint& where,
                                            const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseMoved(Platform::CPoint& where,
                                             const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseUp(Platform::CPoint& where,
                                          const Platform::CButtonState& buttons) override;
    Platform::CMouseEventResult onMouseCancel() override;

private:
    /** The key under a point in the keyboard's own coordinates (like its size), black keys first. */
    Platform::CControl* keyAt(const Platform::CPoint& where) const;
    void clearKeys();

    int numKeys;
    int firstNote;
    int blackKeyOffset = 0;
    int whiteKeySpacing = 0;
    Platform::CControl* trackedKey = nullptr;
    std::vector<Platform::CControl*> keys;
    bool layingOut = false;
};
} // namespace Vuvazi

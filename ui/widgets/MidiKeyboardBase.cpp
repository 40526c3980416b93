/*
 * Lays out a row of piano keys that the subclass creates and turns a left-button drag over them
 * into releases and presses. The keys are made on the first attachment, and a later change of size
 * rebuilds them when another number fits. While trackedKey is set, the mouse handlers talk to the
 * keys directly and bypass the container's own routing. A rebuild drops that key, so the pointer
 * does not outlast the keys it came from.
 */
#include "ui/widgets/MidiKeyboardBase.h"

#include <algorithm>
#include <cmath>

namespace Vuvazi
{
using namespace Platform;

MidiKeyboardBase::MidiKeyboardBase(int firstNote, int numKeys)
    : CViewContainer({0, 0, 1, 1}), numKeys(numKeys), firstNote(firstNote)
{
    setTransparency(true);
}

MidiKeyboardBase::~MidiKeyboardBase() = default;

bool MidiKeyboardBase::isBlackKey(int note)
{
    // The second modulo brings negative notes into 0..11: -2 gives 10, a black key.
    switch (((note % 12) + 12) % 12)
    {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

void MidiKeyboardBase::clearKeys()
{
    // Both pointers may name a key, so they are cleared before the views are removed.
    trackedKey = nullptr;
    mouseDownView = nullptr;
    removeAll();
    keys.clear();
}

CRect MidiKeyboardBase::layoutKeys(int count, int first)
{
    clearKeys();
    numKeys = std::max(0, count);
    firstNote = first;
    keys.reserve(static_cast<std::size_t>(numKeys));
    std::vector<CControl*> whites;
    std::vector<CControl*> blacks;
    CRect covered;
    bool any = false;
    double x = 0.0;
    double lastWhiteRight = 0.0;
    for (int i = 0; i < numKeys; ++i)
    {
        const int note = first + i;
        const bool black = isBlackKey(note);
        CControl* key = black ? createBlackKey(note) : createWhiteKey(note);
        if (!key) continue;
        key->setListener(this);
        CRect place = key->getViewSize();
        const double width = place.getWidth();
        if (black)
        {
            // Each black key hangs on the right edge of the last white key placed, and the outer
            // ones of a group move one pixel outwards. With white keys 20 wide and no offset or
            // spacing, note 1 is centred at 19 and note 3 at 41; pitch class 8, the middle of
            // three, is not moved.
            const int pitchClass = note % 12;
            double centre = lastWhiteRight + blackKeyOffset;
            if (pitchClass == 3 || pitchClass == 10) centre += 1.0;
            if (pitchClass == 1 || pitchClass == 6) centre -= 1.0;
            place.moveTo(centre - width / 2.0, 0.0);
            blacks.push_back(key);
        }
        else
        {
            place.moveTo(x, 0.0);
            lastWhiteRight = x + width;
            // The spacing goes into x but not into lastWhiteRight, so blackKeyOffset counts from
            // the white key's edge and not from the gap's end.
            x += width + whiteKeySpacing;
            whites.push_back(key);
        }
        key->setViewSize(place, false);
        key->setMouseableArea(place);
        // The first key sets the rectangle outright; joining it with the default one could stretch
        // the result.
        if (!any)
            covered = place;
        else
            covered = {std::min(covered.left, place.left), std::min(covered.top, place.top),
                       std::max(covered.right, place.right), std::max(covered.bottom, place.bottom)};
        any = true;
        keys.push_back(key);
    }
    // White keys first, so the black keys are drawn and hit above them.
    for (auto* key : whites)
        addView(key);
    for (auto* key : blacks)
        addView(key);
    return covered;
}

void MidiKeyboardBase::setKeyRange(int first, int count)
{
    // firstNote comes first because the limit of the count depends on it: first 100 with count 88
    // leaves 28 keys, 100 to 127. Existing keys stay as they are.
    firstNote = std::clamp(first, 0, 127);
    numKeys = std::clamp(count, 0, std::min(maxKeys, 128 - firstNote));
}

void MidiKeyboardBase::setKeyPressed(int note, bool pressed)
{
    const int index = note - firstNote;
    if (index < 0 || index >= static_cast<int>(keys.size())) return;
    CControl* key = keys[static_cast<std::size_t>(index)];
    key->setValue(pressed ? 1.0f : 0.0f);
    key->invalid();
}

bool MidiKeyboardBase::attached(CView* parentView)
{
    // The create functions are pure virtual, so the constructor cannot make the keys. A later
    // attachment finds them present and keeps them.
    if (keys.empty())
    {
        // While this is set, setViewSize stores a rectangle without fitting the keys again, so a
        // layout cannot start another one.
        layingOut = true;
        const CRect covered = layoutKeys(numKeys, firstNote);
        const CRect own{size.left, size.top, size.left + covered.right, size.top + covered.bottom};
        CViewContainer::setViewSize(own, false);
        setMouseableArea(own);
        layingOut = false;
    }
    return CViewContainer::attached(parentView);
}

void MidiKeyboardBase::setViewSize(const CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    if (layingOut || keys.empty()) return;
    const double keyWidth = keys.front()->getWidth();
    if (!(keyWidth > 0.0)) return;
    // The first key's width stands for a white key's, and seven white keys span twelve notes. A
    // width of 700 with keys 20 wide gives 35 white keys, so 60 notes, and the first is then
    // floor(65 - 30) = 35.
    const int count = std::min(maxKeys, static_cast<int>(rect.getWidth() / keyWidth * 12.0 / 7.0));
    if (count == numKeys) return;
    // Centre the keys on the middle of the piano's range, starting on a white key.
    int first = static_cast<int>(std::floor(65.0 - count / 2.0));
    first = std::clamp(first, 0, std::max(0, 128 - count));
    // A count of 22 gives 54, a black key, so the row starts at 53.
    if (isBlackKey(first)) first = first > 0 ? first - 1 : first + 1;
    layingOut = true;
    layoutKeys(count, first);
    setMouseableArea(rect);
    layingOut = false;
    invalid();
}

CControl* MidiKeyboardBase::keyAt(const CPoint& where) const
{
    CView* view = getViewAt(where, false, true);
    for (auto* key : keys)
        if (key == view) return key;
    return nullptr;
}

CMouseEventResult MidiKeyboardBase::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Holds a reference so that the keyboard outlives the handlers called below; the other mouse
    // handlers do the same.
    SharedPointer<CView> self(this);
    const CMouseEventResult result = CViewContainer::onMouseDown(where, buttons);
    if (!buttons.isLeftButton() || !tracksGlissando()) return result;
    // The container has already handled the press at this point; the key is just noted here for
    // the drag.
    trackedKey = keyAt(where);
    if (!trackedKey) return result;
    return kMouseEventHandled;
}

CMouseEventResult MidiKeyboardBase::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!trackedKey) return CViewContainer::onMouseMoved(where, buttons);
    if (!buttons.isLeftButton()) return kMouseEventHandled;
    const CPoint local = toContent(where);
    CControl* entered = keyAt(where);
    // Between keys or outside them the last key stays tracked, so it sounds on until another key
    // is entered or the button is released.
    if (!entered || entered == trackedKey) return kMouseEventHandled;
    SharedPointer<CView> self(this);
    // Both keys are held too, since the release handler runs before the press and could lead to a
    // rebuild.
    SharedPointer<CControl> left(trackedKey);
    SharedPointer<CControl> next(entered);
    // Switched before the handlers run, so a nested call already sees the new key.
    trackedKey = entered;
    mouseDownView = nullptr;
    CPoint p = local;
    left->onMouseUp(p, buttons);
    // The handlers take the point by non-const reference, so the press gets a fresh copy.
    p = local;
    next->onMouseDown(p, buttons);
    return kMouseEventHandled;
}

CMouseEventResult MidiKeyboardBase::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!trackedKey) return CViewContainer::onMouseUp(where, buttons);
    SharedPointer<CView> self(this);
    SharedPointer<CControl> key(trackedKey);
    // Cleared before the release, so a nested mouse call does not release the key a second time.
    trackedKey = nullptr;
    mouseDownView = nullptr;
    CPoint p = toContent(where);
    key->onMouseUp(p, buttons);
    return kMouseEventHandled;
}

CMouseEventResult MidiKeyboardBase::onMouseCancel()
{
    if (!trackedKey) return CViewContainer::onMouseCancel();
    SharedPointer<CView> self(this);
    SharedPointer<CControl> key(trackedKey);
    trackedKey = nullptr;
    mouseDownView = nullptr;
    return key->onMouseCancel();
}
} // namespace Vuvazi

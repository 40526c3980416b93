/*
 * Hands audio rendering and MIDI on to the parts placed below this one in the patch's flat list.
 * The constructor finds the patch and "Tnpc" later supplies the slot; rendering and MIDI both need
 * the two. Children follow their slot directly in memory, so the slot pointer itself is indexed to
 * reach them.
 */
#include "dsp/patch/midi/TarnMidiPart.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/patch/TarnPatch.h"

namespace Duzar::Ruzave
{
namespace
{
bool takesNotes(const TarnPartEntry& entry)
{
    return entry.receivesNotes && !entry.muted;
}

/** Calls visit for each direct child of the slot, in list order, stepping over each child's own
    subtree. */
template <class Visit> void forEachChild(TarnPartSlot* slot, Visit&& visit)
{
    // childCount covers the whole subtree, not just direct children: with a count of 3 and a first
    // child that has 1 part below it, i runs 1, 3 and slot[2] is left to that child.
    const int32_t count = slot->childCount;
    for (int32_t i = 1; i <= count; i += slot[i].childCount + 1)
    {
        visit(slot[i]);
        // A count of −1 would make the step 0 and visit the same slot forever.
        if (slot[i].childCount < 0) break;
    }
}

} // namespace

TarnMidiPart::TarnMidiPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    patch = dynamic_cast<TarnPatch*>(findPatch(parent));
    if (patch == nullptr) return;
    size_t size = 0;
    soloFlag = static_cast<const bool*>(patch->getProperty(propertySoloFlag, &size));
    // The pointer is kept rather than the value, so each message sees the current solo state; an
    // answer that isn't one byte long is not used as a flag.
    if (size != 1) soloFlag = nullptr;
}

TarnMidiPart::~TarnMidiPart() = default;

bool TarnMidiPart::handleCommand(uint32_t code, int64_t, void* data)
{
    if (code != commandSlot) return false;
    partEntry = static_cast<TarnPartSlot*>(data);
    return true;
}

int64_t TarnMidiPart::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                              int64_t offset)
{
    if (patch == nullptr || partEntry == nullptr || partEntry->childCount <= 0) return 0;
    // The patch renders only with a flags word; a caller without one gets the patch's own start.
    int64_t ownFlags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent | vqDSP::flagClearOutputs;
    int64_t* f = flags != nullptr ? flags : &ownFlags;
    forEachChild(partEntry,
                 [&](TarnPartSlot& child) { patch->processPartEntry(outputs, frames, f, offset, &child); });
    return 0;
}

bool TarnMidiPart::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (patch == nullptr || partEntry == nullptr) return false;
    const bool soloElsewhere = soloFlag != nullptr && *soloFlag;
    forEachChild(partEntry,
                 [&](TarnPartSlot& child)
                 {
                     const TarnPartEntry* e = child.entry;
                     if (e == nullptr || e->dsp == nullptr || !takesNotes(*e)) return;
                     if (child.childCount <= 0)
                     {
                         // Solo is tested here for children without a subtree; a nested MIDI part
                         // is handed the message whatever the solo state.
                         if (!soloElsewhere || e->soloed || e->kind == kindGroup)
                             e->dsp->handleMidiMessage(message, frameOffset);
                     }
                     else if (e->kind == kindMidiPart)
                         patch->forwardToChildren(&child, message);
                 });
    return true;
}
} // namespace Duzar::Ruzave

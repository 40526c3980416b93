// Block rendering of a patch: the top-level walk over the part list, the per-part mute, solo and
// bypass fades, the aux effect modes and the hand-over to the output stage.
#include "dsp/patch/TarnPatch.h"

#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/streams/TarnStreamManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// The layout bits pile up: layoutFlags sets the bit of a size together with those of the smaller
// sizes, so six channels give 0x700000. A test for a size has to begin with the largest.
constexpr int64_t layout4 = 0x100000;
constexpr int64_t layout5 = 0x200000;
constexpr int64_t layout6 = 0x400000;
constexpr int64_t layout8 = 0x800000;
constexpr int64_t layoutMask = layout4 | layout5 | layout6 | layout8;
constexpr int64_t flagCentre = 0x40;
/** Which peak accumulator (left, right, centre) each channel of the layout feeds. */
constexpr int32_t meterOfChannel[8] = {0, 1, 0, 1, 2, 2, 0, 1};

void scale(float* x, int64_t n, float gain)
{
    for (int64_t j = 0; j < n; ++j)
        x[j] *= gain;
}

bool silentAfter(int64_t flags)
{
    return (flags & vqDSP::flagOutputSilent) != 0;
}

/** The pass-through of a part that is not run: whatever signal reached it goes on. */
void passThrough(int64_t* flags)
{
    if ((*flags & vqDSP::flagInputSilent) == 0) *flags &= ~vqDSP::flagOutputSilent;
}
} // namespace

int32_t TarnPatch::layoutChannels(int64_t flags)
{
    if ((flags & layout8) != 0) return 8;
    if ((flags & layout6) != 0) return 6;
    if ((flags & layout5) != 0) return 5;
    if ((flags & layoutMask) != 0) return 4;
    return 2;
}

int64_t TarnPatch::layoutFlags(int32_t channels)
{
    // Counts between two layouts go up to the next one: 3 becomes 4 and 7 becomes 8. One, two and
    // counts out of range give 0, which layoutChannels reads as stereo.
    switch (channels)
    {
    case 3:
    case 4:
        return layout4;
    case 5:
        return layout4 | layout5;
    case 6:
        return layout4 | layout5 | layout6;
    case 7:
    case 8:
        return layoutMask;
    default:
        return 0;
    }
}

int64_t TarnPatch::process(const float* const*, float* const* outputs, int64_t frames, int64_t*,
                           int64_t offset)
{
    const TarnProcessingGuard::Scope scope(partsGuard);
    if (!scope.entered)
    {
        // The parts are being reset: this block renders none of them.
        if (frames >= 1)
            output.process(nullptr, int32_t(std::min<int64_t>(frames, INT32_MAX)), int32_t(offset), 0,
                           nullptr);
        return 0;
    }
    // These three come before the frame check, so a call without frames still does this pending
    // work.
    takeOverPending();
    deliverHeldEvents();
    applyQueuedTableRows();
    if (frames < 1) return 0;
    int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent | vqDSP::flagClearOutputs;
    bypassAllThisBlock = bypassAll;
    float* const* buffers = outputs;

    if (auxMode == 0)
    {
        const double beats = streamInfo != nullptr ? streamInfo->beatsSinceOrigin() : 0.0;
        lfo1.advanceSongPosition(int32_t(std::min<int64_t>(frames, INT32_MAX)), beats);
        lfo2.advanceSongPosition(int32_t(std::min<int64_t>(frames, INT32_MAX)), beats);
    }
    else
    {
        // Muting here takes only the effect parts out, as processPartEntry applies this flag to
        // kindEffect alone; the bus signal still goes on to the output.
        if (muted) bypassAllThisBlock = true;
        int32_t c = 0;
        buffers = nullptr;
        if (streamManager != nullptr && auxMode == 1)
        {
            // The other patches wrote into the alternate main; the locked output stage writes
            // the processed block to the real one.
            c = streamManager->getChannelLayout();
            buffers = streamManager->getOutputBus(0, c);
        }
        else if (streamManager != nullptr && auxMode >= 2 && auxMode <= 5)
        {
            // Modes 2 to 5 stand for sends 0 to 3, so mode 4 works on send 2. The stereo send has
            // a fixed width of two channels; the others are asked for theirs.
            const int32_t m = auxMode - 2;
            buffers = streamManager->getSendBus(m, m == stereoSendIndex ? 2 : 0);
            c = m == stereoSendIndex ? 2 : streamManager->getSendBusChannels(m);
            if (buffers != nullptr) applyAuxGain(buffers, c, frames, offset);
        }
        if (buffers == nullptr)
        {
            // Nothing to work on (no stream manager, or a mode without a bus).
            output.process(nullptr, int32_t(frames), int32_t(offset), 0, nullptr);
            return 0;
        }
        if (c >= 1 && c <= 8)
        {
            // The bus holds the other patches' signal: it is input to the parts, not something
            // for the first of them to clear away.
            flags |= layoutFlags(c);
            flags &= ~(vqDSP::flagInputSilent | vqDSP::flagClearOutputs);
        }
    }

    // soloSeen collects the solos met in this block, while soloActive still holds the result of
    // the previous one. After the last solo is released, instruments stay off for one more block
    // and come back in the next.
    soloSeen = false;
    // A step of childCount + 1 passes over nested slots: with child counts 2, 0, 0, 0 the loop
    // runs slots 0 and 3. Nested parts are not run from here.
    if (TarnPartList* list = current.load(std::memory_order_acquire); list != nullptr && buffers != nullptr)
        for (int32_t i = 0; i < list->count; i += list->slots[i].childCount + 1)
        {
            const TarnPartSlot& slot = list->slots[i];
            if (slot.entry == nullptr || slot.entry->dsp == nullptr) break;
            processPartEntry(buffers, frames, &flags, offset, &slot);
        }

    if ((flags & flagCentre) != 0 && buffers != nullptr)
    {
        float* left = buffers[0] + offset;
        float* right = buffers[1] + offset;
        const float* centre = buffers[2] + offset;
        for (int64_t j = 0; j < frames; ++j)
        {
            left[j] += centre[j];
            right[j] += centre[j];
        }
    }
    soloActive = soloSeen;

    if (silentAfter(flags) || buffers == nullptr)
    {
        output.process(nullptr, int32_t(frames), int32_t(offset), 0, nullptr);
        return 0;
    }
    const int32_t c = layoutChannels(flags);
    // The output stage gets the buffers first, the peaks are then read from the same buffers, and
    // only after that are they cleared. Clearing earlier would leave nothing to send or to
    // measure.
    output.process(buffers, int32_t(frames), int32_t(offset), c, nullptr);
    for (int32_t k = 0; k < c; ++k)
    {
        float* channel = buffers[k] + offset;
        TarnSendAndOutput::measurePeak(channel, int32_t(frames), &peaks[meterOfChannel[k]]);
        std::memset(channel, 0, size_t(frames) * sizeof(float));
    }
    return 0;
}

void TarnPatch::applyAuxGain(float* const* buffers, int32_t channels, int64_t frames, int64_t offset)
{
    const float target = auxGainTarget;
    // Within 0.001 of the target the gain snaps to it, since the ramp below covers only a share of
    // the gap that is left and slows down towards its end. A target of exactly 1 then needs no
    // work on the samples.
    if (target == auxGainCurrent || std::fabs(target - auxGainCurrent) < 0.001f)
    {
        auxGainCurrent = target;
        if (target == 1.0f) return;
        for (int32_t k = 0; k < channels; ++k)
            scale(buffers[k] + offset, frames, target);
        return;
    }
    const float start = auxGainCurrent;
    // The step is a share of the distance left, worked out anew for each block. With a fadeStep of
    // 0.001 and a target of 1, 100 frames take the gain from 0 to 0.1, and the next 100 take it to
    // 0.19.
    const float step = (target - start) * fadeStep;
    for (int32_t k = 0; k < channels; ++k)
    {
        float* x = buffers[k] + offset;
        for (int64_t j = 0; j < frames; ++j)
            x[j] *= start + float(j + 1) * step;
    }
    // The last sample used this same gain, as j + 1 equals frames there, so the next block carries
    // on without a jump.
    auxGainCurrent = start + float(frames) * step;
}

// Runs one part and moves it between its states: ready, fading, active and bypassed. First it
// decides whether the part should be off, then the state tells whether to run it, crossfade it or
// let the signal pass. A top-level part comes here from process, a nested one from
// renderBypassedChildren.
void TarnPatch::processPartEntry(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                                 const TarnPartSlot* slot)
{
    if (slot == nullptr || flags == nullptr || buffers == nullptr || frames < 1) return;
    TarnPartEntry* e = slot->entry;
    if (e == nullptr || e->dsp == nullptr) return;

    bool off;
    if (e->kind == kindInstrument)
    {
        if (e->soloed)
        {
            // Parts later in this block are soloed away at once; earlier ones from the next.
            soloActive = soloSeen = true;
            // Mute wins over solo, yet a muted part that is soloed still silences the other
            // instruments.
            off = e->muted;
        }
        else
            off = e->muted || soloActive;
    }
    else
        off = e->muted || (e->kind == kindEffect && bypassAllThisBlock);

    if (off)
    {
        switch (e->state)
        {
        case TarnPartEntry::stateBypassed:
        case TarnPartEntry::stateReady:
            passThrough(flags);
            if (e->kind == kindGroup)
            {
                // A group that is off does not run its children, so a solo among them would go
                // unnoticed. The loop steps by one because childCount takes in the deeper levels
                // too.
                for (int32_t k = 1; k <= slot->childCount; ++k)
                    if (const TarnPartEntry* child = slot[k].entry; child != nullptr && child->soloed)
                        soloSeen = true;
            }
            else if (e->kind == kindMidiPart)
                renderBypassedChildren(buffers, frames, flags, offset, slot);
            break;
        case TarnPartEntry::stateActive:
        case TarnPartEntry::stateFading:
            // Both directions share e->fade, so a part switched back on halfway turns round from
            // where it is. A fade of 0 is the part alone, 1 the dry signal alone.
            e->state = TarnPartEntry::stateFading;
            if (!renderFading(buffers, frames, flags, offset, slot, true))
            {
                // Nowhere to keep the dry signal: the part leaves at once instead of fading.
                e->fade = 1.0f;
                passThrough(flags);
            }
            if (e->fade > 0.999f)
            {
                e->state = TarnPartEntry::stateBypassed;
                bypassReached = true;
            }
            break;
        default:
            break;
        }
    }
    else
    {
        switch (e->state)
        {
        case TarnPartEntry::stateActive:
            e->dsp->process(buffers, buffers, frames, flags, offset);
            break;
        case TarnPartEntry::stateBypassed:
            // Faded to bypass: silent until reset restarts it.
            passThrough(flags);
            break;
        case TarnPartEntry::stateReady:
        case TarnPartEntry::stateFading:
            if (e->state == TarnPartEntry::stateReady)
            {
                e->fade = e->kind == kindMidiPart ? 0.0f : 1.0f;
                e->state = TarnPartEntry::stateFading;
            }
            if (!renderFading(buffers, frames, flags, offset, slot, false))
            {
                e->fade = 0.0f;
                e->dsp->process(buffers, buffers, frames, flags, offset);
            }
            if (e->fade < 0.001f) e->state = TarnPartEntry::stateActive;
            break;
        default:
            break;
        }
    }
    // What this part put out is the input of the next one, so the silent mark must go once there
    // is a signal.
    if (!silentAfter(*flags)) *flags &= ~vqDSP::flagInputSilent;
}

// Keeps the nested parts going while the note-event part above them is off. Each goes through
// processPartEntry with its own mute, solo and state, and a nested note-event part that is off
// leads back here for its own children.
void TarnPatch::renderBypassedChildren(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                                       const TarnPartSlot* slot)
{
    for (int32_t k = 1; k <= slot->childCount; k += slot[k].childCount + 1)
    {
        if (slot[k].entry == nullptr || slot[k].entry->dsp == nullptr) break;
        processPartEntry(buffers, frames, flags, offset, &slot[k]);
    }
}

bool TarnPatch::renderFading(float* const* buffers, int64_t frames, int64_t* flags, int64_t offset,
                             const TarnPartSlot* slot, bool towardsBypass)
{
    TarnPartEntry* e = slot->entry;
    // Without a buffer for the dry signal the method returns before anything has been changed, so
    // the caller can still choose to skip the part or run it plainly.
    float* const* dry = streamManager != nullptr ? streamManager->getMixGroup(1) : nullptr;
    if (dry == nullptr) return false;
    // Read before the part runs, because processing may widen the layout in the flags; the
    // channels added are treated separately below.
    const int32_t inputChannels = layoutChannels(*flags);
    // Buffers that hold no signal yet and still wait to be cleared may hold anything: the dry side
    // is silence.
    const int64_t unclearedSilence = vqDSP::flagInputSilent | vqDSP::flagClearOutputs;
    const bool uncleared = (*flags & unclearedSilence) == unclearedSilence;
    for (int32_t k = 0; k < inputChannels; ++k)
    {
        float* to = dry[k] + offset;
        if (uncleared)
            std::memset(to, 0, size_t(frames) * sizeof(float));
        else
            std::memcpy(to, buffers[k] + offset, size_t(frames) * sizeof(float));
    }
    e->dsp->process(buffers, buffers, frames, flags, offset);
    if (e->kind == kindMidiPart)
    {
        // A note-event part cannot be crossfaded: it leaves or joins at once.
        e->fade = towardsBypass ? 1.0f : 0.0f;
        return true;
    }

    const float start = e->fade;
    const float n = float(frames);
    float step = towardsBypass ? fadeStep : -fadeStep;
    // The step shrinks when the block would run past the end. From a fade of 0.9, 200 frames at
    // 0.001 would reach 1.1, so the step becomes 0.1 / 200 = 0.0005 and the last sample lands on
    // 1.
    if (towardsBypass && start + step * n >= 1.0f) step = (1.0f - start) / n;
    if (!towardsBypass && start + step * n <= 0.0f) step = -start / n;

    for (int32_t k = 0; k < inputChannels; ++k)
    {
        float* wet = buffers[k] + offset;
        const float* d = dry[k] + offset;
        for (int64_t j = 0; j < frames; ++j)
        {
            const float f = start + float(j + 1) * step;
            wet[j] += (d[j] - wet[j]) * f;
        }
    }
    // Channels the part added to the layout have no dry side: they fade on their own.
    const int32_t outputChannels = layoutChannels(*flags);
    for (int32_t k = inputChannels; k < outputChannels; ++k)
    {
        float* wet = buffers[k] + offset;
        for (int64_t j = 0; j < frames; ++j)
            wet[j] *= 1.0f - (start + float(j + 1) * step);
    }
    e->fade = std::clamp(start + n * step, 0.0f, 1.0f);
    return true;
}

// ---- note delivery ------------------------------------------------------------------------------

void TarnPatch::forwardToChildren(const TarnPartSlot* slot, const uint8_t* record)
{
    if (slot == nullptr || record == nullptr) return;
    // The outer record is put back at the end, because this method calls itself and can run inside
    // deliver.
    const uint8_t* outer = recordInDelivery;
    recordInDelivery = record;
    for (int32_t k = 1; k <= slot->childCount; k += slot[k].childCount + 1)
    {
        const TarnPartSlot& child = slot[k];
        TarnPartEntry* e = child.entry;
        if (e == nullptr || e->dsp == nullptr) break;
        if (!e->receivesNotes) continue;
        if (!e->muted)
            e->dsp->handleMidiMessage(record, 0);
        else if (e->kind == kindMidiPart)
            forwardToChildren(&child, record);
    }
    recordInDelivery = outer;
}

void TarnPatch::deliver(DeliveryRule rule, const TarnNoteEvent& record)
{
    TarnPartList* list = current.load(std::memory_order_acquire);
    if (list == nullptr) return;
    const uint8_t* bytes = record.bytes();
    const uint8_t* outer = recordInDelivery;
    recordInDelivery = bytes;
    for (int32_t i = 0; i < list->count; i += list->slots[i].childCount + 1)
    {
        const TarnPartSlot& slot = list->slots[i];
        TarnPartEntry* e = slot.entry;
        if (e == nullptr || e->dsp == nullptr) break;
        switch (rule)
        {
        case deliverNoteOn:
            if (!e->receivesNotes) break;
            if (e->muted)
            {
                if (e->kind == kindMidiPart) forwardToChildren(&slot, bytes);
                break;
            }
            // A group gets the note even when another part is soloed, since the soloed part may be
            // one of its children.
            if (!soloActive || e->soloed || e->kind == kindGroup) e->dsp->handleMidiMessage(bytes, 0);
            break;
        case deliverPlain:
            // Solo is not looked at here, so a part silenced by it still gets these records.
            if (e->receivesNotes && !e->muted) e->dsp->handleMidiMessage(bytes, 0);
            break;
        case deliverAll:
            e->dsp->handleMidiMessage(bytes, 0);
            break;
        }
    }
    recordInDelivery = outer;
}
} // namespace Duzar::Ruzave

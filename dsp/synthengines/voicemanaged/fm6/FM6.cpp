/*
 * Runs the engine side of the synthesiser: it takes parameters and commands, keeps the state
 * derived from them, and renders voices in chunks that end on control ticks. A parameter is
 * stored, applied to the engine, then passed to the base; work that must run on the owner thread
 * is left as a request that reset picks up. In a render, pending resets and note events come
 * first, then each chunk sums the voices into buses and runs the effects. A restore on another
 * thread is kept apart by the suspended flag and the count of renders in progress.
 */
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Duzar::Ruzave::FM6
{
namespace
{
constexpr uint32_t commandContentRoot = 703;
constexpr uint32_t commandBeginRestore = fourCharCode("opbs");
constexpr uint32_t commandEndRestore = fourCharCode("opas");
constexpr uint32_t commandChannelA = fourCharCode("chna");
constexpr uint32_t commandChannelK = fourCharCode("chnk");
constexpr int32_t rowFirstTempoSync = Row::firstEnvelopeMode + 1;
constexpr int32_t rowFirstLfoSync = Row::firstLfoSettings + 1;

bool isTempoSyncRow(int32_t row)
{
    // Matches offsets 0, 2, 4, 6, 8 and 10 from the first such row; the odd rows between them
    // belong to something else.
    return row >= rowFirstTempoSync && row <= rowFirstTempoSync + 10 && (row - rowFirstTempoSync) % 2 == 0;
}

// Spins without a time limit, so the counted sections must stay short and must not wait for the
// caller.
void waitUntilZero(const std::atomic<int64_t>& count)
{
    while (count.load() != 0)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}
} // namespace

FM6::FM6(vqDSP_Parent* parent, vqStreamInfo* info)
    : ClearingVoiceManagedDSP(parent, info), ownerThread(std::this_thread::get_id()), types(parameterTypes())
{
    for (ModulationSlot& slot : modulation.slots)
    {
        slot = ModulationSlot{};
        slot.enabled = true;
        slot.type = ModulationSlot::unipolar;
    }
    modulation.buffers.clear();
    // Sources start at 1, then the mod wheel and sources 3 to 10 drop to 0. Expression stays at 1,
    // matching the start values of the controllers array.
    std::fill(std::begin(modulation.buffers.sources), std::end(modulation.buffers.sources), 1.0f);
    std::fill(std::begin(modulation.buffers.amounts), std::end(modulation.buffers.amounts), 1.0f);
    modulation.buffers.sources[Source::modWheel] = 0.0f;
    modulation.buffers.sources[Source::expression] = 1.0f;
    for (int j = 3; j <= 10; ++j)
        modulation.buffers.sources[j] = 0.0f;
    for (int32_t n = 0; n < 5; ++n)
        effectSlots[n].attach(this, n);
    // With another kind of parent the manager stays null, which the attack slot reports as a
    // missing file.
    if (auto* patch = dynamic_cast<TarnPatch*>(findPatch(parent)))
        contentManager = patch->getContentManager();
    setParameterTable(table.descriptors, Row::count, Row::count);
    attachToPatch(findPatch(parent));
    updateVoiceCost();
}

// Done here because in a base destructor the virtual calls that give voices back would no longer
// reach this class's overrides.
FM6::~FM6()
{
    // While this object is whole: the voices give their attack samples back on the way.
    releaseAllVoices();
}

float FM6::sampleRate() const
{
    const float rate = streamInfo != nullptr ? streamInfo->sampleRate : 44100.0f;
    // The comparison also sends a NaN rate to the fallback, so divisions by the result stay
    // defined.
    return rate > 0.0f ? rate : 44100.0f;
}

// ---- commands and properties ------------------------------------------------------------------

bool FM6::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code == commandContentRoot)
    {
        if (size != 0 && data != nullptr && *static_cast<const char*>(data) != '\0')
        {
            // data is read as a C string and must end in NUL; size is only tested for 0. The root
            // is kept even when an earlier engine has already filled the shared list.
            contentRoot = static_cast<const char*>(data);
            AttackSampleList::fillOnce(contentManager, contentRoot, types.sampleListType);
        }
        return false;
    }
    if (code == commandBeginRestore)
    {
        const int64_t version = int64_t(reinterpret_cast<intptr_t>(data));
        // Version 2 needs only the sync conversion, version 1 both, and version 3 neither. The
        // flags stay up while the stored rows arrive through setParameter.
        legacyPolyphony = version < 2;
        legacySync = version < 3;
        voicesResetPending.store(true);
        // The flag must be up before the wait: a render raises its count before reading the flag,
        // so either this wait sees the render or the render sees the flag and leaves voices and
        // rows alone.
        suspended.store(true);
        waitUntilZero(rendersInProgress);
        return true;
    }
    if (code == commandEndRestore)
    {
        // Cleared before prepare, which sends every row through setParameter again. With
        // legacySync still set, a sync value turned from 0 to 1 on arrival would be turned back to
        // 0.
        legacyPolyphony = false;
        legacySync = false;
        prepare(streamInfo);
        std::fill(std::begin(modulation.meterInputs), std::end(modulation.meterInputs), 0.0f);
        std::fill(std::begin(modulation.meterOutputs), std::end(modulation.meterOutputs), 0.0f);
        // Voices come back only after prepare has rebuilt the derived state.
        suspended.store(false);
        waitUntilZero(rendersInProgress);
        return true;
    }
    return code == commandChannelA || code == commandChannelK;
}

const void* FM6::getProperty(uint32_t code, size_t* size)
{
    const uint32_t prefix = code & 0xFFFFFF00u;
    // The last character carries the slot: '5' is slot 5, and 'O' is slot 31.
    const int32_t n = int32_t(code & 0xFFu) - '0';
    const bool input = prefix == (fourCharCode("im0 ") & 0xFFFFFF00u);
    const bool output = prefix == (fourCharCode("om0 ") & 0xFFFFFF00u);
    if ((input || output) && n >= 0 && n < slotCount)
    {
        const float value = input ? modulation.meterInputs[n] : modulation.meterOutputs[n];
        // The bits go through a member so that the returned pointer outlives the call; the next
        // successful query overwrites them.
        std::memcpy(&propertyWord, &value, sizeof value);
        if (size != nullptr) *size = 4;
        return &propertyWord;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

// ---- parameters -------------------------------------------------------------------------------

void FM6::setParameter(int64_t index, float value)
{
    if (index < 0 || index >= Row::count) return;
    // Values beyond the range would pick options past the lists; NaN would reach every law.
    if (std::isnan(value)) return;
    value = std::clamp(value, 0.0f, 1.0f);
    const int32_t row = int32_t(index);
    if (legacySync && isTempoSyncRow(row)) value = 1.0f - value;
    if (row == Row::polyphony && legacyPolyphony)
    {
        // Doubles the old scale and rounds to eighths: 0.25 becomes 4 / 8 = 0.5, and 0.5 or more
        // becomes 1.
        const int32_t g = std::min(8, int32_t(16.0f * value + 0.5f));
        value = float(g) * 0.125f;
    }
    // Stored first because applyParameter reads other rows, and often this one, back from values.
    values[size_t(row)] = value;
    applyParameter(row, value);
    vqDSP::setParameter(row, value);
}

void FM6::applyParameter(int32_t row, float value)
{
    if (row >= Row::firstSlot && row < Row::firstSlot + Row::slotStride * slotCount)
    {
        // A change to any row of a slot rebuilds the whole slot from values.
        const int32_t s = (row - Row::firstSlot) / Row::slotStride;
        modulation.slots[s] = readSlot(values.get(), s);
        return;
    }
    if (row >= Row::firstShaper && row < Row::firstShaper + slotCount)
    {
        modulation.slots[row - Row::firstShaper].shaper = optionIndex(value, shaperCount - 1);
        return;
    }
    if (row >= Row::firstShapingAmount && row < Row::firstShapingAmount + slotCount)
    {
        modulation.slots[row - Row::firstShapingAmount].shapingAmount = value;
        return;
    }
    if (row == rowFirstLfoSync || row == rowFirstLfoSync + Row::lfoSettingsStride)
    {
        const int32_t m = (row - rowFirstLfoSync) / Row::lfoSettingsStride;
        const int32_t speedRow = Row::firstLfo + Row::lfoStride * m;
        const bool synced = value >= 0.5f;
        // The sync switch decides how the speed row is read, so its descriptor changes type. The
        // speed is then sent to the base again under the new type, and the observer is told that
        // the descriptor changed.
        table.descriptors[speedRow].type =
            synced ? static_cast<const vqParameterType*>(&types.syncDivisionsType) : &types.lfoRateType;
        float speed = values[size_t(speedRow)];
        if (synced && legacySync) speed = 1.0f - speed;
        vqDSP::setParameter(speedRow, speed);
        if (observer != nullptr)
            observer->notify(this, vqObserver::kindDescriptor, speedRow, nullptr, 0, 0.0f);
        return;
    }
    if (row >= Row::firstEffectEnable && row < Row::firstEffectEnable + 5)
    {
        effectSlots[row - Row::firstEffectEnable].setEnabled(value >= 0.5f);
        return;
    }
    if (row >= Row::firstEffect && row < Row::firstEffect + 5)
    {
        Fm6Effect& slot = effectSlots[row - Row::firstEffect];
        // Building is left to the owner thread; a request from another thread stays pending until
        // reset.
        if (slot.request(value) && std::this_thread::get_id() == ownerThread) slot.build();
        return;
    }
    if (row >= Row::firstEffectParameter && row < Row::firstEffectParameter + 5 * Row::effectParameterCount)
    {
        const int32_t p = row - Row::firstEffectParameter;
        // The rows lie slot after slot, so the quotient picks the slot and the remainder the
        // parameter within it.
        effectSlots[p / Row::effectParameterCount].setBlockRow(p % Row::effectParameterCount, value);
        return;
    }
    if (row >= Row::firstEffectModulation && row < Row::firstEffectModulation + 5)
    {
        effectSlots[row - Row::firstEffectModulation].setModulationRow(value);
        return;
    }
    switch (row)
    {
    case Row::noteCounterRange1:
    case Row::noteCounterRange2:
        noteCounters[row - Row::noteCounterRange1].setRange(types.notesType.normalisedToIndex(value));
        break;
    case Row::noteCounterMode1:
    case Row::noteCounterMode2:
        noteCounters[row - Row::noteCounterMode1].setMode(
            optionIndex(value, types.noteCounterModesType.getStepCount()));
        break;
    case Row::polyphony:
        setPolyphonyFromRow(value);
        break;
    case Row::envelopeTimeStretch:
        // Maps 0 … 1 to a stretch of 1 … 4; 0.5 gives 2.5.
        envelopeTimeStretch = 3.0f * value + 1.0f;
        break;
    case Row::filter1Type:
        filter1Type = optionIndex(value, types.filterTypesType.getStepCount());
        updateVoiceCost();
        break;
    case Row::filter2Type:
        filter2Type = optionIndex(value, types.filterTypesType.getStepCount());
        updateVoiceCost();
        break;
    case Row::sample:
        // With no list read yet the count is 0, and the maximum keeps the highest option at 0
        // instead of -1.
        requestedAttackIndex = optionIndex(value, std::max(0, AttackSampleList::optionCount() - 1));
        // From another thread only the request is recorded; reset compares the two indices and
        // loads then.
        if (requestedAttackIndex != loadedAttackIndex && std::this_thread::get_id() == ownerThread)
            loadAttackSample();
        break;
    case Row::sample + 1:
        setSampleLooped(value);
        break;
    case Row::firstOperatorEnabled:
    case Row::firstOperatorEnabled + 1:
    case Row::firstOperatorEnabled + 2:
    case Row::firstOperatorEnabled + 3:
        updateVoiceCost();
        break;
    default:
        break;
    }
}

void FM6::setPolyphonyFromRow(float value)
{
    const int32_t o = optionIndex(value, 8);
    // Options 0 and 1 both give one voice, 2 to 7 give that many, and 8 gives 64. Only option 1
    // turns on retrigger mode.
    const int32_t voices = o == 8 ? 64 : std::max(o, 1);
    if (voices != voiceLimit)
    {
        voiceLimit = voices;
        // The voices are not touched here, since a render may be using them; the next render that
        // is not suspended releases them and sets the new limit.
        voicesResetPending.store(true);
    }
    retriggerMode = o == 1;
}

void FM6::updateVoiceCost()
{
    int32_t units = 0;
    for (int k = 0; k < 4; ++k)
        units += values[size_t(Row::firstOperatorEnabled + k)] >= 0.5f ? 1 : 0;
    units += (filter1Type != 0 ? 1 : 0) + (filter2Type != 0 ? 1 : 0);
    // Written only on a change: a render on another thread reads it for every note.
    const int32_t cost = unitCost * units + (attack.hasSample() ? attackSampleCost : 0);
    if (cost != voiceCost) voiceCost = cost;
}

bool FM6::isParameterDescriptorDynamic(int64_t index) const
{
    if (index >= Row::firstEffectModulation && index < Row::firstEffectModulation + 5) return true;
    for (int32_t n = 0; n < 5; ++n)
    {
        const int64_t d = effectSlots[n].designatedParameter();
        // The effect modulation rows and each slot's designated parameter count as dynamic,
        // because the hosted effect decides what they stand for.
        if (d >= 0 && index == Row::firstEffectParameter + Row::effectParameterCount * n + d) return true;
    }
    return false;
}

bool FM6::isParameterUnused(int64_t index) const
{
    if (index < Row::firstEffectParameter ||
        index >= Row::firstEffectParameter + 5 * Row::effectParameterCount)
        return false;
    const int64_t n = (index - Row::firstEffectParameter) / Row::effectParameterCount;
    const int64_t p = index - Row::firstEffectParameter - Row::effectParameterCount * n;
    // Rows past the hosted effect's own parameter count have nothing behind them.
    return p >= effectSlots[n].hostedParameterCount();
}

void FM6::reset()
{
    // Collects what setParameter deferred from other threads, so this must run on the owner
    // thread. Effects are rebuilt before their pending clears are handled.
    if (requestedAttackIndex != loadedAttackIndex) loadAttackSample();
    for (Fm6Effect& slot : effectSlots)
    {
        if (slot.isRebuildPending()) slot.build();
        slot.clearIfPending();
    }
    vqDSP::reset();
}

// ---- prepare and render -----------------------------------------------------------------------

bool FM6::prepare(vqStreamInfo* info)
{
    sustainPedal = false;
    controllers[Source::modWheel] = 0.0f;
    modulation.buffers.sources[Source::modWheel] = 0.0f;
    for (NoteCounter& counter : noteCounters)
        counter.setRange(counter.count);
    noteEventCount = 0;
    noteEventsPending = false;

    // Voices go before the rows are applied again, so none sounds on half-updated settings.
    releaseAllVoices();
    controlCountdown = controlTickFrames;
    if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);

    // "opas" prepares from another thread while the render's frame reads the description's
    // pointer: an unchanged pointer is not written again.
    if (info != streamInfo) vqDSP::prepare(info);
    const float sr = sampleRate();
    // As a per-sample factor this falls equally fast in time at any rate; at 48000 Hz it is about
    // 0.92.
    declickFactor = std::exp(-4000.0f / sr);
    // Rebuilds all state derived from the rows. The stored values are already clamped and
    // converted, so with the legacy flags down they pass through unchanged.
    for (int32_t row = 0; row < Row::count; ++row)
        setParameter(row, values[size_t(row)]);
    setPolyphony(voiceLimit);

    lastNoteFrequency = 0.0f;
    heldNotes.clear();
    for (Lfo& lfo : modulation.lfos)
        lfo.clear();
    for (Ramp& ramp : modulation.ramps)
        ramp = Ramp{};

    const float q = sr / 44100.0f;
    fmFilterK1 = 1.0f / q;
    // At 44100 Hz q is 1, which gives K1 = 1 and K2 = 0; at 88200 Hz they are 0.5 and about 0.333.
    fmFilterK2 = 4.0f / (q + 1.0f) - 2.0f / q;
    rateRatio = q;
    // Fills the modulation buffers now, so the first chunk does not run on old values until its
    // tick.
    runEngineTick();
    for (Fm6Effect& slot : effectSlots)
        slot.prepareEffect();
    return true;
}

void FM6::runEngineTick()
{
    if (streamInfo == nullptr) return;
    // The first voice in the active list lends its sources to the engine's tick; with no voice the
    // pointer is null.
    const float* voiceSources = activeHead != nullptr ? FM6Voice::of(activeHead).modulation.sources : nullptr;
    runEngineControlTick(modulation, values.get(), voiceSources, *streamInfo, types, nullptr);
    // Each slot's modulated "Mod" row drives its hosted effect's designated parameter.
    for (int32_t n = 0; n < 5; ++n)
        effectSlots[n].pushModulated(modulation.buffers.scales[Row::firstEffectModulation + n],
                                     modulation.buffers.offsets[Row::firstEffectModulation + n]);
}

void FM6::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                       int64_t offset)
{
    // Raised before suspended is read and held until return, which is what lets a restore wait for
    // this render.
    const InProgress inProgress(rendersInProgress);

    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0) return;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;

    // A restore runs on another thread: while it does, the render touches no voice and no row.
    if (suspended.load())
    {
        if (flags != nullptr) *flags &= ~vqDSP::flagOutputSilent;
        // Fades out from the last samples delivered instead of cutting to zero; at 0.89 a sample,
        // 64 samples bring the level down to about 0.0006.
        float l = lastOutput[0], r = lastOutput[1];
        for (int64_t k = 0; k < frames; ++k)
        {
            l *= 0.89f;
            r *= 0.89f;
            // Far below hearing: held at zero rather than decaying into denormals.
            if (std::fabs(l) < 1e-30f) l = 0.0f;
            if (std::fabs(r) < 1e-30f) r = 0.0f;
            left[k] = l;
            right[k] = r;
        }
        lastOutput[0] = l;
        lastOutput[1] = r;
        return;
    }
    // The exchange takes the request exactly once. Queued note events are dropped along with the
    // voices they refer to, before any could be processed.
    if (voicesResetPending.exchange(false))
    {
        noteEventCount = 0;
        noteEventsPending = false;
        releaseAllVoices();
        setPolyphony(voiceLimit);
        if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
    }
    if (noteEventsPending) processNoteEvents();

    // Read after the note events, so a note that starts in this block already counts.
    const bool voiceAtStart = activeHead != nullptr;
    if (flags != nullptr)
    {
        if (voiceAtStart)
            *flags &= ~vqDSP::flagInputSilent;
        else
            *flags |= vqDSP::flagInputSilent;
    }
    renderFlags = flags != nullptr ? *flags : 0;
    bool sounded = false;
    recordedChunks = 0;
    for (int64_t done = 0; done < frames;)
    {
        // With a countdown of 40 and 100 frames the chunks are 40 and 60, leaving 4 until the next
        // tick. The minimum of 1 keeps the loop moving if the countdown was set to 0 or less.
        const int64_t chunk = std::min<int64_t>(std::max<int64_t>(controlCountdown, 1), frames - done);
        if (recordedChunks < 16) chunkLengths[recordedChunks++] = int32_t(chunk);
        renderChunk(left + done, right + done, chunk, sounded);
        done += chunk;
        controlCountdown -= chunk;
        if (controlCountdown <= 0)
        {
            controlCountdown = controlTickFrames;
            runEngineTick();
        }
    }
    // Kept as the starting point of the fade should a restore suspend the next render.
    lastOutput[0] = left[frames - 1];
    lastOutput[1] = right[frames - 1];
    if (flags != nullptr)
    {
        // Silence is reported only if no voice was active at the start and no chunk sounded, so
        // effect tails still count as output.
        if (!voiceAtStart && !sounded)
            *flags |= vqDSP::flagOutputSilent;
        else
            *flags &= ~vqDSP::flagOutputSilent;
    }
}

void FM6::renderChunk(float* left, float* right, int64_t frames, bool& sounded)
{
    for (float* bus : busBuffers)
        std::fill(bus, bus + frames, 0.0f);
    bool voicesSounded = false;
    for (TarnVoice* voice = activeHead; voice != nullptr;)
    {
        // Read before rendering, because a finished voice is unlinked and handed back within the
        // loop.
        TarnVoice* next = voice->nextInUser;
        if (FM6Voice::render(voice, frames))
            voicesSounded = true;
        else
        {
            unlinkVoice(voice);
            // Copied first: once the voice is returned, its fields are no longer ours to read.
            const int32_t cost = voice->cost;
            returnVoice(voice);
            if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
        }
        voice = next;
    }
    // Runs even when no voice sounded, which lets the effects finish their tails.
    processEffects(left, right, frames, voicesSounded, sounded);
}

void FM6::stealVoice(TarnVoice* voice, float*)
{
    // A stolen voice is not cut off: it stays in the list and fades until its render returns
    // false, and renderChunk then returns it.
    if (voice != nullptr) FM6Voice::fadeOut(voice);
}

void FM6::freeVoice(TarnVoice* voice, float* declick)
{
    // The cost is reported while the voice is still ours, before the base takes it.
    if (voice != nullptr && voice->cost != 0) notifyVoiceCost(kindVoiceEnded, voice->cost);
    // The patch takes the voice back itself: its attack sample goes first.
    if (voice != nullptr) FM6Voice::of(voice).attack.stop();
    TarnVoiceUser::freeVoice(voice, declick);
}

void registerFM6()
{
    // The class is declared with 32-byte alignment, hence the aligned factory.
    TarnClassRegistry::registerClass("FM6", &createAlignedTarnObject<FM6>, kindInstrument);
}
} // namespace Duzar::Ruzave::FM6

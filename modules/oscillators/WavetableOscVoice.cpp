/*
 * Renders one note of the wavetable oscillator from one row of the published set, or from two
 * while the row changes. Parameter calls store targets and flags, and the next render applies them
 * before it produces sound. Each render holds a read on the module, takes over a newly published
 * set, updates the pitch and then mixes four detuned lanes per row. Two renderers exchange the
 * roles of current and incoming through pointers, so a finished crossfade copies no playing state.
 */
#include "modules/oscillators/WavetableOscVoice.h"

#include "framework/midi/TuningScale.h"
#include "framework/modules/IBlockSizeBuffers.h"
#include "modules/oscillators/WavetableDefinition.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace Reru::Osc
{
namespace
{
// Stands for "no set taken yet". The module counts serials upwards, so the first comparison
// differs and the voice adopts whatever is published.
constexpr std::uint64_t noSerial = std::numeric_limits<std::uint64_t>::max();
// Frames per piece while a note fades. Two stack buffers of this length are used, so it should
// stay small.
constexpr std::int32_t fadeChunk = 64;

/** The reader count held for as long as the scope reads table data of the published set. */
class ReadScope
{
public:
    explicit ReadScope(WavetableOsc& module) : module(module) { module.beginRead(); }
    ~ReadScope() { module.endRead(); }
    // A copy would call endRead a second time for a single beginRead and let the publisher free
    // tables still being read.
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    WavetableOsc& module;
};
} // namespace

// The cast gives null when the synth is not a WavetableOsc. Most methods below test owner and fall
// back to values such as 44100 Hz.
WavetableOsc::Voice::Voice(Vuvazi::InternalSynth* synth)
    : OscVoice(synth), owner(dynamic_cast<WavetableOsc*>(synth))
{
    const float rate = owner != nullptr ? owner->getSampleRate() : 44100.0f;
    for (auto& renderer : renderers)
        renderer.setGlideCoefficient(rate);
    usedSerial = noSerial;
}

WavetableOsc::Voice::~Voice() = default;

// Maps 0 to 1 onto a ratio around 1, following exp(0.025 * d) to second order, so equal steps up
// and down are nearly equal intervals. The value 0.5 gives 1, 1 gives 1.0253125 and 0 gives
// 0.9753125, about 43 cents either way.
float WavetableOsc::Voice::detuneRatio(float value)
{
    const float d = 2.0f * value - 1.0f;
    return 1.0f + d * (0.025f + 0.0003125f * d);
}

void WavetableOsc::Voice::markAllocated()
{
    // A negative row means that none has been chosen. The next selectTable call then takes its row
    // at once, without a fade from the previous note.
    currentRow = -1;
    pendingRow = -1;
    crossfadeStep = 0.0f;
    crossfadeRemaining = 0;
    // Fixed for the whole note: the pitch increment and the kernel chosen in noteOn must use the
    // same factor, even if the setting changes while the note sounds.
    oversamplingFactor = owner != nullptr ? owner->getOversamplingFactor() : 1;
    inverseOversampling = 1.0f / static_cast<float>(oversamplingFactor);
    OscVoice::markAllocated();
}

void WavetableOsc::Voice::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    OscVoice::noteOn(newChannel, newNote, newVelocity);
    // The pitch before the row starts, so the note does not glide in from the last one's rate.
    pitchChanged = false;
    updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    frequencyChanged = false;
    if (owner != nullptr)
    {
        // Adopting a set reads its tables, so the read is held for this step and released right
        // after it.
        ReadScope scope(*owner);
        testUsedSet();
    }
    resetFade();
    const int interpolation = owner != nullptr ? owner->getInterpolation() : 0;
    for (auto& renderer : renderers)
        renderer.selectKernel(interpolation, oversamplingFactor);
}

void WavetableOsc::Voice::detachOwner()
{
    OscVoice::detachOwner();
    // Without a read held, the set may be freed at any time. The pointer and the rows are dropped,
    // and the serial is reset so that the next check adopts a set afresh.
    usedSet = nullptr;
    usedSerial = noSerial;
    crossfadeRemaining = 0;
    for (auto& renderer : renderers)
        renderer.clearRow();
}

void WavetableOsc::Voice::reloadParameters()
{
    const float rate = owner != nullptr ? owner->getSampleRate() : 44100.0f;
    for (auto& renderer : renderers)
        renderer.setGlideCoefficient(rate);
    OscVoice::reloadParameters();
}

void WavetableOsc::Voice::startWithoutParent()
{
    OscVoice::startWithoutParent();
    if (crossfadeRemaining > 0)
    {
        // The rest of a running crossfade is skipped: the incoming renderer becomes the current
        // one and goes on from the phases it has reached.
        std::swap(current, incoming);
        crossfadeStep = 0.0f;
        crossfadeRemaining = 0;
        currentRow = pendingRow;
    }
    resetDezippers();
}

void WavetableOsc::Voice::prepare()
{
    resetDezippers();
}

// Gives the level smoothers of both rows one time and the phase smoothers another, then snaps them
// all, so a start does not ramp from values left by an earlier note.
void WavetableOsc::Voice::resetDezippers()
{
    const float rate = owner != nullptr ? owner->getSampleRate() : 44100.0f;
    const float levels = owner != nullptr ? owner->getLevelsDezipTime() : 20.0f;
    const float phases = owner != nullptr ? owner->getPhaseDezipTime() : 20.0f;
    for (int i : {currentLeft, currentRight, incomingLeft, incomingRight})
        dezippers[i].setTime(levels, rate);
    for (int i : {currentPhase, incomingPhase})
        dezippers[i].setTime(phases, rate);
    for (auto& dezipper : dezippers)
        dezipper.snap();
}

void WavetableOsc::Voice::updateFrequency(float keyTrackedNote)
{
    const Vuvazi::TuningScale& tuning = getTuningScale();
    const float frequency = tuning.noteToFrequency(keyTrackedNote + getGlideOffset() + getPitchOffset());
    const float inverseRate = module != nullptr ? module->getInverseSampleRate() : 1.0f / 44100.0f;
    // Cycles per oversampled step: 440 Hz at 44100 Hz with factor 4 gives 440 / 44100 / 4, about
    // 0.0025. A result that is not finite becomes 0, as it would otherwise spoil the phases for
    // good.
    cyclesPerInternalSample = frequency * pitchRatio * inverseRate * inverseOversampling;
    if (!std::isfinite(cyclesPerInternalSample)) cyclesPerInternalSample = 0.0f;
    frequencyChanged = true;
}

void WavetableOsc::Voice::setParameter(std::int32_t index, float value)
{
    if (index < numOscParameters)
    {
        if (index == levelParameter || index == panParameter) levelsChanged = true;
        OscVoice::setParameter(index, value);
        return;
    }
    // A value that is not a number becomes 0, since clamp would let it through to the row index
    // and the gains.
    const float v = std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
    const auto lane = [](std::int32_t i, std::int32_t first) { return static_cast<std::size_t>(i - first); };
    if (index == indexParameter)
    {
        const std::int64_t rows = owner != nullptr ? owner->getNumWavetables() : 1;
        // Adding 0.5 before the cut rounds to the nearest row: with 128 rows, 0.5 gives 64.
        selectTable(static_cast<int>(static_cast<double>(rows - 1) * v + 0.5));
    }
    else if (index >= detuneParameter && index < panLaneParameter)
        detuneRatios[lane(index, detuneParameter)] = detuneRatio(v);
    else if (index >= panLaneParameter && index < volumeParameter)
    {
        // A quarter turn, pi / 2. The two sines keep the sum of squared gains at 1 across the pan
        // range; in the middle both are about 0.707.
        constexpr float quarter = std::numbers::pi_v<float> * 0.5f;
        panLeft[lane(index, panLaneParameter)] = std::sin(quarter * (1.0f - v));
        panRight[lane(index, panLaneParameter)] = std::sin(quarter * v);
        levelsChanged = true;
    }
    else if (index >= volumeParameter && index < crossfadeParameter)
    {
        // A quarter each, so four lanes at full volume add up to 1.
        volumes[lane(index, volumeParameter)] = 0.25f * v;
        levelsChanged = true;
    }
    else if (index == crossfadeParameter)
    {
        const float rate = owner != nullptr ? owner->getSampleRate() : 44100.0f;
        // The length in frames: the value 1 at 48000 Hz gives 4800, and very small values are held
        // at 1 ms. At least one frame is kept because selectTable divides by this length.
        crossfadeLength = std::max(1, static_cast<int>(std::max(0.001f, 0.1f * v * v) * rate));
    }
    else if (index >= phaseParameter && index < numParameters)
    {
        phaseOffsets[lane(index, phaseParameter)] = v;
        phasesChanged = true;
    }
}

const WavetableDefinition* WavetableOsc::Voice::rowOf(const WavetableSet* set, int row) const
{
    if (set == nullptr || set->empty()) return nullptr;
    // A set shared under other settings may have fewer rows: its last row plays.
    const int last = static_cast<int>(set->size()) - 1;
    return (*set)[static_cast<std::size_t>(std::clamp(row, 0, last))].get();
}

// Call it with an owner present and a read held, since adopting a set starts a row from its
// tables.
void WavetableOsc::Voice::testUsedSet()
{
    // The serial first: a publication exchanges the pointer before it counts, so a new serial
    // always comes with the new pointer, and a set allocated where a freed one was still differs.
    const std::uint64_t serial = owner->getPublicationSerial();
    if (serial == usedSerial) return;
    usedSerial = serial;
    adoptWavetableSet(owner->getPublishedSet());
}

void WavetableOsc::Voice::adoptWavetableSet(const WavetableSet* set)
{
    usedSet = set;
    crossfadeStep = 0.0f;
    crossfadeRemaining = 0;
    // Both renderers may point into the old set, so they are cleared even when no new set follows.
    // A running crossfade is dropped with them.
    current->clearRow();
    incoming->clearRow();
    if (set == nullptr) return;
    // Before a row has been chosen the first one plays.
    const WavetableDefinition* row = rowOf(set, currentRow < 0 ? 0 : currentRow);
    // Twice: the second start takes the first one's increment as its own, so the row starts at
    // its pitch instead of gliding in from the last row's table size.
    current->startRow(row, note, cyclesPerInternalSample);
    current->startRow(row, note, cyclesPerInternalSample);
}

void WavetableOsc::Voice::selectTable(int row)
{
    // The first choice after allocation is just noted; adoptWavetableSet starts the renderer on
    // that row.
    if (currentRow < 0)
    {
        currentRow = row;
        pendingRow = row;
        return;
    }
    // A fade in progress is not disturbed. The latest request is remembered and renderRows takes
    // it up when the fade ends, so rows asked for in between are skipped.
    if (crossfadeRemaining > 0)
    {
        pendingRow = row;
        return;
    }
    if (row == currentRow || owner == nullptr) return;
    // Needed because setParameter also comes here outside of render. When renderRows calls, the
    // count is simply held twice.
    ReadScope scope(*owner);
    testUsedSet();
    if (usedSet == nullptr) return;
    incoming->startRow(rowOf(usedSet, row), note, cyclesPerInternalSample);
    const std::uint64_t currentLength = current->tableLength();
    const std::uint64_t incomingLength = incoming->tableLength();
    // Phases are positions in table points, so they are scaled to keep the same place in the
    // cycle: point 512 of 2048 becomes point 256 of 1024. If either table is missing, the incoming
    // phases start at 0.
    const float scale = currentLength == 0 || incomingLength == 0
                            ? 0.0f
                            : static_cast<float>(incomingLength) / static_cast<float>(currentLength);
    for (int i = 0; i < 4; ++i)
        incoming->phases[i] = current->phases[i] * scale;
    crossfadeRemaining = crossfadeLength;
    crossfadeStep = -1.0f / static_cast<float>(crossfadeLength);
    currentRow = row;
    pendingRow = row;
}

void WavetableOsc::Voice::applyTargets()
{
    if (levelsChanged)
    {
        levelsChanged = false;
        float gainLeft = 0.0f;
        float gainRight = 0.0f;
        computePan(gainLeft, gainRight);
        std::array<float, 4> left{};
        std::array<float, 4> right{};
        for (std::size_t i = 0; i < 4; ++i)
        {
            // Voice level and pan, lane pan and lane volume are multiplied into one gain per side,
            // so the renderer has a single smoothed value per lane and side.
            left[i] = gainLeft * panLeft[i] * volumes[i];
            right[i] = gainRight * panRight[i] * volumes[i];
        }
        dezippers[currentLeft].setTarget(left);
        dezippers[currentRight].setTarget(right);
        // The incoming row receives the smoother's whole state and not just the target, so both
        // rows move from the same gain towards the same gain.
        dezippers[incomingLeft] = dezippers[currentLeft];
        dezippers[incomingRight] = dezippers[currentRight];
    }
    if (phasesChanged)
    {
        phasesChanged = false;
        dezippers[currentPhase].setTarget(phaseOffsets);
        dezippers[incomingPhase] = dezippers[currentPhase];
    }
}

// Adds the rows to the given buffers and relies on the read held by render. One call may finish a
// fade, start the next one and go on, which is why it works in a loop.
void WavetableOsc::Voice::renderRows(float* left, float* right, std::int32_t frames)
{
    Vuvazi::IBlockSizeBuffers& scratch = owner->getScratch();
    std::int32_t done = 0;
    while (done < frames)
    {
        if (crossfadeRemaining > 0 && scratch.blockSize > 0)
        {
            // The piece ends at whichever comes first: the end of the request, the end of the fade
            // or the size of the scratch buffers.
            const std::int32_t n = std::min({frames - done, crossfadeRemaining, scratch.blockSize});
            float* outgoingLeft = scratch.channels[0];
            float* outgoingRight = scratch.channels[1];
            float* incomingLeftBuffer = scratch.channels[2];
            float* incomingRightBuffer = scratch.channels[3];
            for (float* channel : {outgoingLeft, outgoingRight, incomingLeftBuffer, incomingRightBuffer})
                std::fill_n(channel, n, 0.0f);
            current->process(outgoingLeft, outgoingRight, n, detuneRatios, dezippers[currentLeft],
                             dezippers[currentRight], dezippers[currentPhase]);
            incoming->process(incomingLeftBuffer, incomingRightBuffer, n, detuneRatios,
                              dezippers[incomingLeft], dezippers[incomingRight], dezippers[incomingPhase]);
            for (std::int32_t k = 0; k < n; ++k)
            {
                // The outgoing gain falls in a straight line and the two gains sum to 1. A fade of
                // 4 frames uses 0.75, 0.5, 0.25 and 0, so its last frame is the incoming row
                // alone.
                const float g = -crossfadeStep * static_cast<float>(crossfadeRemaining - 1);
                left[done + k] += outgoingLeft[k] * g + incomingLeftBuffer[k] * (1.0f - g);
                right[done + k] += outgoingRight[k] * g + incomingRightBuffer[k] * (1.0f - g);
                --crossfadeRemaining;
            }
            for (std::int32_t c = 0; c < 4; ++c)
                scratch.clearedLengths[static_cast<std::size_t>(c)] = 0;
            done += n;
            if (crossfadeRemaining == 0)
            {
                std::swap(current, incoming);
                crossfadeStep = 0.0f;
                // If another row was requested during the fade, this starts the next crossfade at
                // once; if pendingRow equals the current row, it returns without effect.
                selectTable(pendingRow);
            }
        }
        else
        {
            crossfadeRemaining = 0;
            current->process(left + done, right + done, frames - done, detuneRatios, dezippers[currentLeft],
                             dezippers[currentRight], dezippers[currentPhase]);
            return;
        }
    }
}

// Adds frames to both outputs from offset on. A false result tells the caller that the voice has
// no more to play, because its fade-out is done or its owner is gone.
bool WavetableOsc::Voice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    if (owner == nullptr) return false;
    if (pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    applyTargets();
    // Held until the method returns, so the publisher cannot free a table that the rows below are
    // reading.
    ReadScope scope(*owner);
    testUsedSet();
    if (frequencyChanged)
    {
        frequencyChanged = false;
        // Both rows receive the new pitch, so they stay in tune with each other through a
        // crossfade.
        current->updateTargetIncrement(cyclesPerInternalSample);
        incoming->updateTargetIncrement(cyclesPerInternalSample);
    }
    // With no fade active the rows are added straight to the outputs, which saves the extra
    // buffers and the gain per frame.
    if (fadeIn.remaining <= 0 && fadeStep == 0.0f)
    {
        renderRows(outputs[0] + offset, outputs[1] + offset, frames);
        return !fadedOut;
    }
    // Fading in or out: a stack-sized piece at a time, scaled by the fade gains.
    float left[fadeChunk];
    float right[fadeChunk];
    for (std::int32_t done = 0; done < frames && !fadedOut;)
    {
        const std::int32_t n = std::min(frames - done, fadeChunk);
        std::fill_n(left, n, 0.0f);
        std::fill_n(right, n, 0.0f);
        renderRows(left, right, n);
        for (std::int32_t k = 0; k < n; ++k)
        {
            // The fade-out gain is requested only while a fade-out is active; during a plain
            // fade-in the factor is 1.
            const float gain = nextFadeInGain() * (fadeStep != 0.0f ? nextFadeGain() : 1.0f);
            outputs[0][offset + done + k] += left[k] * gain;
            outputs[1][offset + done + k] += right[k] * gain;
        }
        done += n;
    }
    return !fadedOut;
}
} // namespace Reru::Osc

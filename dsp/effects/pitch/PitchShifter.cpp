/*
 * Shifts pitch by reading a short ring at a different speed from the writing, and hides each jump
 * of the read tap behind a crossfade. Setters and commands only store targets and a requested
 * mode; beginBlock turns a changed mode into a fade, and countSilentCall rebuilds the line through
 * configure once the silence has lasted long enough. process and processBlock both call beginBlock
 * first and then either stay silent or run render. prepare must come before them, since it
 * allocates the rings and both return at once without them.
 */
#include "dsp/effects/pitch/PitchShifter.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/HalfWetMix.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeFloat shiftType("%.1f", nullptr, -24.0f, 24.0f);
const vqParameterTypeString modeType("Vocal|Bass|Beats|Chords|Textures", -1);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[] = {
    {"Shift", "Shift", &shiftType, nullptr, 0, 0, 0.5f, 0},
    {"Mode", "Mode", &modeType, nullptr, 1, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 2, 0, 1.0f, 0},
};

/** Per setting: splice share a, ring seconds b, detector band c. */
struct SettingRow
{
    float a, b, c;
};
// Rows stand in the order of the Setting enum, because configure uses the mode as the subscript.
// The Mode parameter reaches rows 0 to 4; the last row is selected by the "revb" command.
constexpr SettingRow settings[6] = {{0.75f, 0.04f, 0.4f}, {0.25f, 0.04f, 0.0f}, {0.2f, 0.01f, 0.5f},
                                    {1.0f, 0.08f, 0.5f},  {1.0f, 0.12f, 0.5f},  {1.0f, 0.12f, 0.0f}};
/** The longest ring of any setting, which prepare sizes both rings for. */
constexpr float longestRingSeconds = 0.12f;
// readTap interpolates over three neighbouring entries, so a read starting at the ring's last
// entry needs two more behind it.
constexpr int32_t guardSamples = 2;
constexpr float denormalGuard = 1e-8f;
/** Inputs beyond this (or not numbers at all) are held to it (or to 0). */
constexpr float inputLimit = 10000.0f;
/** A splice shorter than one sample would scale the taps by nonsense. */
constexpr float shortestSplice = 1.0f;

// A NaN fails all three comparisons and falls through to 0. This matters because the detector
// feeds its own output back, and a single NaN would stay in its states.
inline float usableInput(float x)
{
    if (std::fabs(x) <= inputLimit) return x;
    if (x > inputLimit) return inputLimit;
    if (x < -inputLimit) return -inputLimit;
    return 0.0f;
}
} // namespace

const vqParameterDescriptor* PitchShifter::descriptors()
{
    return table;
}

PitchShifter::PitchShifter(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

PitchShifter::~PitchShifter() = default;

float PitchShifter::rate() const
{
    // Prepared without any description the rate is still unknown: take the library's default.
    return rateOrDefault(sampleRate);
}

void PitchShifter::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = std::isfinite(values[index]) ? std::clamp(values[index], 0.0f, 1.0f) : 0.0f;
    switch (index)
    {
    case shift:
        // The stored shift is the frequency ratio minus 1, which is the amount the tap delay
        // changes per sample. The factor is ln 2 / 12: x = 0.75 gives 12 semitones and a shift of
        // 1, x = 0.5 gives 0.
        shiftTarget = std::exp((-24.0f + 48.0f * x) * 0.057762265f) - 1.0f;
        break;
    case mode:
        // Rounds to the nearest of five evenly spaced positions: x = 0.5 gives int(2.5) = 2, which
        // is beats.
        if (!modeLocked) requestedMode = std::min(4, int32_t(4.0f * x + 0.5f));
        break;
    case mix:
        halfWetMix(x, dryTarget, wetTarget);
        break;
    default:
        break;
    }
}

bool PitchShifter::handleCommand(uint32_t code, int64_t, void*)
{
    if (code == fourCharCode("revb"))
    {
        // Only the request changes here; the next beginBlock sees that it differs from activeMode
        // and starts the fade-out.
        modeLocked = true;
        requestedMode = reverb;
        return true;
    }
    if (code == fourCharCode("nrvb"))
    {
        modeLocked = false;
        return true;
    }
    return false;
}

void PitchShifter::reset() {}

void PitchShifter::setRatio(double ratio)
{
    if (std::isfinite(ratio)) shiftTarget = float(std::clamp(ratio, 0.25, 4.0) - 1.0);
}

bool PitchShifter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // A ring of length n stores n + 1 samples, plus the guard entries. At 48000 Hz this makes 5760
    // + 1 + 2 = 5763 floats.
    const int32_t needed = int32_t(longestRingSeconds * rate()) + 1 + guardSamples;
    if (needed != capacity)
    {
        left.samples = std::make_unique<float[]>(size_t(needed));
        right.samples = std::make_unique<float[]>(size_t(needed));
        capacity = needed;
    }
    writeIndex = 0;
    configure();
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    // Shift and gains start at their targets, so the first block does not glide in from older
    // values.
    currentShift = shiftTarget;
    wetGain = wetTarget;
    dryGain = dryTarget;
    fadeState = running;
    silentCountdown = 0;
    activeMode = requestedMode;
    fadeStep = 0.0f;
    fadeGain = 1.0f;
    fadeRate = 1.0f / (0.01f * rate());
    return true;
}

// Rebuilds the line for requestedMode without allocating, which lets countSilentCall use it during
// processing. It leaves fadeState alone; the caller sets that afterwards.
void PitchShifter::configure()
{
    const int32_t m = std::clamp(requestedMode, 0, 5);
    const SettingRow& row = settings[m];
    const float sr = rate();
    // Splices last from 1 ms to 20 ms depending on the share a. Vocal has 0.75, so 0.01525 s, or
    // 732 samples at 48000 Hz.
    spliceLength = (0.001f + 0.019f * row.a) * sr;
    // The highest index render writes is bufferLength + 2, so the upper bound keeps ring and guard
    // entries inside the allocation.
    bufferLength = std::clamp(int32_t(row.b * sr), 2, capacity - 1 - guardSamples);
    detectorCoefficient = (175.0f + 1225.0f * row.c) / sr;
    chordRule = m == chords || m == textures;
    // Both rings already hold the longest setting: only the part in use is cleared, at once.
    const int32_t used = bufferLength + 1 + guardSamples;
    for (Ring* ring : {&left, &right})
    {
        ring->circularLength = bufferLength + 1;
        ring->guardCount = guardSamples;
        std::fill(ring->samples.get(), ring->samples.get() + used, 0.0f);
    }
    // Equal to the used length means that no entry is stale, so clearAhead has nothing to do.
    clearPosition = used;

    tailLength = bufferLength;
    maximumTapDelay = float(bufferLength - 1);
    writeIndex = 0;
    wetGain = wetTarget;
    dryGain = dryTarget;
    bandState = lowState = smoothed = 0.0f;
    // A provisional period, used until the detector has found its first crossing.
    period = sinceCrossing = 500.0f;
    minimumPeriod = 0.002f * sr;
    tapDelay = nextTapDelay = 0.0f;
    spliceStep = 0.0f;
    switching = false;
    switchPosition = heldShift = 0.0f;
    currentShift = shiftTarget;
    splicePosition = 1.0f;
}

void PitchShifter::clearAhead(int64_t count)
{
    const int32_t used = bufferLength + 1 + guardSamples;
    for (int64_t n = count + 1; n > 0 && clearPosition < used; --n)
    {
        const int32_t at = used - 1 - clearPosition;
        left.samples[size_t(at)] = 0.0f;
        right.samples[size_t(at)] = 0.0f;
        ++clearPosition;
    }
}

void PitchShifter::countSilentCall()
{
    // With silentCalls at 3 the third call gets past this line and rebuilds. The state then
    // becomes rebuilt, and the following beginBlock starts the fade-in.
    if (--silentCountdown > 0) return;
    silentCountdown = 0;
    configure();
    fadeState = rebuilt;
}

void PitchShifter::beginBlock(int64_t frames)
{
    if (frames > 0)
        clearAhead(shiftTarget > 0.0f ? int64_t(float(frames) * (1.0f + shiftTarget)) + 1 : frames);
    // A mode change fades the old mode out first; a rebuilt line fades the new one in.
    if (requestedMode != activeMode && fadeState == running)
    {
        fadeStep = -fadeRate;
        fadeGain = 1.0f;
        fadeState = fadingOut;
        activeMode = requestedMode;
    }
    else if (fadeState == rebuilt)
    {
        fadeState = fadingIn;
        fadeStep = fadeRate;
        fadeGain = 0.0f;
    }
}

int64_t PitchShifter::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!left.samples) return 0;
    // Comes before the silence test so that a mode change is noticed even while no audio is
    // rendered.
    beginBlock(frames);

    if (tailRunOut(flagWord, frames))
    {
        wetGain = wetTarget;
        dryGain = dryTarget;
        if (fadeState == silent)
            countSilentCall();
        else if (fadeState == fadingOut)
        {
            // Nothing is rendered on this path, so the fade gain cannot step down sample by
            // sample; the fade-out jumps straight to its end.
            fadeState = silent;
            silentCountdown = silentCalls;
            fadeStep = 0.0f;
            fadeGain = 0.0f;
        }
        return 0;
    }
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    if (fadeState == silent)
    {
        countSilentCall();
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        return 0;
    }
    render<false>(inputs[0] + offset, inputs[1] + offset, outL, outR, frames);
    return 0;
}

void PitchShifter::processBlock(const float* const* inputs, float* const* outputs, int64_t frames)
{
    if (!left.samples || frames <= 0 || inputs == nullptr || outputs == nullptr) return;
    beginBlock(frames);
    if (fadeState == silent)
    {
        countSilentCall();
        std::fill(outputs[0], outputs[0] + frames, 0.0f);
        std::fill(outputs[1], outputs[1] + frames, 0.0f);
        return;
    }
    render<true>(inputs[0], inputs[1], outputs[0], outputs[1], frames);
}

// Adds two linearly interpolated reads, one at delay and one u samples older, which smooths the
// signal a little. With u = 0.5 and a whole delay the result is 1.5 b0 + 0.5 b1.
float PitchShifter::readTap(const float* ring, float delay, float u) const
{
    const int32_t n = bufferLength;
    // Keeps the integer conversion defined whatever the taps did.
    delay = std::isfinite(delay) ? std::clamp(delay, -4.0f * float(n), 4.0f * float(n)) : 0.0f;
    const int32_t whole = int32_t(delay);
    const float fr = delay - float(whole);
    // Writing moves towards lower indices, so older samples lie above writeIndex and a delay is
    // added to it.
    int32_t p = writeIndex + whole;
    while (p > n)
        p -= n + 1;
    while (p < 0)
        p += n;
    const float b0 = ring[p], b1 = ring[p + 1], b2 = ring[p + 2];
    // Both forms weigh the samples with 2 in total: Mix 100 % (wet 0.5) is unity gain.
    if (u + fr <= 1.0f) return 2.0f * (b0 + (b1 - b0) * (fr + 0.5f * u));
    return (1.0f - fr) * b0 + (2.0f - u) * b1 + (u + fr - 1.0f) * b2;
}

template <bool ownerBlock>
void PitchShifter::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    const int32_t n = bufferLength;
    const float nf = float(n);
    const float l = spliceLength;

    const float wetStep = blockRampStep(wetGain, wetTarget, rampStep);
    const float dryStep = blockRampStep(dryGain, dryTarget, rampStep);

    // Covers the share frames / (n - 1) of the remaining distance per block: 64 frames on a ring
    // of 1920 move about 3.3 % of the way. The shift k then stays constant for the block unless a
    // direction switch ends in it.
    if (!(currentShift == 0.0f && shiftTarget == 0.0f))
        currentShift += (shiftTarget - currentShift) * float(std::min<int64_t>(n, frames)) / float(n - 1);
    float k = currentShift;
    const bool up = k >= 0.0f;
    bool direction = up;
    if (switching)
    {
        k = heldShift;
        direction = switchDirection;
    }
    else if (lastDirection == up)
        heldShift = k;
    else
    {
        // Through 0 between up and down: cross to the dry input, restart the taps, cross back.
        switching = true;
        switchPosition = 0.0f;
        switchDirection = !up;
        // Makes each half of the switch last 25 ms, 2.5 times the mode fade.
        switchStep = 0.4f * fadeRate;
        k = heldShift;
        direction = switchDirection;
    }

    float* ringL = left.samples.get();
    float* ringR = right.samples.get();
    for (int64_t i = 0; i < frames; ++i)
    {
        fadeGain += fadeStep;
        if (fadeState == fadingIn && fadeGain >= 1.0f)
        {
            fadeState = running;
            fadeStep = 0.0f;
            fadeGain = 1.0f;
        }
        else if (fadeState == fadingOut && fadeGain <= 0.0f)
        {
            fadeState = silent;
            silentCountdown = silentCalls;
            fadeStep = 0.0f;
            fadeGain = 0.0f;
        }

        const float xL = usableInput(inL[i]);
        const float xR = usableInput(inR[i]);

        // Zero-crossing detector on the band-passed mono sum.
        const float x = 0.5f * (xL + xR) + denormalGuard;
        const float g = detectorCoefficient;
        const float v = x - bandState - lowState;
        const float previous = smoothed;
        const float y = previous + g * (v - previous);
        bandState += g * v;
        lowState += g * bandState;
        // Accepts upward crossings only, and ignores those within 2 ms of the last one, so
        // overtones are less likely to be taken for the period.
        if (previous < 0.0f && previous * y < 0.0f && sinceCrossing > minimumPeriod)
        {
            // Fraction of a sample from the previous value to the crossing: from -1 to 3 it is 1 /
            // 4 = 0.25. Starting the new count at -f gives the next period the same sub-sample
            // precision.
            const float f = previous / (previous - y);
            period = sinceCrossing + f;
            sinceCrossing = -f;
        }
        smoothed = y;
        sinceCrossing += 1.0f;

        // On wrapping, the two entries at the bottom are copied behind the top, so readTap can run
        // past index n without a wrap test per sample.
        if (writeIndex <= 0)
        {
            writeIndex = n;
            ringL[n + 1] = ringL[0];
            ringL[n + 2] = ringL[1];
            ringR[n + 1] = ringR[0];
            ringR[n + 2] = ringR[1];
        }
        else
            --writeIndex;
        // The fade is applied to what enters the ring as well as to the output.
        ringL[writeIndex] = xL * fadeGain;
        ringR[writeIndex] = xR * fadeGain;

        float tL, tR;
        if (direction)
        {
            if constexpr (ownerBlock)
            {
                if (k == 0.0f)
                {
                    tapDelay = std::fabs(tapDelay) <= 0.5f ? 0.0f : tapDelay * 0.99f;
                    nextTapDelay = std::fabs(nextTapDelay) <= 0.5f ? 0.0f : nextTapDelay * 0.99f;
                }
            }
            tapDelay -= k;
            splicePosition += spliceStep;
            if (spliceStep != 0.0f && (tapDelay < 0.0f || splicePosition >= 1.0f))
            {
                // The new tap takes over. Its own step of -k is applied here because the crossfade
                // branch below, which otherwise does it, is skipped once splicePosition is 1.
                tapDelay = nextTapDelay - k;
                spliceStep = 0.0f;
                splicePosition = 1.0f;
                currentShift = shiftTarget;
            }
            const float u = 0.5f * k + 0.5f;
            tL = readTap(ringL, tapDelay, u);
            tR = readTap(ringR, tapDelay, u);
            // Shifting up eats k samples of delay per sample, so a splice of l samples needs about
            // k * l. It starts when just that much is left.
            if (k > 0.0f && spliceStep == 0.0f && tapDelay < (k + 0.01f) * l && period > 0.5f)
            {
                // The extra k is taken off again by the crossfade below in this same sample,
                // leaving the taps one period apart.
                float next = tapDelay + period + k;
                if (chordRule)
                    while (next < 0.75f * nf)
                        next += period;
                // Too little delay for a full splice shortens it to use 90 % of the rest: 400
                // samples at k = 1 give a length of 360.
                float length = k * l > tapDelay ? 0.9f * tapDelay / k : l;
                length = std::max(length, shortestSplice);
                // Leaves the new tap at least as much delay after the splice as the splice itself
                // consumes, unless the cap at the ring's end cuts it.
                while (next < 2.0f * length * k)
                    next += period;
                nextTapDelay = std::min(next, nf - 1.0f);
                spliceStep = splicePosition = 1.0f / length;
            }
        }
        else
        {
            tapDelay -= k;
            splicePosition += spliceStep;
            if (spliceStep != 0.0f && (splicePosition >= 1.0f || tapDelay > nf - 1.0f))
            {
                tapDelay = nextTapDelay - k;
                spliceStep = 0.0f;
                splicePosition = 1.0f;
                currentShift = shiftTarget;
            }
            // Shifting down lets the delay grow, so here the splice starts near the old end of the
            // ring and jumps towards newer samples.
            if (spliceStep == 0.0f && tapDelay >= nf - 1.0f - l)
            {
                float length = std::min(0.4f * nf, l);
                // Both terms are negative, so the length is positive: 100 samples of room at k =
                // -0.5 give 180, which uses up 90 of them.
                if (k < 0.0f && tapDelay > l * k + nf - 1.0f) length = 0.9f * (tapDelay - (nf - 1.0f)) / k;
                length = std::max(length, shortestSplice);
                // Whole periods are removed until at most one remains: a delay of 1200 with period
                // 500 ends near 200.
                float next = tapDelay + k;
                if (period > 0.5f)
                    while (next > period)
                        next -= period;
                // Keeps room for the new tap to grow during and after its splice. As length is
                // normally at most 0.4 nf, the result stays at 0.16 nf or more.
                if (2.1f * length > nf - next) next = nf - 2.1f * length;
                if (next <= 0.0f) next = minimumPeriod;
                nextTapDelay = next;
                spliceStep = splicePosition = 1.0f / length;
            }
            const float u = 0.5f * k + 0.5f;
            tL = readTap(ringL, tapDelay, u);
            tR = readTap(ringR, tapDelay, u);
        }

        if (splicePosition < 1.0f)
        {
            nextTapDelay -= k;
            const float u = 0.5f * k + 0.5f;
            const float nL = readTap(ringL, nextTapDelay, u);
            const float nR = readTap(ringR, nextTapDelay, u);
            // p is the old tap's remaining share before smoothing; at splicePosition 0.75 the old
            // tap still weighs about 0.16.
            const float p = 1.0f - splicePosition;
            const float s = (3.0f - 2.0f * p) * p * p;
            tL = nL + s * (tL - nL);
            tR = nR + s * (tR - nR);
        }

        if (switching)
        {
            switchPosition += switchStep;
            tL += (xL - tL) * switchPosition;
            tR += (xR - tR) * switchPosition;
            if (switchStep > 0.0f && switchPosition >= 1.0f)
            {
                // Only the input is heard at this point, so direction, shift and taps can be
                // replaced without a jump. The negative step then crosses back to the taps.
                switchStep = -switchStep;
                switchPosition = 1.0f;
                switchDirection = !switchDirection;
                direction = switchDirection;
                k = heldShift = currentShift;
                period = sinceCrossing = 0.5f * nf;
                tapDelay = nextTapDelay = 0.8f * nf;
                lastDirection = up;
                spliceStep = 0.0f;
            }
            else if (switchStep < 0.0f && switchPosition <= 0.0f)
                switching = false;
        }

        outL[i] = (tL * wetGain + xL * dryGain) * fadeGain;
        outR[i] = (tR * wetGain + xR * dryGain) * fadeGain;
        wetGain += wetStep;
        dryGain += dryStep;
    }
}

template void PitchShifter::render<false>(const float*, const float*, float*, float*, int64_t);
template void PitchShifter::render<true>(const float*, const float*, float*, float*, int64_t);
} // namespace Duzar::Ruzave

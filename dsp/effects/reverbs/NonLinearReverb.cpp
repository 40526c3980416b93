/*
 * Turns a stereo drum signal into a gated or swelling burst by summing it to mono, filtering it
 * and sending it through one tank line whose delays are gaps between moving positions.
 * setParameter() mostly records what has changed, and process() acts on it at block starts: a new
 * layout or dry delay waits until its gain has faded below 0.01, because moving the positions or
 * read point at full level would click. rebuildLayout() then places the positions for the chosen
 * shape, and the sample loop moves them down by one per frame. prepare() has to run first, since
 * it allocates both lines, and process() returns early without a tank.
 */
#include "dsp/effects/reverbs/NonLinearReverb.h"

#include "dsp/effects/common/CutCoefficient.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/reverbs/FullyWetCommand.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// The maxima 1500 and 250 ms are repeated as arguments to delayOffset(), so they have to change
// together or the displayed and actual delays part.
const vqParameterTypeSquared dryDelayType("%.0f", "ms", 0.0f, 1500.0f);
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared timeType("%.0f", "ms", 0.0f, 1000.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString shapeType("Gated|Reverse", -1);

// "PTCC" writes the default of "Mix" here, so the table is not constant.
vqParameterDescriptor table[NonLinearReverb::parameterCount] = {
    {"DryDelay", "Dry Delay", &dryDelayType, nullptr, 0, 0, 0.0f, 0},
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 1, 0, 0.0f, 0},
    {"RevTime", "Time", &timeType, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 4, 0, 0.5f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 5, 0, 0.75f, 0},
    {"Width", "Width", &percentType, nullptr, 6, 0, 0.5f, 0},
    {"Shape", "Shape", &shapeType, nullptr, 7, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 8, 0, 0.5f, 0},
};

// One comb tuning for the gated shape. increments[0] is the length of the burst and a whole
// multiple of the other four, which is what lets each recirculating tap cancel itself at the end:
// 1512 is 4 × 378, 6 × 252, 7 × 216 and 9 × 168. A new row has to keep that divisibility.
struct GatedRow
{
    // Scales a row when it is picked by length, so the bursts climb 1512, 1680, 2520, 3465, 5040,
    // 6930, 7560 samples. Above 7560 it is not used and h is computed instead.
    int32_t multiplier;
    int32_t increments[5];
};

constexpr GatedRow gatedRows[7] = {
    {1, {1512, 378, 252, 216, 168}}, {1, {1680, 336, 280, 240, 210}}, {1, {2520, 504, 360, 315, 280}},
    {1, {3465, 693, 495, 385, 315}}, {2, {2520, 504, 360, 315, 280}}, {2, {3465, 693, 495, 385, 315}},
    {3, {2520, 504, 360, 315, 280}},
};

constexpr int32_t gatedAllpassSteps[6] = {659, 971, 1433, 2113, 3119, 4603};
constexpr int32_t reverseSteps[17] = {479,  719,  1069, 1567, 2309, 503,  757,  1123, 1657,
                                      2447, 3607, 659,  967,  1433, 2113, 3119, 4603};
constexpr float gatedCoefficients[6] = {0.69f, 0.59f, 0.49f, 0.39f, 0.29f, 0.19f};
constexpr float reverseCoefficients[11] = {0.69f, 0.59f, 0.49f, 0.39f, 0.29f, 0.64f,
                                           0.54f, 0.44f, 0.34f, 0.24f, 0.14f};
constexpr float secondChainCoefficients[5] = {0.59f, 0.49f, 0.39f, 0.29f, 0.19f};
constexpr float denormalGuard = 1e-8f;

/** The wet gain at mix x and width w. */
float wetGain(float x, float w)
{
    // Both branches give 0.5 at x = 0.5, so the curve has no jump there. At x = 0.25 and w = 0 the
    // gain is 0.1 · 0.125 = 0.0125.
    return (0.1f - 0.04f * w) * (x < 0.5f ? 2.0f * x * x : x);
}
} // namespace

const vqParameterDescriptor* NonLinearReverb::descriptors()
{
    return table;
}

NonLinearReverb::NonLinearReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SmallReverb(parentSide, info, width, mix, wetGain)
{
    setParameterTable(table, parameterCount, parameterCount);
}

NonLinearReverb::~NonLinearReverb() = default;

bool NonLinearReverb::handleCommand(uint32_t code, int64_t argument, void* data)
{
    return takeFullyWetCommand(code, *this, table[mix], mix);
}

int32_t NonLinearReverb::delayOffset(float x, float maximumMs) const
{
    // Counts frames first and doubles afterwards, so the offset is even and a read stays on the
    // same channel of the interleaved line. For x = 0.5 and 250 ms at 48 kHz, 62.5 ms is 3000
    // frames and the offset 6000.
    return 2 * int32_t(maximumMs * x * x * 0.001f * sampleRate);
}

bool NonLinearReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The reverse layout starts from wherever positions[0] stands, so an index left over from a
    // longer tank has to be dropped here.
    positions[0] = 0;
    // 1.65 s leaves room for the longest dry delay of 1.5 s, so one subtraction is enough to wrap
    // a read position in process().
    n = std::max(int32_t(sampleRate * 1.65f), 64);
    if (tankLength != n + 1)
    {
        tank = std::make_unique<float[]>(size_t(n) + 1);
        tankLength = n + 1;
    }
    std::fill(tank.get(), tank.get() + tankLength, 0.0f);
    if (inputLength != 2 * n + 2)
    {
        inputLine = std::make_unique<float[]>(size_t(2 * n + 2));
        inputLength = 2 * n + 2;
    }
    std::fill(inputLine.get(), inputLine.get() + inputLength, 0.0f);
    // Starts odd and moves in steps of 2, so left lands on p and right on p − 1 without p − 1
    // falling below 0.
    writePosition = 1;
    tailLength = 2 * int64_t(n) + 1;
    s1 = s2 = s3 = 0.0f;
    // Replaying the stored values recomputes the filter coefficients for the new sample rate.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    landOutputGains();
    rebuildLayout();
    // rebuildLayout() shuts the gate to flush old tank contents; the tank has just been zeroed, so
    // there is nothing to flush and the wet signal may start at once.
    gateOpen = true;
    muteCountdown = 0;
    dryOffset = delayOffset(values[dryDelay], 1500.0f);
    // The replay above can raise this flag, but the offset has just been set directly, so no fade
    // is needed.
    dryDelayPending = false;
    return true;
}

void NonLinearReverb::setParameter(int64_t index, float value)
{
    float v = 0.0f, old = 0.0f;
    if (!storeUnit(index, value, v, old) || applyOutputControl(index, v)) return;
    switch (index)
    {
    case dryDelay:
        dryDelayPending = true;
        break;
    case preDelay:
    case revTime:
    case shape:
        if (std::fabs(v - old) > 0.001f)
        {
            rebuildPending = true;
            // Holds the wet target at 0 for 1.2 times the normalised Time in seconds, even once
            // the rebuild is done: v = 0.5 at 48 kHz gives 28800 frames.
            if (index == revTime) muteCountdown = int32_t(v * 1.2f * sampleRate);
        }
        break;
    case lowCut:
        cLow = lowCutFor(v, inverseSampleRate);
        break;
    case highCut:
        cHigh = highCutFor(v, inverseSampleRate);
        break;
    // Diffusion needs no work here, as process() reads it from values in every block.
    default:
        break;
    }
}

// Called with the wet signal faded out, or from prepare(). Positions have to end up distinct and
// in cyclic ascending order, with wrapIndex at the lowest, because the sample loop tests that one
// alone for wrapping.
void NonLinearReverb::rebuildLayout()
{
    rebuildPending = false;
    preOffset = delayOffset(values[preDelay], 250.0f);
    reverse = values[shape] >= 0.5f;
    const float T = values[revTime];
    const int32_t top = n + 1;
    auto wrap = [top](int32_t x) { return x >= top ? x - top : x; };
    if (!reverse)
    {
        // Above 48 kHz the row is chosen at half the rate and the increments are doubled through
        // m, so 96 kHz gets the same row and the same burst time as 48 kHz.
        const bool high = sampleRate > 48000.0f;
        const float rate = high ? 0.5f * sampleRate : sampleRate;
        // The wanted burst length in samples. T = 0.5 at 48 kHz gives 8592, which takes row 2 with
        // h = 8592 / 2520 = 3: a burst of 7560 samples, or 157.5 ms, and an allpass scale of 0.3.
        const float F = 0.716f * T * T * rate;
        int32_t row;
        int32_t h;
        if (F > 7560.0f)
        {
            row = 2;
            h = int32_t(F) / 2520;
        }
        else
        {
            row = std::clamp(int32_t(F) / 1100, 0, 6);
            h = gatedRows[row].multiplier;
        }
        // Very high rates (oversampled hosts) would lay a long gated Time out beyond the tank
        // line: the multiplier comes down until the whole layout fits, which leaves every rate up
        // to 96 kHz as it is.
        auto scaleFor = [this](int32_t hh)
        { return std::max(0.005f, float(hh) * 0.1f * sampleRate / 48000.0f); };
        auto spanFor = [&](int32_t hh)
        {
            const float e = scaleFor(hh);
            const int64_t m = high ? 2 * int64_t(hh) : int64_t(hh);
            int64_t span = 0;
            for (int32_t k : gatedAllpassSteps)
                span += int64_t(float(k) * e);
            for (int32_t d : gatedRows[row].increments)
                span += int64_t(d) * m;
            return span;
        };
        while (h > 1 && spanFor(h) > int64_t(n))
            --h;
        const float e = scaleFor(h);
        const int32_t m = high ? 2 * h : h;
        gatedRow = row;
        gatedMultiplier = h;
        gatedScale = e;
        positions[0] = 0;
        wrapIndex = 0;
        // The tank still holds sound from the old layout, and the comb feeds back at full
        // strength, so any remnant it picked up would keep circulating. The gate stays shut until
        // that stretch has been overwritten with zeros.
        gateOpen = false;
        for (int32_t k = 0; k < 6; ++k)
            positions[k + 1] = wrap(positions[k] + int32_t(float(gatedAllpassSteps[k]) * e));
        for (int32_t k = 0; k < 5; ++k)
            positions[k + 7] = wrap(positions[k + 6] + gatedRows[row].increments[k] * m);
        return;
    }
    const float t = std::max(0.04f, T);
    const float b = sampleRate * 2.5f * t * t / 48000.0f;
    // Below about 25 kHz the shortest segments would truncate to nothing and two positions would
    // meet; every segment keeps at least one sample.
    for (int32_t k = 0; k < 17; ++k)
        positions[k + 1] = wrap(positions[k] + std::max(1, int32_t(float(reverseSteps[k]) * b)));
    // When positions[0] starts well up the tank, later positions may wrap round to the bottom, so
    // the lowest one has to be searched for.
    wrapIndex = 0;
    for (int32_t k = 1; k < positionCount; ++k)
        if (positions[k] < positions[wrapIndex]) wrapIndex = k;
}

int64_t NonLinearReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!SilenceProtocol::blockRuns(flagWord, rebuildPending || dryDelayPending, frames, tailCountdown,
                                    tailLength))
        return 0;
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !tank) return 0;

    if (dryDelayPending && dry.current < 0.01f)
    {
        dryDelayPending = false;
        dryOffset = delayOffset(values[dryDelay], 1500.0f);
    }
    if (rebuildPending && wet.current < 0.01f) rebuildLayout();
    // Subtracts no more than is left, so the countdown stops at 0.
    if (muteCountdown > 0) muteCountdown -= int32_t(std::min<int64_t>(frames, muteCountdown));

    const int32_t lineEnd = 2 * n + 2;
    int32_t p = writePosition;
    int32_t prePos = p + preOffset;
    if (prePos >= lineEnd) prePos -= lineEnd;
    int32_t dryPos = p + dryOffset;
    if (dryPos >= lineEnd) dryPos -= lineEnd;

    // The targets are replaced just for startBlock() and then put back, so a temporary fade to 0
    // does not lose the level to return to, and the getters keep reporting that level.
    const float savedWidth = widthRamp.target, savedDry = dry.target, savedWet = wet.target;
    if (reverse) widthRamp.target = 0.33f * values[width];
    if (dryDelayPending) dry.target = 0.0f;
    if (rebuildPending || muteCountdown > 0) wet.target = 0.0f;
    widthRamp.startBlock(rampStep);
    dry.startBlock(rampStep);
    wet.startBlock(rampStep);
    widthRamp.target = savedWidth;
    dry.target = savedDry;
    wet.target = savedWet;

    // Diffusion scales the coefficients between 0.4 and 1, so even at 0 the allpasses still smear:
    // the first keeps 0.69 · 0.4 = 0.276.
    const float f = 0.6f * values[diffusion] + 0.4f;
    float gated[6], chainOne[11], chainTwo[5];
    for (int k = 0; k < 6; ++k)
        gated[k] = gatedCoefficients[k] * f;
    for (int k = 0; k < 11; ++k)
        chainOne[k] = reverseCoefficients[k] * f;
    for (int k = 0; k < 5; ++k)
        chainTwo[k] = secondChainCoefficients[k] * f;
    const float headCoefficient = 0.69f * f;
    const int32_t count = reverse ? 18 : 12;
    const float inputGain = reverse ? 8.0f : 2.0f;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* line = inputLine.get();
    float* T = tank.get();
    int32_t* P = positions;
    float w = widthRamp.current, dryGain = dry.current, wetGain = wet.current;
    float f1 = s1, f2 = s2, f3 = s3;

    for (int64_t i = 0; i < frames; ++i)
    {
        // The frame is stored before the pre-delay and dry reads, so an offset of 0 returns the
        // current frame. Bad values are stopped here because the filters and the tank feed back
        // and would hold on to a NaN.
        line[p] = finiteOrZero(inL[i]);
        line[p - 1] = finiteOrZero(inR[i]);
        p = p <= 1 ? lineEnd - 1 : p - 2;
        const float x = line[prePos] + line[prePos - 1];
        prePos = prePos <= 1 ? lineEnd - 1 : prePos - 2;

        // Two one-pole low-passes in a row make the high cut, and subtracting a third,
        // slower-tracking copy makes the low cut. The tiny constant keeps the decaying states out
        // of the denormal range, where arithmetic can be slow.
        const float u = x * inputGain + denormalGuard;
        f1 += (u - f1) * cHigh;
        f2 += (f1 - f2) * cHigh;
        f3 += (f2 - f3) * cLow;
        float v = f2 - f3 + denormalGuard;

        float a, c;
        if (!reverse)
        {
            for (int k = 0; k < 6; ++k)
            {
                // P[k + 1] reaches the cell P[k] writes now after as many samples as lie between
                // them, and that gap is the allpass delay. With g = 0.69, an input of 1 on a
                // silent line puts out −0.69 and stores 1 − 0.4761 = 0.5239.
                const float o = T[P[k + 1]] - gated[k] * v;
                T[P[k]] = gated[k] * o + v;
                v = o;
            }
            float A = 0.0f, B = 0.0f;
            if (gateOpen)
            {
                T[P[6]] = v;
                // M is the input minus itself one burst length ago. Each of four taps adds M to
                // its own earlier output at unit gain, so an impulse repeats undamped until the
                // delayed −1 meets a repeat and ends it. In row 0 the 378 tap sounds at 0, 378,
                // 756 and 1134, and at 1512 it gets 1 − 1 = 0. The old cells are read before the
                // writes below replace them.
                const float M = v - T[P[7]];
                const float R = T[P[8]], U = T[P[9]], O = T[P[10]], Z = T[P[11]];
                T[P[7]] = M + R;
                T[P[8]] = M + U;
                T[P[9]] = M + O;
                T[P[10]] = M + Z;
                A = M + R - U + Z;
                B = M + R - U + O;
            }
            else
            {
                T[P[6]] = 0.0f;
                // By now positions 0 to 10 have all wrapped, and position 6 has swept zeros over
                // the cells the comb taps read next.
                if (wrapIndex == 11) gateOpen = true;
            }
            // w crossfades the two outputs: 0 keeps them apart, 0.5 makes both the mean and 1
            // swaps them. A = 1, B = 0 and w = 0.25 give 0.75 and 0.25.
            a = A - (A - B) * w;
            c = B + (A - B) * w;
        }
        else
        {
            float o[11];
            for (int k = 0; k < 11; ++k)
            {
                const float out = T[P[k + 1]] - chainOne[k] * v;
                T[P[k]] = chainOne[k] * out + v;
                v = out;
                o[k] = out;
            }
            // The second chain branches off after the fourth and fifth allpasses. P[11] has
            // already been read as the end of the first chain, so its cell is free to be
            // overwritten as the start of this one.
            float q = T[P[12]] - headCoefficient * o[4];
            T[P[11]] = headCoefficient * o[4] + o[3];
            for (int k = 0; k < 5; ++k)
            {
                const float out = T[P[k + 13]] - chainTwo[k] * q;
                T[P[k + 12]] = chainTwo[k] * out + q;
                q = out;
            }
            a = o[10] - q * w;
            c = (o[10] + q * w) * 1.155f;
        }

        for (int32_t k = 0; k < count; ++k)
            --P[k];
        // Once the lowest position has jumped to n, the next index is the lowest. Two equal
        // positions would pass 0 together, and the second would be used as index −1 in the next
        // frame.
        if (P[wrapIndex] < 0)
        {
            P[wrapIndex] = n;
            wrapIndex = wrapIndex + 1 == count ? 0 : wrapIndex + 1;
        }

        w += widthRamp.step;
        wetGain += wet.step;
        dryGain += dry.step;
        const float dL = line[dryPos], dR = line[dryPos - 1];
        dryPos = dryPos <= 1 ? lineEnd - 1 : dryPos - 2;
        outL[i] = wetGain * a + dryGain * dL;
        outR[i] = wetGain * c + dryGain * dR;
    }

    writePosition = p;
    widthRamp.current = widthRamp.step != 0.0f ? w : widthRamp.current;
    dry.current = dry.step != 0.0f ? dryGain : dry.current;
    wet.current = wet.step != 0.0f ? wetGain : wet.current;
    s1 = f1;
    s2 = f2;
    s3 = f3;
    SilenceProtocol::holdWhileAudible(flagWord, outputs, frames, offset, tailCountdown, tailLength);
    return 0;
}
} // namespace Duzar::Ruzave

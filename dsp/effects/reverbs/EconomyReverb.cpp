/*
 * Feeds a mono sum of the input through two kinds of ring buffer: one long line shared by the
 * allpasses and the pre-delay, and four equally long lines that form a feedback network.
 * setParameter turns controls into coefficients at once, but a new delay layout is merely flagged,
 * and process applies it at the start of a block once the wet gain is low. prepare must come
 * before process, as it allocates the lines, recomputes the rate-dependent coefficients and lays
 * out the positions. Filter states, positions and gains live in locals during the loop and are
 * stored back after it.
 */
#include "dsp/effects/reverbs/EconomyReverb.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared timeType("%.1f", "s", 0.5f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.0f, 0},
    {"RevTime", "Time", &timeType, nullptr, 1, 0, 0.5f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 2, 0, 0.5f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 3, 0, 0.75f, 0},
    {"Damping", "Damping", &sharedParameterTypes().highFrequency, nullptr, 4, 0, 0.75f, 0},
    {"Size", "Size", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"Width", "Width", &percentType, nullptr, 6, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 7, 0, 0.5f, 0},
};

// The shares add up to 2.9216, so with the factor 0.181 in rebuildLayout the six allpasses
// together take about 0.53 of the network length.
constexpr float segmentShares[6] = {0.1706f, 0.2586f, 0.3344f, 0.4271f, 0.7309f, 1.0f};
constexpr float denormalGuard = 1e-8f;

/** The wet gain at mix x and width w. */
float wetGain(float x, float w)
{
    // Both branches give 0.5 at x = 0.5, so the gain does not jump there. With w = 0.5 as well,
    // the result is 0.32 * 0.5 = 0.16.
    return (0.37f - 0.1f * w) * (x < 0.5f ? 2.0f * x * x : x);
}
} // namespace

const vqParameterDescriptor* EconomyReverb::descriptors()
{
    return table;
}

EconomyReverb::EconomyReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SmallReverb(parentSide, info, width, mix, wetGain)
{
    setParameterTable(table, parameterCount, parameterCount);
}

EconomyReverb::~EconomyReverb() = default;

bool EconomyReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // rebuildLayout derives the other seven positions from this one.
    positions[0] = 0;
    a = std::max(int32_t(sampleRate * 0.5f), 16);
    // Memory is replaced when the length changes and merely cleared otherwise. At 48000 Hz a is
    // 24000 and the line holds 24001 floats, a being its last index.
    if (lineALength != a + 1)
    {
        lineA = std::make_unique<float[]>(size_t(a) + 1);
        lineALength = a + 1;
    }
    std::fill(lineA.get(), lineA.get() + lineALength, 0.0f);
    tailLength = a;
    networkWrite = 0;
    const int32_t newC = std::max(int32_t(sampleRate * 0.2f), 8);
    if (newC != c)
    {
        for (auto& line : lines)
            line = std::make_unique<float[]>(size_t(newC));
        c = newC;
    }
    for (auto& line : lines)
        std::fill(line.get(), line.get() + c, 0.0f);
    s1 = s2 = 0.0f;
    d[0] = d[1] = d[2] = d[3] = 0.0f;
    // Setting the stored values again recomputes the coefficients for the new sample rate.
    // Unchanged pre-delay and size values flag no rebuild, hence the direct call to rebuildLayout
    // below.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    landOutputGains();
    rebuildLayout();
    muteCountdown = 0;
    return true;
}

void EconomyReverb::setParameter(int64_t index, float value)
{
    float v = 0.0f, old = 0.0f;
    if (!storeUnit(index, value, v, old) || applyOutputControl(index, v)) return;
    auto frequencyCoefficient = [this](float x)
    {
        // A coefficient of 1 makes a one-pole follow its input exactly, so the top of the range
        // switches the filter off.
        return x > 0.99f ? 1.0f
                         : onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) *
                                              inverseSampleRate);
    };
    switch (index)
    {
    case preDelay:
    case size:
        // Moving a delay under a sounding signal would click, so the change is left pending and
        // the wet signal is held down for 0.2 s or 0.5 s.
        if (std::fabs(v - old) > 0.001f)
        {
            rebuildPending = true;
            muteCountdown = int32_t(sampleRate * (index == preDelay ? 0.2f : 0.5f));
        }
        break;
    case revTime:
    {
        // For v from 0 to 1, g stays below 1, which makes the feedback decay. v = 0.5 gives g =
        // 0.713, x = 0.408, gA = 0.758 and gB = 0.708.
        g = 1.0f - std::exp(-2.5f * v);
        const float x = 0.5f * (g + 0.5f * (g - g * g));
        gA = 0.35f + x;
        gB = 0.3f + x;
        break;
    }
    case lowCut:
        cLow =
            onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(v) * inverseSampleRate);
        break;
    case highCut:
        cHigh = frequencyCoefficient(v);
        break;
    case damping:
        cDamp = frequencyCoefficient(v);
        break;
    default:
        break;
    }
}

void EconomyReverb::rebuildLayout()
{
    rebuildPending = false;
    const float s = values[size];
    // Size 0 gives 0.45 of c and size 1 gives 0.99 of c, so the longest delay still fits in its
    // ring.
    networkLength = ((2.0f * s - s * s) * 0.54f + 0.45f) * float(c);
    const float span = 0.181f * networkLength;
    const int32_t n = a + 1;
    auto wrap = [n](int32_t x) { return x >= n ? x - n : x; };
    // Each segment starts where the one before it ends. A single subtraction is enough to wrap, as
    // a segment is shorter than the line.
    for (int32_t k = 0; k < 6; ++k)
        positions[k + 1] = wrap(positions[k] + int32_t(segmentShares[k] * span));
    const float q = 250.0f * values[preDelay] * values[preDelay];
    positions[7] = wrap(positions[6] + int32_t(q * 0.001f * sampleRate) + 1);
}

int32_t EconomyReverb::getSegment(int32_t k) const
{
    // A segment that crosses the end of the line gives a negative difference: from 23900 to 100 on
    // a line of 24001 is -23800 + 24001 = 201.
    const int32_t segment = positions[k + 1] - positions[k];
    return segment < 0 ? segment + lineALength : segment;
}

void EconomyReverb::networkDelays(int32_t delays[6]) const
{
    // Each delay is 0.79 of the one before it, except the E tap, which is 0.72 of line E's delay.
    // A length of 9500 gives 9500, 7505, 5928, 4683, 3372 and 2664.
    const float l79 = 0.79f * networkLength;
    const float l79b = 0.79f * l79;
    const float l79c = 0.79f * l79b;
    const float t72 = 0.72f * l79c;
    const float t72d = 0.79f * t72;
    delays[0] = int32_t(networkLength);
    delays[1] = int32_t(l79);
    delays[2] = int32_t(l79b);
    delays[3] = int32_t(l79c);
    delays[4] = int32_t(t72);
    delays[5] = int32_t(t72d);
}

int32_t EconomyReverb::getNetworkDelay(int32_t k) const
{
    int32_t delays[6];
    networkDelays(delays);
    return delays[k];
}

int64_t EconomyReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!SilenceProtocol::blockRuns(flagWord, rebuildPending, frames, tailCountdown, tailLength)) return 0;
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !lineA) return 0;

    // wet.current is the level the previous block ended on. The layout has to change before this
    // block's delays and positions are read below.
    if (rebuildPending && wet.current < 0.01f) rebuildLayout();
    if (muteCountdown > 0) muteCountdown -= int32_t(frames);

    int32_t delays[6];
    networkDelays(delays);
    auto readOffset = [this](int32_t w, int32_t delay)
    {
        const int32_t r = w - delay;
        return r < 0 ? r + c : r;
    };
    int32_t w = networkWrite;
    int32_t rB = readOffset(w, delays[0]), rC = readOffset(w, delays[1]);
    int32_t rD = readOffset(w, delays[2]), rE = readOffset(w, delays[3]);
    int32_t tE = readOffset(w, delays[4]), tD = readOffset(w, delays[5]);

    const float savedWetTarget = wet.target;
    // The target is zeroed for startBlock alone and put back after it, so the ramp heads for
    // silence while the level the controls asked for is kept. The countdown holds the mute beyond
    // the rebuild: 9600 frames in blocks of 512 last 18 blocks, and the 19th may rise again.
    if (rebuildPending || muteCountdown > 0) wet.target = 0.0f;
    const bool widthMoves = widthRamp.startBlock(rampStep);
    const bool dryMoves = dry.startBlock(rampStep);
    const bool wetMoves = wet.startBlock(rampStep);
    wet.target = savedWetTarget;
    (void)widthMoves;
    (void)dryMoves;
    (void)wetMoves;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* A = lineA.get();
    float* B = lines[0].get();
    float* C = lines[1].get();
    float* D = lines[2].get();
    float* E = lines[3].get();
    const int32_t top = a;
    const float zs[6] = {0.5f, 0.5f, 0.5f, 0.5f, gA, gB};
    int32_t p[8];
    std::copy(positions, positions + 8, p);
    float k = widthRamp.current, dryGain = dry.current, wetGain = wet.current;
    float d1 = d[0], d2 = d[1], d3 = d[2], d4 = d[3];
    float f1 = s1, f2 = s2;
    const float half = 0.5f * g;

    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = inL[i], xR = inR[i];
        f1 += (xL + xR + denormalGuard - f1) * cHigh;
        f2 += (f1 - f2) * cLow;
        // Subtracting f2 also removes the constant added to the input, so the guard is added a
        // second time for the delay lines.
        float x = f1 - f2 + denormalGuard;
        for (int32_t stage = 0; stage < 6; ++stage)
        {
            // The positions move downwards, so the place read here was written by this stage one
            // segment length ago. It is read before the next stage overwrites it.
            const float o = A[p[stage + 1]] - zs[stage] * x;
            A[p[stage]] = x + zs[stage] * o;
            x = o;
        }
        A[p[6]] = x;
        const float O = A[p[7]];
        for (int32_t j = 0; j < 8; ++j)
            if (--p[j] < 0) p[j] = top;

        if (++w >= c) w = 0;
        // The sum and the subtractions below mix the four lines by an orthogonal matrix scaled by
        // g, so the mixing itself cannot add energy while g is below 1. d = (1, 0, 0, 0) feeds
        // back g * (-0.5, 0.5, 0.5, 0.5).
        const float m = O + half * (d1 + d2 + d3 + d4);
        B[w] = m - g * d1;
        C[w] = m - g * d2;
        D[w] = m - g * d3;
        E[w] = m - g * d4;
        if (++rB >= c) rB = 0;
        if (++rC >= c) rC = 0;
        if (++rD >= c) rD = 0;
        if (++rE >= c) rE = 0;
        if (++tE >= c) tE = 0;
        if (++tD >= c) tD = 0;
        d1 += (B[rB] - d1) * cDamp;
        d2 += (C[rC] - d2) * cDamp;
        const float W = D[rD];
        d3 += (W - d3) * cDamp;
        const float Y = D[tD];
        const float V = E[rE];
        d4 += (V - d4) * cDamp;
        const float Z = V - E[tE];

        k += widthRamp.step;
        wetGain += wet.step;
        dryGain += dry.step;
        // With k = 0 the left side gets Z and the right side gets Y - W; with k = 0.5 both sides
        // get half of each, which is mono.
        const float s = k * ((Y - W) - Z);
        const float wetL = O + s + Z;
        const float wetR = O - s + (Y - W);
        outL[i] = wetGain * wetL + dryGain * xL;
        outR[i] = wetGain * wetR + dryGain * xR;
    }

    std::copy(p, p + 8, positions);
    networkWrite = w;
    widthRamp.current = widthRamp.step != 0.0f ? k : widthRamp.current;
    dry.current = dry.step != 0.0f ? dryGain : dry.current;
    wet.current = wet.step != 0.0f ? wetGain : wet.current;
    d[0] = d1;
    d[1] = d2;
    d[2] = d3;
    d[3] = d4;
    s1 = f1;
    s2 = f2;

    SilenceProtocol::holdWhileAudible(flagWord, outputs, frames, offset, tailCountdown, tailLength);
    return 0;
}
} // namespace Duzar::Ruzave

/*
 * Sizes the plate's delay lines for a sample rate, turns normalised parameters into the
 * coefficients, steps and targets that the inline render() consumes, and keeps the bookkeeping of
 * its read and write places. The setters use the rate and the pre-delay's length as they stand,
 * and prepare() does not work their results out again, so they follow it and are repeated when the
 * rate changes. The write positions are the only lasting record of where each line stands:
 * prepare() and setPreDelay() merely mark the other places stale, and the next render() rebuilds
 * them through placeSpots(). Mix and depth change as targets, reached by ramps or by
 * settleRamps().
 */
#include "dsp/effects/reverbs/PlateNetwork.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqDSP.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace Duzar::Ruzave
{
namespace
{
// In the order of the Line enum, counted at a rate of 29761: at 44100 the first becomes trunc(142
// · 44100 / 29761) = 210 samples.
constexpr int32_t lineSizes[PlateNetwork::lineCount] = {142,  107,  379, 277,  672,  1800,
                                                        4453, 3720, 908, 2656, 4217, 3163};
// The first seven taps sum into the left output and the other seven into the right; placeSpots()
// fixes the line each one reads, so the order here must match its table.
constexpr int32_t tapSizes[14] = {266, 2974, 1913, 1996, 1990, 187, 1066,
                                  353, 3627, 1228, 2673, 2111, 335, 121};
} // namespace

// For n = 210, 210 + 512 places fit the least storage, giving a ring of 8192, a mask of 8191 and
// 8192 + 520 = 8712 places in all. For n = 11025 the ring doubles once, to 16384.
void PlateLine::resize(int32_t n)
{
    n = std::max(n, 1);
    uint32_t size = leastStorage;
    while (size < uint32_t(n) + uint32_t(room))
        size <<= 1;
    const uint32_t storage = size + uint32_t(room + beyond);
    // Lengths that share a ring size keep their storage, so old samples can remain after a resize
    // until clear() runs, as prepare() sees to.
    if (buffer.size() != storage) buffer.allocate(storage);
    mask = size - 1;
    length = n;
}

void PlateLine::clear()
{
    buffer.clear();
}

PlateNetwork::PlateNetwork() = default;

void PlateNetwork::prepare(float rate)
{
    // The comparison also fails for a NaN, so that too falls back to 44100 and the division below
    // stays finite.
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    inverseSampleRate = 1.0f / sampleRate;
    preLine.resize(int32_t(0.25f * sampleRate));
    for (int32_t k = 0; k < lineCount; ++k)
        lines[k].resize(scaledLength(lineSizes[k], sampleRate));
    // A tap of 0 would read one place ahead of the frame's own write, hence the least value of 1.
    for (int32_t k = 0; k < 14; ++k)
        taps[k] = std::max(scaledLength(tapSizes[k], sampleRate), 1);
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    mirrorRings[0] = int32_t(preLine.mask + 1);
    for (int32_t k = 0; k < lineCount; ++k)
        mirrorRings[k + 1] = int32_t(lines[k].mask + 1);
    std::fill(mirrorRings + lineCount + 1, std::end(mirrorRings), mirrorRings[lineCount]);
    // The write positions stay inside their resized lines.
    spotPlaces[prePutSpot] &= preLine.mask;
    for (int32_t k = 0; k < lineCount; ++k)
        spotPlaces[putSpots[k]] &= lines[k].mask;
    // A resize may have changed masks and moved storage, so the cached pointers are as out of date
    // as the places.
    spotsStale = true;
    // With no slack the next stretch, however short, looks at each line's copies and measures the
    // slack afresh.
    mirrorSlack = 0;
    linesNoted = false;
    std::fill(std::begin(highStates), std::end(highStates), 0.0f);
    std::fill(std::begin(lowStates), std::end(lowStates), 0.0f);
    quietSpan = preLine.length;
    for (const auto& line : lines)
        quietSpan += line.length;
    quietSamples = 0;
    flushed = true;
    // A delay is read 1 − length places from the write, so the last of length − 1 frames still
    // reads the place just before the stretch. At 44100 the shortest delay has 4686 samples and
    // the limit is the cap of 512.
    const int32_t shortestDelay = std::min({lines[leftDelay1].length, lines[leftDelay2].length,
                                            lines[rightDelay1].length, lines[rightDelay2].length});
    stretchLimit = std::clamp(shortestDelay - 1, 1, maxStretch);
    diffuserReach = std::min({lines[inputDiffuser1].length, lines[inputDiffuser2].length,
                              lines[inputDiffuser3].length, lines[inputDiffuser4].length});
    // The nearer of the two still reads lies length − 1 back, one less than the diffusers' reads,
    // which are taken before the push.
    const int32_t shortestAllpass = std::min({lines[leftAllpass1].length, lines[leftAllpass2].length,
                                              lines[rightAllpass1].length, lines[rightAllpass2].length});
    stillReach = shortestAllpass - 1;
}

void PlateNetwork::placeSpots()
{
    // An offset counts from the place the current frame writes: 0 is that write itself, and a
    // pre-delay of 1 gives a read offset of 0, the sample just written.
    struct Reach
    {
        PlateLine* line;
        int32_t offset;
        bool put = false;
    };
    PlateLine &D1 = lines[inputDiffuser1], &D2 = lines[inputDiffuser2], &D3 = lines[inputDiffuser3],
              &D4 = lines[inputDiffuser4];
    PlateLine &LA1 = lines[leftAllpass1], &LA2 = lines[leftAllpass2], &LD1 = lines[leftDelay1],
              &LD2 = lines[leftDelay2];
    PlateLine &RA1 = lines[rightAllpass1], &RA2 = lines[rightAllpass2], &RD1 = lines[rightDelay1],
              &RD2 = lines[rightDelay2];
    // In the order of the Spot numbers; a read after its line's push of the frame is one place
    // further on than one before it.
    const Reach reaches[spotCount] = {{&preLine, 0, true},    {&preLine, 1 - preDelay},
                                      {&D1, 0, true},         {&D1, -D1.length},
                                      {&D2, 0, true},         {&D2, -D2.length},
                                      {&D3, 0, true},         {&D3, -D3.length},
                                      {&D4, 0, true},         {&D4, -D4.length},
                                      {&LA1, 0, true},        {&LA2, 0, true},
                                      {&LD1, 0, true},        {&LD1, 1 - LD1.length},
                                      {&LD2, 0, true},        {&LD2, 1 - LD2.length},
                                      {&RA1, 0, true},        {&RA2, 0, true},
                                      {&RD1, 0, true},        {&RD1, 1 - RD1.length},
                                      {&RD2, 0, true},        {&RD2, 1 - RD2.length},
                                      {&RD1, 1 - taps[0]},    {&RD1, 1 - taps[1]},
                                      {&RA2, 1 - taps[2]},    {&RD2, 1 - taps[3]},
                                      {&LD1, 1 - taps[4]},    {&LA2, 1 - taps[5]},
                                      {&LD2, 1 - taps[6]},    {&LD1, 1 - taps[7]},
                                      {&LD1, 1 - taps[8]},    {&LA2, 1 - taps[9]},
                                      {&LD2, 1 - taps[10]},   {&RD1, 1 - taps[11]},
                                      {&RA2, 1 - taps[12]},   {&RD2, 1 - taps[13]},
                                      {nullptr, 0},           {nullptr, 0},
                                      {nullptr, 0},           {nullptr, 0},
                                      {&LA1, 1 - LA1.length}, {&LA1, -LA1.length},
                                      {&LA2, 1 - LA2.length}, {&LA2, -LA2.length},
                                      {&RA1, 1 - RA1.length}, {&RA1, -RA1.length},
                                      {&RA2, 1 - RA2.length}, {&RA2, -RA2.length}};
    for (int32_t k = 0; k < spotCount; ++k)
    {
        const Reach& reach = reaches[k];
        if (reach.line == nullptr)
        {
            // Room far beyond any stretch.
            spotPlaces[k] = 0;
            spotMasks[k] = 0x3fffffffu;
            spotData[k] = nullptr;
            spotReaches[k] = maxStretch;
            continue;
        }
        // The loop reads write positions from the array it is filling. That works because a write
        // spot has offset 0 and its position already lies inside the mask, so rewriting it leaves
        // the value unchanged for later reads.
        const uint32_t write = spotPlaces[reach.line == &preLine ? prePutSpot : putSpots[reach.line - lines]];
        // Negative offsets wrap through unsigned arithmetic: write 10 with offset −157 and mask
        // 8191 gives place 8045.
        spotPlaces[k] = (write + uint32_t(reach.offset)) & reach.line->mask;
        spotMasks[k] = reach.line->mask;
        spotData[k] = reach.line->buffer.data();
        spotReaches[k] = reach.put ? maxStretch : -reach.offset;
    }
    shortestReach = *std::min_element(spotReaches, spotReaches + spotCount);
    // Pointers come last, since pointSpots() adds the places to spotData, which must be filled for
    // all eight spots of a group.
    for (int32_t k = 0; k < spotCount; k += 8)
    {
        PlateLanes::Eight::Ints at;
        std::memcpy(&at, spotPlaces + k, sizeof(at));
        pointSpots(k, at);
    }
    spotsStale = false;
}

// Gives the same phase as n single additions, but jumps over runs in which rounding makes each
// step equal. From 0.5 with an increment of 1/1024 the run is 511 steps, ending at 1023/1024; the
// next step reaches the binade's top and is taken singly.
float PlateNetwork::advancePhase(float p, float increment, int32_t n, PhaseRun& phaseRun)
{
    int32_t run = phaseRun.steps;
    float step = phaseRun.step;
    while (n > 0)
    {
        if (run > 0)
        {
            // Multiples of the binade's spacing, each sum exact.
            const int32_t taken = std::min(run, n);
            p += float(taken) * step;
            run -= taken;
            n -= taken;
            continue;
        }
        const float q = p + increment;
        uint32_t bits = 0;
        std::memcpy(&bits, &p, sizeof(bits));
        const int32_t exponent = int32_t(bits >> 23);
        // p in the binade [low, 2·low) of normal floats, spaced spacing apart, with p + increment
        // rounding within it and no wrap.
        if (p > 0.0f && increment > 0.0f && q <= 1.0f && exponent > 0 && exponent < 255)
        {
            const double low = std::ldexp(1.0, exponent - 127), spacing = std::ldexp(1.0, exponent - 150);
            const double high = 2.0 * low;
            const double share = double(increment) / spacing;
            const bool tie = share - std::floor(share) == 0.5;
            const bool odd = std::fmod(double(p) / spacing, 2.0) != 0.0;
            // A sum that falls halfway between two floats rounds to the even one: once there, the
            // steps agree again.
            if (double(q) < high && !(tie && odd))
            {
                step = q - p;
                // While x + step stays a spacing below the binade's top, x + increment lies below
                // it too and rounds to x + step.
                const double steps =
                    step > 0.0f ? std::floor((high - spacing - double(p)) / double(step)) : 1e9;
                // A step of 0 means the increment is lost in rounding and the phase stands still;
                // the cap keeps that run, and very long ones, within an int32_t.
                run = int32_t(std::min(steps, 1e9));
                if (run > 0) continue;
            }
        }
        // Exactly 1 is kept and only a sum above it wraps. The run is dropped because the phase
        // may now lie in another binade.
        p = q > 1.0f ? q - 1.0f : q;
        run = 0;
        --n;
    }
    phaseRun.steps = run;
    phaseRun.step = step;
    return p;
}

// The notes tell clear() which places to zero, so a write left out could outlive a clear. start
// holds the pre-delay's position first, then the lines' in enum order.
void PlateNetwork::noteBlockPushes(const uint32_t* start, int32_t frames)
{
    preLine.notePushes(start[0], frames);
    bool whole = preLine.isNotedWhole();
    for (int32_t k = 0; k < lineCount; ++k)
    {
        lines[k].notePushes(start[k + 1], frames);
        whole = whole && lines[k].isNotedWhole();
    }
    linesNoted = whole;
}

// Called by render() once the quiet count exceeds quietSpan. Write positions and LFO phases stay,
// and flushed prevents a repeat until a loud sample resets the count.
void PlateNetwork::flushQuietLines()
{
    preLine.clear();
    for (auto& line : lines)
        line.clear();
    linesNoted = false;
    std::fill(std::begin(highStates), std::end(highStates), 0.0f);
    std::fill(std::begin(lowStates), std::end(lowStates), 0.0f);
    flushed = true;
}

// Maps 0 to 1 sample and 1 to the whole line: with 11025 samples, 0.5 gives trunc(5513) = 5513.
void PlateNetwork::setPreDelay(float x)
{
    const int32_t n = preLine.length;
    preDelay = std::clamp(int32_t(float(n - 1) * x + 1.0f), 1, std::max(n, 1));
    spotsStale = true;
}

void PlateNetwork::setPreLowCut(float x)
{
    cInLow = onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
    setLaneCoefficients();
}

void PlateNetwork::setPreHighCut(float x)
{
    cInHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
    setLaneCoefficients();
}

void PlateNetwork::setLaneCoefficients()
{
    // The high-cut coefficients drive the first smoother and the low-cut ones a second that
    // follows it; their difference is the band-pass. The zeros hold the unused fourth lane still.
    const float lanes[8] = {cDampHigh, cDampHigh, cInHigh, 0.0f, cDampLow, cDampLow, cInLow, 0.0f};
    std::copy(std::begin(lanes), std::end(lanes), laneCoefficients);
}

// g1 and g2 serve two input diffusers each, g3 each half's first allpass and g4 its second. For x
// from 0 to 1 all stay below 1, so the allpass feedback dies away.
void PlateNetwork::setDiffusion(float x)
{
    g1 = 0.76f + 0.2f * (x - 0.5f);
    g2 = 0.666f + 0.2f * (x - 0.5f);
    g3 = 0.707f + 0.1f * (x - 0.5f);
    g4 = 0.571f + 0.1f * (x - 0.5f);
}

void PlateNetwork::setDampingLowCut(float x)
{
    cDampLow =
        onePoleCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x) * inverseSampleRate);
    setLaneCoefficients();
}

void PlateNetwork::setDampingHighCut(float x)
{
    cDampHigh =
        onePoleCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x) * inverseSampleRate);
    setLaneCoefficients();
}

void PlateNetwork::setModulationSpeed(float x)
{
    const float r = 0.01f + 9.99f * x * x;
    const float ratios[4] = {1.0f, 1.13f, 1.11f, 1.17f};
    for (int32_t k = 0; k < 4; ++k)
    {
        lfoIncrement[k] = 0.5f * ratios[k] * r / sampleRate;
        // A stored run holds only for the increment it was found with.
        lfoRunSteps[k] = 0;
    }
}

void PlateNetwork::setModulationAmount(float x)
{
    // The modulated delay shrinks by up to this share of its span, so full depth reaches down to
    // half the line.
    depth.target = 0.5f * x;
    rampPending = true;
}

void PlateNetwork::setMix(float x)
{
    mix.target = x;
    rampPending = true;
}

void PlateNetwork::settleRamps()
{
    rampPending = false;
    mix.jumpToTarget();
    depth.jumpToTarget();
}

bool PlateNetwork::startPendingRamps(float rampStep)
{
    rampPending = false;
    // Both ramps are started before their results are combined, so a moving mix cannot keep depth
    // from getting its step. Depth covers half of mix's range and takes half the step.
    const bool mixMoves = mix.startBlock(rampStep);
    const bool depthMoves = depth.startBlock(rampStep * 0.5f);
    rampPending = mixMoves || depthMoves;
    return rampPending;
}
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/reverbs/PlateLanes.h"
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/LineMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Duzar::Ruzave
{
/** One delay line of the plate: reads are counted back from the write position (read back 1 is
    the sample just written, read back N the oldest of a line of N). The ring is a power of two
    at least room places longer than N, so reads wrap with a mask and give exactly what a ring of N
    samples gives, and a read after up to room further writes still finds what it would have found
    before them. Beyond the ring's end its storage holds room places more, a copy of the ring's
    first places, so that a stretch of reads and writes may run on past the end as plain pointers:
    after each stretch the render copies what it wrote there back to the ring's start, and what it
    wrote to the start out there. The storage takes memory only as it fills, and clearing it zeroes
    only what was written. */
struct PlateLine
{
    static constexpr int32_t room = 512;
    /** Places after the copies that are never written: a read a frame or two past a stretch
        finds zeros there. */
    static constexpr int32_t beyond = 8;
    /** The least storage of a line: the shorter lines take this many places, so that their reads
        and writes come less often to the storage's end, where a stretch must stop and the spots
        are pointed again, and to the ring's first places, whose copies must follow them. */
    static constexpr uint32_t leastStorage = 8192;

    LineMemory buffer;
    uint32_t mask = 0;
    int32_t length = 0;

    /** Sizes the line for n samples (at least 1), zeroed. The write position, which its owner
        keeps, is to be taken modulo the new mask. */
    void resize(int32_t n);
    void clear();
    /** Notes a block's writes: one a frame, frames of them, from the write position start, with
        their copies beyond the ring's end. */
    void notePushes(uint32_t start, int32_t frames)
    {
        // Once the ring has gone round, every place is noted until it is cleared.
        if (isNotedWhole()) return;
        if (start < uint32_t(room) || size_t(start) + size_t(frames) > size_t(mask) + 1)
            buffer.noteWritten(0, buffer.size());
        else
            buffer.noteWritten(start, start + size_t(frames));
    }
    /** Every place of the storage noted written. */
    bool isNotedWhole() const
    {
        return buffer.getWrittenBegin() == 0 && buffer.getWrittenEnd() == buffer.size();
    }
    /** After a stretch of n writes from place start (n at most room): the writes that ran past the
        ring's end go to its start, those to the ring's first room places to their copies. */
    void mirrorPushes(uint32_t start, int32_t n)
    {
        const uint32_t ring = mask + 1, end = start + uint32_t(n);
        float* const data = buffer.data();
        if (end > ring)
            copyPlaces(data + ring, int32_t(end - ring), data);
        else if (start < uint32_t(room))
            copyPlaces(data + start, int32_t(std::min(end, uint32_t(room)) - start), data + ring + start);
    }
    /** count places from from to to, which do not overlap, eight at a time: copies this short
        cost less so than through a call to the library's copy. */
    [[gnu::always_inline]] static void copyPlaces(const float* from, int32_t count, float* to)
    {
        using Floats = PlateLanes::Eight::Floats;
        int32_t k = 0;
#pragma GCC unroll 4
        for (; k + 8 <= count; k += 8)
        {
            Floats v;
            __builtin_memcpy(&v, from + k, sizeof(v));
            __builtin_memcpy(to + k, &v, sizeof(v));
        }
        for (; k < count; ++k)
            to[k] = from[k];
    }
};

/** The figure-eight plate shared by the three plate reverbs: a mono pre-delay, two one-pole input
    filters, four input allpasses, two cross-coupled tank halves (modulated allpass, delay,
    damping band-pass, decay gain, second modulated allpass, second delay) and fourteen signed
    output taps. Line lengths follow the rate as trunc(n · rate / 29761). The owner adds its pitch
    stages through the two hooks of render() and chooses its width law and wet level. */
class PlateNetwork
{
public:
    /** The plate's derived values of one block. */
    struct BlockSettings
    {
        float decayGain = 0.0f;
        /** Share of the other channel's taps in each output. */
        float widthFactor = 0.0f;
        float wetGain = 1.0f;
    };

    /** The hook that leaves its samples as they are. */
    struct Pass
    {
        void operator()(float*, int32_t) const {}
    };

    PlateNetwork();

    /** Sizes the pre-delay and the twelve lines, computes the taps and zeroes every line and
        filter state; write positions still inside their lines and the LFO phases survive. */
    void prepare(float sampleRate);

    void setPreDelay(float x);
    void setPreLowCut(float x);
    void setPreHighCut(float x);
    void setDiffusion(float x);
    void setDampingLowCut(float x);
    void setDampingHighCut(float x);
    void setModulationSpeed(float x);
    void setModulationAmount(float x);
    void setMix(float x);
    /** Current mix and depth onto their targets, no ramp pending. */
    void settleRamps();

    /** Computes this block's mix and depth steps; true while a ramp runs. */
    bool startRamps(float rampStep) { return rampPending && startPendingRamps(rampStep); }
    bool isRampPending() const { return rampPending; }

    /** 0.1 + 0.899 · a · (2 − a): 0.1 at 0, 0.9428 at 0.75, 0.999 at 1. */
    static float decayGain(float a) { return 0.1f + 0.899f * a * (2.0f - a); }
    /** trunc(n · rate / 29761), in single precision. */
    static int32_t scaledLength(int32_t n, float sampleRate)
    {
        return int32_t(float(n) * sampleRate / 29761.0f);
    }

    /** The plate over a block. inputShift (u, n) runs after the pre-delay, tankShift (x, n) on the
        right half's input; each replaces n successive samples of a frame each by the samples to go
        on with, and is called in frame order. An inputShift that also takes (from, to, n) is given
        the pre-delay's samples to write the ones to go on with elsewhere, where it runs on a
        stretch alone. */
    template <class InputShift, class TankShift>
    void render(const float* inL, const float* inR, float* outL, float* outR, int32_t frames, bool ramping,
                const BlockSettings& block, InputShift&& inputShift, TankShift&& tankShift);

    int32_t getPreDelay() const { return preDelay; }
    int32_t getPreDelayLength() const { return preLine.length; }
    int32_t getTap(int32_t k) const { return taps[k]; }
    int32_t getLineLength(int32_t k) const { return lines[k].length; }
    float getCurrentMix() const { return mix.current; }
    float getMixTarget() const { return mix.target; }
    float getCurrentDepth() const { return depth.current; }
    /** Frames in a row, up to the last one rendered, with input and taps below quietLevel. */
    int64_t getQuietSamples() const { return quietSamples; }

    /** The steps of an LFO that add the same amount, step, to its phase from where it stands:
        steps that keep the phase within one binade of floats, where each sum with the increment
        rounds to the same multiple of the binade's spacing. 0 where none is known. */
    struct PhaseRun
    {
        int32_t steps = 0;
        float step = 0.0f;
    };
    /** The phase after n more frames, each adding the increment and wrapping above 1 as the frame
        loop of moving reads steps it, taken a run of equal steps at a time; run carries the steps
        left from one call to the next with the same increment. */
    static float advancePhase(float phase, float increment, int32_t n, PhaseRun& run);

    enum Line
    {
        inputDiffuser1,
        inputDiffuser2,
        inputDiffuser3,
        inputDiffuser4,
        leftAllpass1,
        leftAllpass2,
        leftDelay1,
        leftDelay2,
        rightAllpass1,
        rightAllpass2,
        rightDelay1,
        rightDelay2,
        lineCount
    };

private:
    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    PlateLine preLine;
    int32_t preDelay = 1;
    PlateLine lines[lineCount];
    int32_t taps[14] = {};
    float g1 = 0.76f, g2 = 0.666f, g3 = 0.707f, g4 = 0.571f;
    float cInLow = 0.0f, cInHigh = 0.0f;
    float cDampLow = 0.0f, cDampHigh = 0.0f;
    /** The coefficients in the frame loop's lanes: the high-passes' (damping, damping, input,
        0), then the low-passes'. */
    alignas(32) float laneCoefficients[8] = {};
    /** The high-pass and low-pass states of the damping filters of both halves and of the input
        filters, a lane each as the frame loop takes them (left, right, input); the fourth lane
        is kept 0. */
    alignas(16) float highStates[4] = {};
    alignas(16) float lowStates[4] = {};
    float lfoPhase[4] = {0.0f, 0.71f, 0.32f, 0.9f};
    float lfoIncrement[4] = {};
    /** Each LFO's PhaseRun, the lanes side by side: a still plate moves its phases on by these, a
        stretch at once. */
    alignas(16) int32_t lfoRunSteps[4] = {};
    alignas(16) float lfoRunStep[4] = {};
    BlockRamp mix;
    BlockRamp depth;
    bool rampPending = false;
    /** Samples in a row with input and taps below quietLevel; once they outlast every line the
        plate is empty in all but subnormal dust, which is cleared away. */
    int64_t quietSamples = 0;
    int64_t quietSpan = 0;
    bool flushed = false;
    /** The most frames of a stretch: the halves' delays reach at least this far back. */
    int32_t stretchLimit = 1;
    /** How far back the diffusers' reads, and the modulated reads without depth, lie. */
    int32_t diffuserReach = 1;
    int32_t stillReach = 1;

    static constexpr int32_t maxStretch = PlateLine::room;

    /** The reads and writes at fixed distances from the write positions, the spots: each one's
        place in its line's storage, which moves on by one a frame, and its storage's mask. They
        are worked out again from the write positions after a prepare or a new pre-delay. The
        spots from stillSpots on are the modulated reads without depth (near, far for each of
        the four modulated lines); the ones before them that name no line never end a stretch. */
    enum Spot : int32_t
    {
        prePutSpot,
        preGetSpot,
        diffuserSpots,
        tankSpots = diffuserSpots + 8,
        tapSpots = tankSpots + 12,
        stillSpots = 40,
        spotCount = 48
    };
    alignas(32) uint32_t spotPlaces[spotCount] = {};
    alignas(32) uint32_t spotMasks[spotCount] = {};
    /** How many frames back a read spot reads (0 for what the frame itself wrote): a read that
        runs past its ring's end takes the copies beyond it, which hold what was written before the
        stretch, so only a read of fewer frames back than the stretch is long must end the
        stretch where it reaches the end. The write spots and the unnamed ones show maxStretch. */
    alignas(32) int32_t spotReaches[spotCount] = {};
    /** The least of spotReaches: a still stretch no longer than it is ended by no read. */
    int32_t shortestReach = 0;
    alignas(32) float* spotData[spotCount] = {};
    /** spotData + spotPlaces, kept with the places. */
    alignas(32) float* spotAt[spotCount] = {};
    bool spotsStale = true;
    /** Each line's write spot: its place is the line's write position, which moves on with the
        spots and survives placeSpots(). */
    static constexpr int32_t putSpots[lineCount] = {diffuserSpots,     diffuserSpots + 2, diffuserSpots + 4,
                                                    diffuserSpots + 6, tankSpots,         tankSpots + 1,
                                                    tankSpots + 2,     tankSpots + 4,     tankSpots + 6,
                                                    tankSpots + 7,     tankSpots + 8,     tankSpots + 10};
    /** Frames the writes may run on before any line's writes pass its ring's end or land on its
        first room places, where its copies must follow them: until then no line is looked at
        after a stretch. 0 when not known. */
    int32_t mirrorSlack = 0;
    /** The rings' lengths of the pre-delay and the twelve lines, the last one repeated to the
        end, for findMirrorSlack(). */
    alignas(32) int32_t mirrorRings[16] = {};
    /** True once every line's storage is noted written whole: until a clear, a block need not
        note its writes. */
    bool linesNoted = false;

    /** startRamps() where a ramp is pending. */
    bool startPendingRamps(float rampStep);
    void placeSpots();
    /** laneCoefficients from the four filters' coefficients. */
    void setLaneCoefficients();
    using Addresses = uint64_t __attribute__((vector_size(32)));
    /** spotAt for the eight spots from k on, whose places are at (by reference: the plain build has
        no AVX registers to pass them in). */
    [[gnu::always_inline]] void pointSpots(int32_t k, const PlateLanes::Eight::Ints& at)
    {
        using Places4 = uint32_t __attribute__((vector_size(16)));
        const Places4 low = Places4(__builtin_shufflevector(at, at, 0, 1, 2, 3));
        const Places4 high = Places4(__builtin_shufflevector(at, at, 4, 5, 6, 7));
        Addresses first, second;
        __builtin_memcpy(&first, spotData + k, sizeof(first));
        __builtin_memcpy(&second, spotData + k + 4, sizeof(second));
        first += __builtin_convertvector(low, Addresses) << 2;
        second += __builtin_convertvector(high, Addresses) << 2;
        __builtin_memcpy(spotAt + k, &first, sizeof(first));
        __builtin_memcpy(spotAt + k + 4, &second, sizeof(second));
    }
    /** spotAt for the eight spots from k on, moved on by bytes (by reference: the plain build
        has no AVX registers to pass it in). */
    [[gnu::always_inline]] void moveSpots(int32_t k, const Addresses& bytes)
    {
        Addresses first, second;
        __builtin_memcpy(&first, spotAt + k, sizeof(first));
        __builtin_memcpy(&second, spotAt + k + 4, sizeof(second));
        first += bytes;
        second += bytes;
        __builtin_memcpy(spotAt + k, &first, sizeof(first));
        __builtin_memcpy(spotAt + k + 4, &second, sizeof(second));
    }
    /** True when any of the eight lanes is set. */
    [[gnu::always_inline]] static bool anyLane(const PlateLanes::Eight::Ints& lanes)
    {
        using Lanes4 = int32_t __attribute__((vector_size(16)));
        const Lanes4 either = __builtin_shufflevector(lanes, lanes, 0, 1, 2, 3) |
                              __builtin_shufflevector(lanes, lanes, 4, 5, 6, 7);
        return _mm_movemask_epi8(__m128i(either)) != 0;
    }
    void flushQuietLines();
    /** The least mirrorSlack of the lines' write positions as they stand (inline, so that it is
        built with the render that calls it). */
    int32_t findMirrorSlack() const;
    /** Notes the block's writes of every line from the write positions start, the pre-delay's
        first; linesNoted once all are noted whole. */
    void noteBlockPushes(const uint32_t* start, int32_t frames);

public:
    static constexpr float quietLevel = 1e-20f;
};

[[gnu::always_inline]] inline int32_t PlateNetwork::findMirrorSlack() const
{
    // The write places of the pre-delay and the twelve lines side by side, in the order of
    // mirrorRings, the last one repeated.
    static_assert(prePutSpot == 0 && putSpots[0] == 2 && putSpots[1] == 4 && putSpots[2] == 6 &&
                  putSpots[3] == 8 && putSpots[4] == 10 && putSpots[5] == 11 && putSpots[6] == 12 &&
                  putSpots[7] == 14 && putSpots[8] == 16 && putSpots[9] == 17 && putSpots[10] == 18 &&
                  putSpots[11] == 20);
    using Ints = PlateLanes::Eight::Ints;
    Ints low, middle, high, firstRings, lastRings;
    __builtin_memcpy(&low, spotPlaces, sizeof(low));
    __builtin_memcpy(&middle, spotPlaces + 8, sizeof(middle));
    __builtin_memcpy(&high, spotPlaces + 16, sizeof(high));
    __builtin_memcpy(&firstRings, mirrorRings, sizeof(firstRings));
    __builtin_memcpy(&lastRings, mirrorRings + 8, sizeof(lastRings));
    const Ints first = __builtin_shufflevector(low, middle, 0, 2, 4, 6, 8, 10, 11, 12);
    const Ints last = __builtin_shufflevector(middle, high, 6, 8, 9, 10, 12, 12, 12, 12);
    // A line whose write position lies among its first room places has none.
    const Ints firstSlack = first >= PlateLine::room ? firstRings - first : 0;
    const Ints lastSlack = last >= PlateLine::room ? lastRings - last : 0;
    Ints least = firstSlack < lastSlack ? firstSlack : lastSlack;
    Ints other = __builtin_shufflevector(least, least, 4, 5, 6, 7, 0, 1, 2, 3);
    least = other < least ? other : least;
    other = __builtin_shufflevector(least, least, 2, 3, 0, 1, 6, 7, 4, 5);
    least = other < least ? other : least;
    other = __builtin_shufflevector(least, least, 1, 0, 3, 2, 5, 4, 7, 6);
    least = other < least ? other : least;
    return least[0];
}

template <class InputShift, class TankShift>
[[gnu::always_inline]] inline void
PlateNetwork::render(const float* inL, const float* inR, float* outL, float* outR, int32_t frames,
                     bool ramping, const BlockSettings& block, InputShift&& inputShift, TankShift&& tankShift)
{
    using Vuvazi::Dsp::FourLanes;
    constexpr bool inputPasses = std::is_same_v<std::decay_t<InputShift>, Pass>;
    constexpr bool tankPasses = std::is_same_v<std::decay_t<TankShift>, Pass>;
    // Two hooks with state of their own may share more (a random generator): they keep the order
    // of their calls, frame by frame.
    constexpr bool interleaved = !inputPasses && !tankPasses;
    const float h = block.decayGain, c = block.widthFactor, gain = block.wetGain;
    const float mixStep = ramping ? mix.step : 0.0f, depthStep = ramping ? depth.step : 0.0f;
    float mixNow = mix.current, depthNow = depth.current;
    // Without depth every modulated read lands on the line's end, trunc(span) with no fraction.
    const bool still = depthNow == 0.0f && depthStep == 0.0f;
    const FourLanes increment = FourLanes::loadUnaligned(lfoIncrement);
    const FourLanes one = FourLanes::all(1.0f), two = FourLanes::all(2.0f);
    FourLanes phase = FourLanes::loadUnaligned(lfoPhase);
    // The damping filters of both halves and the input filters, a lane each.
    __m128 highs = _mm_load_ps(highStates);
    __m128 lows = _mm_load_ps(lowStates);
    const float a1 = g1, a2 = g2, a3 = g3, a4 = g4;
    int64_t quiet = quietSamples;
    PlateLine &LA1 = lines[leftAllpass1], &LA2 = lines[leftAllpass2];
    PlateLine &RA1 = lines[rightAllpass1], &RA2 = lines[rightAllpass2];
    if (spotsStale) placeSpots();
    // Where each line's writes start, while the block's writes are still to be noted.
    const bool noting = !linesNoted;
    uint32_t start[lineCount + 1];
    if (noting)
    {
        start[0] = spotPlaces[prePutSpot];
        for (int32_t k = 0; k < lineCount; ++k)
            start[k + 1] = spotPlaces[putSpots[k]];
    }

    // The frames run in stretches, and a stretch in passes along time: the pre-delay's writes,
    // the recursions of one frame, the diffusers, each half's first allpass and delay, each
    // half's second allpass and delay, and the taps and the mix. A pass reads what the passes
    // before it wrote in the stretch, and what a later pass writes only from before the stretch:
    // the halves' cross-feeds and the damping filters read their delays at least a stretch back.
    // Every read at a fixed distance and every write moves on by one place a frame, a plain
    // pointer that may run on into the copies beyond its ring's end. The passes without a
    // recursion of one frame take eight frames at once where what they read of their own lines
    // lies eight frames back or more (four where it lies four back), and the frame loop four
    // frames a turn.
    // (Two places more, for a frame loop that takes two frames past the stretch.)
    alignas(16) float es[maxStretch + 8];
    alignas(16) float tx[maxStretch];
    alignas(16) float qLs[maxStretch];
    alignas(16) float qRs[maxStretch];
    alignas(16) float mixes[maxStretch];
    alignas(16) int32_t nearPlaces[4 * maxStretch];
    alignas(16) float fs[4 * maxStretch];
    for (int32_t done = 0; done < frames;)
    {
        // With reads that move, a stretch ends where the first of its spots reaches the end of
        // its ring: the moving reads take their places in the ring alone. With still ones it ends
        // only where a read of fewer frames back than the stretch would run past the end.
        using Places = PlateLanes::Eight::Ints;
        auto spotRoom = [this](int32_t first, int32_t end, int32_t shorter) __attribute__((always_inline))
        {
            Places least = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX,
                            INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
            for (int32_t k = first; k < end; k += 8)
            {
                Places at, mask, reach;
                __builtin_memcpy(&at, spotPlaces + k, sizeof(at));
                __builtin_memcpy(&mask, spotMasks + k, sizeof(mask));
                __builtin_memcpy(&reach, spotReaches + k, sizeof(reach));
                const Places room = reach < shorter ? mask - at + 1 : INT32_MAX;
                least = room < least ? room : least;
            }
            Places other = __builtin_shufflevector(least, least, 4, 5, 6, 7, 0, 1, 2, 3);
            least = other < least ? other : least;
            other = __builtin_shufflevector(least, least, 2, 3, 0, 1, 6, 7, 4, 5);
            least = other < least ? other : least;
            other = __builtin_shufflevector(least, least, 1, 0, 3, 2, 5, 4, 7, 6);
            least = other < least ? other : least;
            return int32_t(least[0]);
        };
        int32_t n = std::min(frames - done, stretchLimit);
        if (!still)
            n = std::min(n, spotRoom(0, stillSpots, INT32_MAX));
        else if (n > shortestReach)
            n = std::min(n, spotRoom(0, spotCount, n));
        auto spot = [this](int32_t k) __attribute__((always_inline))
        {
            return spotAt[k];
        };
        // Each pass takes the places of its spots where it starts, so that they need not be
        // kept through the passes before it. A read after its line's push of the frame is one
        // place further on than one before it.
        // Without depth a modulated read takes back span and span + 1.
        const float* stillNear[4] = {};
        const float* stillFar[4] = {};
        PlateLine* const modulated[4] = {&LA1, &LA2, &RA1, &RA2};

        // Linear between read back trunc(d) and trunc(d) + 1 of modulated line m, at the places
        // and fractions of the frame loop.
        auto movingRead = [&](auto lane, int32_t m, int32_t i) __attribute__((always_inline))
        {
            using V = decltype(lane);
            const float* const data = modulated[m]->buffer.data();
            const int32_t mask = int32_t(modulated[m]->mask);
            const int32_t* const near = nearPlaces + 4 * i + m;
            const float* const fraction = fs + 4 * i + m;
            if constexpr (V::width == 4)
            {
                // Where no frame's read lands on the storage's first place, the place before
                // it lies just below: one load takes both samples.
                const int32_t p0 = near[0], p1 = near[4], p2 = near[8], p3 = near[12];
                if ((p0 != 0) & (p1 != 0) & (p2 != 0) & (p3 != 0))
                {
                    const auto pair = [data](int32_t p)
                    { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + p - 1))); };
                    const __m128 low = _mm_movelh_ps(pair(p0), pair(p1));
                    const __m128 high = _mm_movelh_ps(pair(p2), pair(p3));
                    const V b{_mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0))};
                    const V a{_mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1))};
                    const V f{_mm_setr_ps(fraction[0], fraction[4], fraction[8], fraction[12])};
                    return a + (b - a) * f;
                }
            }
            return V::gather([&](int32_t j) __attribute__((always_inline)) {
                const int32_t p = near[4 * j];
                const float a = data[p];
                const float b = data[(p - 1) & mask];
                return a + (b - a) * fraction[4 * j];
            });
        };
        auto modulatedRead = [&](auto lane, auto stillTag, int32_t m, int32_t i)
            __attribute__((always_inline))
        {
            using V = decltype(lane);
            if constexpr (decltype(stillTag)::value)
            {
                const V a = V::load(stillNear[m] + i), b = V::load(stillFar[m] + i);
                return a + (b - a) * V::all(0.0f);
            }
            if constexpr (V::width == 8)
                return V::halves(movingRead(PlateLanes::Four{}, m, i).v,
                                 movingRead(PlateLanes::Four{}, m, i + 4).v);
            else
                return movingRead(lane, m, i);
        };
        auto diffuse =
            [](auto s, float* put, const float* get, int32_t i, float g) __attribute__((always_inline))
        {
            using V = decltype(s);
            const V d = V::load(get + i);
            const V v = s - V::all(g) * d;
            v.store(put + i);
            return V::all(g) * v + d;
        };
        struct Diffusers
        {
            float* put[4];
            const float* get[4];
        };
        auto diffusers = [&]() __attribute__((always_inline))
        {
            return Diffusers{{spot(diffuserSpots), spot(diffuserSpots + 2), spot(diffuserSpots + 4),
                              spot(diffuserSpots + 6)},
                             {spot(diffuserSpots + 1), spot(diffuserSpots + 3), spot(diffuserSpots + 5),
                              spot(diffuserSpots + 7)}};
        };
        auto diffuseAll = [&](auto s, int32_t i, const Diffusers& d) __attribute__((always_inline))
        {
            s = diffuse(s, d.put[0], d.get[0], i, a1);
            s = diffuse(s, d.put[1], d.get[1], i, a1);
            s = diffuse(s, d.put[2], d.get[2], i, a2);
            return diffuse(s, d.put[3], d.get[3], i, a2);
        };
        const float* const xLs = inL + done;
        const float* const xRs = inR + done;
        float* const yLs = outL + done;
        float* const yRs = outR + done;

        // The pre-delay's writes, before its reads.
        float* const prePut = spot(prePutSpot);
        PlateLanes::run(
            n, maxStretch, [&](auto lane, int32_t i) __attribute__((always_inline)) {
                using V = decltype(lane);
                ((V::load(xLs + i) + V::load(xRs + i)) * V::all(0.5f)).store(prePut + i);
            });
        // What runs frame by frame, side by side: the ramps, the LFOs of moving reads, the input
        // hook and filters and the damping band-passes, which read their delays from before the
        // stretch.
        const float* const preGet = spot(preGetSpot);
        if constexpr (!interleaved && !inputPasses)
        {
            if constexpr (std::is_invocable_v<InputShift&, const float*, float*, int32_t>)
                inputShift(preGet, es, n);
            else
            {
                std::copy(preGet, preGet + n, es);
                inputShift(es, n);
            }
        }
        const float* const us = inputPasses ? preGet : es;
        __m128i nearest = _mm_set1_epi32(INT32_MAX);
        const __m128 highCoefficients = _mm_load_ps(laneCoefficients);
        const __m128 lowCoefficients = _mm_load_ps(laneCoefficients + 4);
        const __m128 decays = _mm_set1_ps(h);
        const float* const ld1Get = spot(tankSpots + 3);
        const float* const rd1Get = spot(tankSpots + 9);
        const float* const ld2Get = spot(tankSpots + 5);
        Diffusers frameDiffusers{};
        if constexpr (interleaved) frameDiffusers = diffusers();
        // The frame loop is made once for each way a block can ramp and move its LFOs' reads.
        auto frameLoop = [&](auto stillTag, auto rampTag) __attribute__((always_inline))
        {
            constexpr bool stillReads = decltype(stillTag)::value;
            constexpr bool ramps = decltype(rampTag)::value;
            // What the moving reads need of their lines, worked out only where they move.
            const FourLanes span = stillReads
                                       ? FourLanes(_mm_setzero_ps())
                                       : FourLanes(_mm_setr_ps(float(LA1.length - 1), float(LA2.length - 1),
                                                               float(RA1.length - 1), float(RA2.length - 1)));
            const __m128i writes = stillReads ? _mm_setzero_si128()
                                              : _mm_setr_epi32(int32_t(spotPlaces[putSpots[leftAllpass1]]),
                                                               int32_t(spotPlaces[putSpots[leftAllpass2]]),
                                                               int32_t(spotPlaces[putSpots[rightAllpass1]]),
                                                               int32_t(spotPlaces[putSpots[rightAllpass2]]));
            const __m128i masks = stillReads ? _mm_setzero_si128()
                                             : _mm_setr_epi32(int32_t(LA1.mask), int32_t(LA2.mask),
                                                              int32_t(RA1.mask), int32_t(RA2.mask));
            // The ramps and the LFOs of moving reads of frame i.
            auto controls = [&](int32_t i) __attribute__((always_inline))
            {
                if constexpr (ramps)
                {
                    mixNow += mixStep;
                    mixes[i] = mixNow;
                    depthNow += depthStep;
                }
                if constexpr (!stillReads)
                {
                    // The wrap as a choice between vectors, which an AVX2 build makes in one blend.
                    using Floats = float __attribute__((vector_size(16)));
                    const Floats p = (phase + increment).v, top = one.v;
                    phase = FourLanes(__m128(p > top ? p - top : p));
                    const FourLanes delay =
                        (one - (two * phase - one).abs() * FourLanes::all(depthNow)) * span;
                    const __m128i whole = _mm_cvttps_epi32(delay.v);
                    (delay - FourLanes(_mm_cvtepi32_ps(whole))).store(fs + 4 * i);
                    // Read back k of a line whose write position is w: place (w − k) & mask.
                    _mm_store_si128(
                        reinterpret_cast<__m128i*>(nearPlaces + 4 * i),
                        _mm_and_si128(_mm_sub_epi32(_mm_add_epi32(writes, _mm_set1_epi32(i)), whole), masks));
                    const __m128i less = _mm_cmplt_epi32(whole, nearest);
                    nearest = _mm_or_si128(_mm_and_si128(less, whole), _mm_andnot_si128(less, nearest));
                }
            };
            // The damping filters of both halves and the input filters, a lane each, one frame
            // on from in: the band-passes.
            auto filter = [&](__m128 in) __attribute__((always_inline))
            {
                highs = _mm_add_ps(highs, _mm_mul_ps(_mm_sub_ps(in, highs), highCoefficients));
                lows = _mm_add_ps(lows, _mm_mul_ps(_mm_sub_ps(highs, lows), lowCoefficients));
                return _mm_sub_ps(highs, lows);
            };
            int32_t i = 0;
            if constexpr (!interleaved)
                if (n % 8 == 0 && n >= 16)
                {
                    // Eight frames a turn, each filter's low-pass two frames behind its
                    // high-pass, so that one step of eight lanes moves both on: the state holds
                    // the high-passes of a frame and the low-passes of the frame two before, and
                    // a step takes the frame's inputs beside the high-passes of the frame two
                    // before, whose move across the halves of the vector waits on the step
                    // before the last one, not the last. The inputs of eight frames come side
                    // by side from the three rows, frames t and t + 4 in one vector, and the
                    // band-passes of the eight frames two before them go back to rows. The last
                    // turn takes two frames past the stretch, whose inputs lie within the lines'
                    // storage and the shifted samples': its low-passes and band-passes are the
                    // stretch's last two frames', its high-passes are left unused. The fourth
                    // lane of each half, whose coefficients are 0, takes the input filter's
                    // sample as well; nothing reads it.
                    using Floats = PlateLanes::Eight::Floats;
                    using Half = float __attribute__((vector_size(16)));
                    if constexpr (!inputPasses) es[n] = es[n + 1] = 0.0f;
                    controls(0);
                    controls(1);
                    const __m128 high0 = _mm_add_ps(
                        highs, _mm_mul_ps(_mm_sub_ps(_mm_setr_ps(ld1Get[0], rd1Get[0], us[0], 0.0f), highs),
                                          highCoefficients));
                    const __m128 high1 = _mm_add_ps(
                        high0, _mm_mul_ps(_mm_sub_ps(_mm_setr_ps(ld1Get[1], rd1Get[1], us[1], 0.0f), high0),
                                          highCoefficients));
                    Floats before = __builtin_shufflevector(Half(high0), Half(lows), 0, 1, 2, 3, 4, 5, 6, 7);
                    Floats state = __builtin_shufflevector(Half(high1), Half(lows), 0, 1, 2, 3, 4, 5, 6, 7);
                    const Floats coefficients = __builtin_shufflevector(
                        Half(highCoefficients), Half(lowCoefficients), 0, 1, 2, 3, 4, 5, 6, 7);
                    const Floats gains = PlateLanes::Eight::all(h).v;
                    // The inputs of a frame in the lower half, the high-passes of the frame two
                    // before in the upper. (Vectors go by reference: the plain build has no AVX
                    // registers to pass them in.)
                    auto step = [&](Floats & band, const Floats& x) __attribute__((always_inline))
                    {
                        const Floats next = state + (x - state) * coefficients;
                        band = x - next;
                        before = state;
                        state = next;
                    };
                    // Where the last turn's high-passes stop being the stretch's.
                    Floats last = state;
                    for (i = 2; i < n + 2; i += 8)
                    {
#pragma GCC unroll 6
                        for (int32_t t = 0; t < 6; ++t)
                            controls(i + t);
                        // (Not for the frames past the stretch.)
                        if (i + 6 < n)
                        {
                            controls(i + 6);
                            controls(i + 7);
                        }
                        Floats l, r, v;
                        __builtin_memcpy(&l, ld1Get + i, sizeof(l));
                        __builtin_memcpy(&r, rd1Get + i, sizeof(r));
                        __builtin_memcpy(&v, us + i, sizeof(v));
                        const Floats lr01 = __builtin_shufflevector(l, r, 0, 8, 1, 9, 4, 12, 5, 13);
                        const Floats lr23 = __builtin_shufflevector(l, r, 2, 10, 3, 11, 6, 14, 7, 15);
                        const Floats in0 = __builtin_shufflevector(lr01, v, 0, 1, 8, 8, 4, 5, 12, 12);
                        const Floats in1 = __builtin_shufflevector(lr01, v, 2, 3, 9, 9, 6, 7, 13, 13);
                        const Floats in2 = __builtin_shufflevector(lr23, v, 0, 1, 10, 10, 4, 5, 14, 14);
                        const Floats in3 = __builtin_shufflevector(lr23, v, 2, 3, 11, 11, 6, 7, 15, 15);
                        Floats b0, b1, b2, b3, b4, b5, b6, b7;
                        step(b0, __builtin_shufflevector(in0, before, 0, 1, 2, 3, 8, 9, 10, 11));
                        step(b1, __builtin_shufflevector(in1, before, 0, 1, 2, 3, 8, 9, 10, 11));
                        step(b2, __builtin_shufflevector(in2, before, 0, 1, 2, 3, 8, 9, 10, 11));
                        step(b3, __builtin_shufflevector(in3, before, 0, 1, 2, 3, 8, 9, 10, 11));
                        step(b4, __builtin_shufflevector(in0, before, 4, 5, 6, 7, 8, 9, 10, 11));
                        step(b5, __builtin_shufflevector(in1, before, 4, 5, 6, 7, 8, 9, 10, 11));
                        last = state;
                        step(b6, __builtin_shufflevector(in2, before, 4, 5, 6, 7, 8, 9, 10, 11));
                        step(b7, __builtin_shufflevector(in3, before, 4, 5, 6, 7, 8, 9, 10, 11));
                        // The band-passes of frames i − 2 + t and i + 2 + t, from the upper lanes.
                        const Floats c0 = __builtin_shufflevector(b0, b4, 4, 5, 6, 7, 12, 13, 14, 15);
                        const Floats c1 = __builtin_shufflevector(b1, b5, 4, 5, 6, 7, 12, 13, 14, 15);
                        const Floats c2 = __builtin_shufflevector(b2, b6, 4, 5, 6, 7, 12, 13, 14, 15);
                        const Floats c3 = __builtin_shufflevector(b3, b7, 4, 5, 6, 7, 12, 13, 14, 15);
                        const Floats lr0 = __builtin_shufflevector(c0, c1, 0, 8, 1, 9, 4, 12, 5, 13);
                        const Floats lr1 = __builtin_shufflevector(c2, c3, 0, 8, 1, 9, 4, 12, 5, 13);
                        const Floats ux0 = __builtin_shufflevector(c0, c1, 2, 10, 3, 11, 6, 14, 7, 15);
                        const Floats ux1 = __builtin_shufflevector(c2, c3, 2, 10, 3, 11, 6, 14, 7, 15);
                        const Floats lefts =
                            __builtin_shufflevector(lr0, lr1, 0, 1, 8, 9, 4, 5, 12, 13) * gains;
                        const Floats rights =
                            __builtin_shufflevector(lr0, lr1, 2, 3, 10, 11, 6, 7, 14, 15) * gains;
                        const Floats inputs = __builtin_shufflevector(ux0, ux1, 0, 1, 8, 9, 4, 5, 12, 13);
                        __builtin_memcpy(qLs + i - 2, &lefts, sizeof(lefts));
                        __builtin_memcpy(qRs + i - 2, &rights, sizeof(rights));
                        __builtin_memcpy(es + i - 2, &inputs, sizeof(inputs));
                    }
                    highs = __m128(__builtin_shufflevector(last, last, 0, 1, 2, 3));
                    lows = __m128(__builtin_shufflevector(state, state, 4, 5, 6, 7));
                    i = n;
                }
            if constexpr (!interleaved)
            {
                // Four frames a turn: their inputs come side by side from the three rows and
                // their band-passes go back to rows, so that a row's loads, stores and decay
                // gains serve four frames. The fourth lane, whose coefficients are 0, takes the
                // input filter's sample as well; nothing reads it.
                for (; i + 4 <= n; i += 4)
                {
#pragma GCC unroll 4
                    for (int32_t t = 0; t < 4; ++t)
                        controls(i + t);
                    const __m128 l = _mm_loadu_ps(ld1Get + i), r = _mm_loadu_ps(rd1Get + i);
                    const __m128 v = _mm_loadu_ps(us + i);
                    const __m128 lr01 = _mm_unpacklo_ps(l, r), lr23 = _mm_unpackhi_ps(l, r);
                    const __m128 b0 = filter(_mm_shuffle_ps(lr01, v, _MM_SHUFFLE(0, 0, 1, 0)));
                    const __m128 b1 = filter(_mm_shuffle_ps(lr01, v, _MM_SHUFFLE(1, 1, 3, 2)));
                    const __m128 b2 = filter(_mm_shuffle_ps(lr23, v, _MM_SHUFFLE(2, 2, 1, 0)));
                    const __m128 b3 = filter(_mm_shuffle_ps(lr23, v, _MM_SHUFFLE(3, 3, 3, 2)));
                    const __m128 lr0 = _mm_unpacklo_ps(b0, b1), lr1 = _mm_unpacklo_ps(b2, b3);
                    const __m128 ux0 = _mm_unpackhi_ps(b0, b1), ux1 = _mm_unpackhi_ps(b2, b3);
                    _mm_storeu_ps(qLs + i, _mm_mul_ps(_mm_movelh_ps(lr0, lr1), decays));
                    _mm_storeu_ps(qRs + i, _mm_mul_ps(_mm_movehl_ps(lr1, lr0), decays));
                    _mm_storeu_ps(es + i, _mm_movelh_ps(ux0, ux1));
                }
            }
            for (; i < n; ++i)
            {
                controls(i);
                float u;
                if constexpr (interleaved)
                {
                    u = preGet[i];
                    inputShift(&u, 1);
                }
                else
                    u = us[i];
                const __m128 bands = filter(_mm_setr_ps(ld1Get[i], rd1Get[i], u, 0.0f));
                const __m128 q = _mm_mul_ps(bands, decays);
                _mm_store_ss(qLs + i, q);
                _mm_store_ss(qRs + i, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 1, 1, 1)));
                const float s = _mm_cvtss_f32(_mm_movehl_ps(bands, bands));
                if constexpr (interleaved)
                {
                    const float e = diffuseAll(PlateLanes::One{s}, i, frameDiffusers).v;
                    es[i] = e;
                    tx[i] = e + h * ld2Get[i];
                    tankShift(tx + i, 1);
                }
                else
                    es[i] = s;
            }
        };
        if (still)
        {
            ramping ? frameLoop(std::true_type{}, std::true_type{})
                    : frameLoop(std::true_type{}, std::false_type{});
            // Nothing reads the phases: they move on by the stretch at once, all four in one
            // vector step where each has a run of equal steps as long as the stretch.
            const __m128i steps = _mm_load_si128(reinterpret_cast<const __m128i*>(lfoRunSteps));
            const __m128i frameCount = _mm_set1_epi32(n);
            if (_mm_movemask_epi8(_mm_cmplt_epi32(steps, frameCount)) == 0)
            {
                phase = phase + FourLanes(_mm_mul_ps(_mm_set1_ps(float(n)), _mm_load_ps(lfoRunStep)));
                _mm_store_si128(reinterpret_cast<__m128i*>(lfoRunSteps), _mm_sub_epi32(steps, frameCount));
            }
            else
            {
                _mm_storeu_ps(lfoPhase, phase.v);
                for (int32_t k = 0; k < 4; ++k)
                {
                    PhaseRun run{lfoRunSteps[k], lfoRunStep[k]};
                    lfoPhase[k] = advancePhase(lfoPhase[k], lfoIncrement[k], n, run);
                    lfoRunSteps[k] = run.steps;
                    lfoRunStep[k] = run.step;
                }
                phase = FourLanes::loadUnaligned(lfoPhase);
            }
        }
        else
        {
            ramping ? frameLoop(std::false_type{}, std::true_type{})
                    : frameLoop(std::false_type{}, std::false_type{});
            for (int32_t& steps : lfoRunSteps)
                steps = 0;
        }
        int32_t tankReach = stillReach;
        if (!still)
        {
            alignas(16) int32_t k[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(k), nearest);
            tankReach = std::min(std::min(k[0], k[1]), std::min(k[2], k[3]));
        }
        if constexpr (!interleaved)
        {
            const Diffusers d = diffusers();
            PlateLanes::run(
                n, diffuserReach, [&](auto lane, int32_t i) __attribute__((always_inline)) {
                    using V = decltype(lane);
                    diffuseAll(V::load(es + i), i, d).store(es + i);
                });
            if constexpr (!tankPasses)
            {
                for (int32_t i = 0; i < n; ++i)
                    tx[i] = es[i] + h * ld2Get[i];
                tankShift(tx, n);
            }
        }

        // The halves' passes are made once for reads that move and once for still ones.
        auto halves = [&](auto stillTag) __attribute__((always_inline))
        {
            float* const la1Put = spot(tankSpots);
            float* const la2Put = spot(tankSpots + 1);
            float* const ld1Put = spot(tankSpots + 2);
            float* const ld2Put = spot(tankSpots + 4);
            float* const ra1Put = spot(tankSpots + 6);
            float* const ra2Put = spot(tankSpots + 7);
            float* const rd1Put = spot(tankSpots + 8);
            float* const rd2Put = spot(tankSpots + 10);
            const float* const rd2Get = spot(tankSpots + 11);
            if constexpr (decltype(stillTag)::value)
                for (int32_t m = 0; m < 4; ++m)
                {
                    stillNear[m] = spot(stillSpots + 2 * m);
                    stillFar[m] = spot(stillSpots + 2 * m + 1);
                }
            // Each half's first allpass and delay.
            PlateLanes::run<decltype(stillTag)::value>(
                n, tankReach, [&](auto lane, int32_t i) __attribute__((always_inline)) {
                    using V = decltype(lane);
                    const V e = V::load(es + i);
                    const V g = V::all(a3);
                    {
                        const V x = e + V::all(h) * V::load(rd2Get + i);
                        const V d = modulatedRead(lane, stillTag, 0, i);
                        const V v = x + g * d;
                        v.store(la1Put + i);
                        (d - g * v).store(ld1Put + i);
                    }
                    {
                        const V x = tankPasses ? e + V::all(h) * V::load(ld2Get + i) : V::load(tx + i);
                        const V d = modulatedRead(lane, stillTag, 2, i);
                        const V v = x + g * d;
                        v.store(ra1Put + i);
                        (d - g * v).store(rd1Put + i);
                    }
                });
            // Each half's second allpass and delay.
            PlateLanes::run<decltype(stillTag)::value>(
                n, tankReach, [&](auto lane, int32_t i) __attribute__((always_inline)) {
                    using V = decltype(lane);
                    const V g = V::all(a4);
                    {
                        const V d = modulatedRead(lane, stillTag, 1, i);
                        const V v = V::load(qLs + i) - g * d;
                        v.store(la2Put + i);
                        (g * v + d).store(ld2Put + i);
                    }
                    {
                        const V d = modulatedRead(lane, stillTag, 3, i);
                        const V v = V::load(qRs + i) - g * d;
                        v.store(ra2Put + i);
                        (g * v + d).store(rd2Put + i);
                    }
                });
        };
        if (still)
            halves(std::true_type{});
        else
            halves(std::false_type{});
        // The taps, the quiet count and the mix, made once for a ramping mix and once for a
        // steady one. The quiet count goes on through a quiet stretch and restarts after its last
        // loud frame.
        // The quiet count needs only the last loud frame: the loudness is looked at in the last
        // eight frames as they are mixed, and in the others only where those eight are quiet.
        int32_t lastLoud = -1;
        auto outputs = [&](auto rampTag) __attribute__((always_inline))
        {
            const float* const tap0 = spot(tapSpots);
            const float* const tap1 = spot(tapSpots + 1);
            const float* const tap2 = spot(tapSpots + 2);
            const float* const tap3 = spot(tapSpots + 3);
            const float* const tap4 = spot(tapSpots + 4);
            const float* const tap5 = spot(tapSpots + 5);
            const float* const tap6 = spot(tapSpots + 6);
            const float* const tap7 = spot(tapSpots + 7);
            const float* const tap8 = spot(tapSpots + 8);
            const float* const tap9 = spot(tapSpots + 9);
            const float* const tap10 = spot(tapSpots + 10);
            const float* const tap11 = spot(tapSpots + 11);
            const float* const tap12 = spot(tapSpots + 12);
            const float* const tap13 = spot(tapSpots + 13);
            // The frames from first on: the taps' sums and the mix, the loudness noted in loud
            // where it is given.
            auto mixFrom = [&](int32_t first, int32_t count, PlateLanes::LastLoud * loud)
                __attribute__((always_inline))
            {
                PlateLanes::runPaired(
                    count, [&](auto lane, int32_t j) __attribute__((always_inline)) {
                        using V = decltype(lane);
                        const int32_t i = first + j;
                        auto at = [i](const float* p) __attribute__((always_inline))
                        {
                            return V::load(p + i);
                        };
                        const V xL = at(xLs), xR = at(xRs);
                        const V yL =
                            at(tap0) + at(tap1) - at(tap2) + at(tap3) - at(tap4) - at(tap5) - at(tap6);
                        const V yR =
                            at(tap7) + at(tap8) - at(tap9) + at(tap10) - at(tap11) - at(tap12) - at(tap13);
                        if (loud != nullptr)
                            loud->note(xL.abs() + xR.abs() + yL.abs() + yR.abs(), quietLevel, i);
                        V m;
                        if constexpr (decltype(rampTag)::value)
                            m = at(mixes);
                        else
                            m = V::all(mixNow);
                        const V g = V::all(gain), w = V::all(c);
                        (xL + m * (g * (yL + w * yR) - xL)).store(yLs + i);
                        (xR + m * (g * (yR + w * yL) - xR)).store(yRs + i);
                    });
            };
            const int32_t split = std::max(n - 8, 0);
            mixFrom(0, split, nullptr);
            PlateLanes::LastLoud last;
            last.next += split;
            mixFrom(split, n - split, &last);
            lastLoud = last.last();
            if (lastLoud >= 0 || split == 0) return;
            PlateLanes::LastLoud earlier;
            PlateLanes::run(
                split, maxStretch, [&](auto lane, int32_t i) __attribute__((always_inline)) {
                    using V = decltype(lane);
                    auto at = [i](const float* p) __attribute__((always_inline))
                    {
                        return V::load(p + i);
                    };
                    const V yL = at(tap0) + at(tap1) - at(tap2) + at(tap3) - at(tap4) - at(tap5) - at(tap6);
                    const V yR =
                        at(tap7) + at(tap8) - at(tap9) + at(tap10) - at(tap11) - at(tap12) - at(tap13);
                    earlier.note(at(xLs).abs() + at(xRs).abs() + yL.abs() + yR.abs(), quietLevel, i);
                });
            lastLoud = earlier.last();
        };
        if (ramping)
            outputs(std::true_type{});
        else
            outputs(std::false_type{});
        quiet = lastLoud < 0 ? quiet + n : int64_t(n - 1 - lastLoud);
        // The lines whose writes ran past the ring's end or over its first places have their
        // copies follow; while every line's writes keep clear of both, none is looked at.
        const bool mirrored = n > mirrorSlack;
        if (mirrored)
        {
            preLine.mirrorPushes(spotPlaces[prePutSpot], n);
            for (int32_t k = 0; k < lineCount; ++k)
                lines[k].mirrorPushes(spotPlaces[putSpots[k]], n);
        }
        // The spots move on, their pointers with them: by n places where none of the eight
        // came round to its ring's start, worked out from the places where one did.
        const Addresses bytes = Addresses{} + uint64_t(uint32_t(n)) * sizeof(float);
#pragma GCC unroll 6
        for (int32_t k = 0; k < spotCount; k += 8)
        {
            Places at, mask;
            __builtin_memcpy(&at, spotPlaces + k, sizeof(at));
            __builtin_memcpy(&mask, spotMasks + k, sizeof(mask));
            const Places moved = (at + n) & mask;
            __builtin_memcpy(spotPlaces + k, &moved, sizeof(moved));
            if (!anyLane(moved < at))
                moveSpots(k, bytes);
            else
                pointSpots(k, moved);
        }
        mirrorSlack = mirrored ? findMirrorSlack() : mirrorSlack - n;
        done += n;
    }
    mix.current = mixNow;
    depth.current = depthNow;
    if (noting) noteBlockPushes(start, frames);
    // A dying tail must not leave the filter states in the subnormal range.
    const __m128 tiny = _mm_set1_ps(1e-15f), sign = _mm_set1_ps(-0.0f);
    highs = _mm_andnot_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, highs), tiny), highs);
    lows = _mm_andnot_ps(_mm_cmplt_ps(_mm_andnot_ps(sign, lows), tiny), lows);
    const __m128 kept = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    _mm_store_ps(highStates, _mm_and_ps(highs, kept));
    _mm_store_ps(lowStates, _mm_and_ps(lows, kept));
    _mm_storeu_ps(lfoPhase, phase.v);
    quietSamples = quiet;
    if (quietSamples == 0)
        flushed = false;
    else if (quietSamples > quietSpan && !flushed)
        flushQuietLines();
}

} // namespace Duzar::Ruzave

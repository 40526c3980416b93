#include "dsp/effects/delays/StereoDelayCore.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/InterleavedLine.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/UnitRange.h"
#include "framework/dsp/Avx2Clones.h"

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace Duzar::Ruzave
{
namespace
{
using DelayBlocks::finiteOrZero;
using DelayBlocks::flushed;

using InterleavedLine::framesWithoutLine;

// Lanes of two vectors of eight (or four), picked by index (0 … 7 the first, 8 … 15 the second).
#if defined(__clang__)
#define PLUME_SHUFFLE8(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#define PLUME_SHUFFLE4(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define PLUME_SHUFFLE8(a, b, ...) __builtin_shuffle(a, b, Ints8{__VA_ARGS__})
#define PLUME_SHUFFLE4(a, b, ...) __builtin_shuffle(a, b, Ints4{__VA_ARGS__})
#endif

typedef float Floats4 __attribute__((vector_size(16)));
typedef float Floats8 __attribute__((vector_size(32)));
typedef int32_t Ints4 __attribute__((vector_size(16)));
typedef int32_t Ints8 __attribute__((vector_size(32)));

/** Below this read distance the split loop would run pieces too short to pay: the joined loop
    runs instead. */
constexpr int64_t shortestPiece = 8;
/** The floats past the line's end that the steady loop's reads may reach: it reads two frames
    past a piece, the last of them with the frame after (their filtered values go unused). */
constexpr int32_t readSlack = 8;

using SteadyGains = StereoDelayCore::SteadyGains;
using SteadyBlock = StereoDelayCore::SteadyBlock;

/** Both channels' high cut and low cut in one vector, the high cut two frames ahead of the low
    cut: lanes 0 and 1 hold the low cut's left and right state, lanes 2 and 3 the high cut's.
    Within a piece every read is known in advance, so one subtract, multiply and add take one
    frame's low-cut step and a later frame's high-cut step at once, each with the operations of
    its own filter. With the high cut two frames ahead, the shuffle that hands its state to the
    low cut works on a vector finished a frame earlier, off the chain from frame to frame. */
struct SkewedCuts
{
    Floats4 coefficients; ///< low, low, high, high
    Floats4 ahead;        ///< the low cut at frame k − 1, the high cut at frame k + 1
    Floats4 behind;       ///< lanes 2 and 3: the high cut at frame k
    Floats4 latest;       ///< lanes 0 and 1: the high cut of the frame last stepped

    /** Starts from the states at the frame before the piece, with its first two reads (pairs in
        lanes 0 and 1). */
    void start(const Floats4& highCut, const Floats4& lowCut, float hc, float lc, const Floats4& first,
               const Floats4& second)
    {
        coefficients = Floats4{lc, lc, hc, hc};
        latest = highCut;
        const Floats4 both = PLUME_SHUFFLE4(lowCut, highCut, 0, 1, 4, 5);
        behind = highOnly(both, first);
        ahead = highOnly(behind, second);
    }

    /** One frame k: read holds the pair of frame k + 2 in lanes 0 and 1 (any finite pair once the
        piece has no frame k + 2). Lanes 0 and 1 of the result are the filtered pair of frame k. */
    Floats4 step(const Floats4& read)
    {
        latest = PLUME_SHUFFLE4(behind, read, 2, 3, 4, 5);
        const Floats4 moved = ahead + (latest - ahead) * coefficients;
        behind = ahead;
        ahead = moved;
        return latest - moved;
    }

    /** The states after the frame last stepped, in lanes 0 and 1. */
    void finish(Floats4& highCut, Floats4& lowCut) const
    {
        highCut = PLUME_SHUFFLE4(latest, Floats4{}, 0, 1, 4, 5);
        lowCut = PLUME_SHUFFLE4(ahead, Floats4{}, 0, 1, 4, 5);
    }

private:
    /** The high cut one frame on, the low cut left as it is. */
    Floats4 highOnly(const Floats4& state, const Floats4& read) const
    {
        const Floats4 towards = PLUME_SHUFFLE4(state, read, 0, 1, 4, 5);
        const Floats4 moved = state + (towards - state) * coefficients;
        return PLUME_SHUFFLE4(state, moved, 0, 1, 6, 7);
    }
};

/** The pair at frame of the two reads, in lanes 0 and 1. Adjacent reads (equal times) fetch it in
    one load; wide, they load the next frame's pair too, into lanes 2 and 3. */
template <bool adjacent, bool wide>
inline __attribute__((always_inline)) Floats4 readPair(const float* readLeft, const float* readRight,
                                                       int64_t frame)
{
    if constexpr (adjacent)
    {
        Floats4 d;
        if constexpr (wide)
            std::memcpy(&d, readLeft + 2 * frame, sizeof d);
        else
            d = Floats4(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(readLeft + 2 * frame))));
        return d;
    }
    else
    {
        return Floats4{readLeft[2 * frame], readRight[2 * frame], 0.0f, 0.0f};
    }
}

/** Eight input samples, a bad one (infinite or NaN) as silence. (Vectors are passed by reference:
    the default clone has no AVX registers to pass them in.) */
inline __attribute__((always_inline)) void loadFinite8(const float* p, Floats8& out)
{
    Ints8 bits;
    std::memcpy(&bits, p, sizeof bits);
    Floats8 magnitude;
    const Ints8 absolute = bits & 0x7fffffff;
    std::memcpy(&magnitude, &absolute, sizeof magnitude);
    const Ints8 kept = bits & (magnitude <= 3.4028235e38f);
    std::memcpy(&out, &kept, sizeof out);
}

inline __attribute__((always_inline)) void load8(const float* p, Floats8& v)
{
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store8(float* p, const Floats8& v)
{
    std::memcpy(p, &v, sizeof v);
}

/** Where frame k of a group of eight puts its filtered pair: the pairs of frames 0, 1, 4, 5, then
    2, 3, 6, 7, so that the low halves of the two vectors they load as hold frames 0 … 3, the high
    halves frames 4 … 7, and one shuffle within the halves gathers a channel. */
constexpr int pairSlot[8] = {0, 2, 8, 10, 4, 6, 12, 14};

/** The filtered pairs of eight frames, placed by pairSlot, as the left and the right channel's
    eight samples. */
inline __attribute__((always_inline)) void gatherEight(const float* y, Floats8& yL, Floats8& yR)
{
    Floats8 early, late;
    load8(y, early);
    load8(y + 8, late);
    yL = PLUME_SHUFFLE8(early, late, 0, 2, 8, 10, 4, 6, 12, 14);
    yR = PLUME_SHUFFLE8(early, late, 1, 3, 9, 11, 5, 7, 13, 15);
}

/** Mixes eight frames of filtered pairs y (placed by pairSlot) with the input into the output
    and writes the line (frames interleaved from written), with each frame's operations as the
    joined loop does them. In "Mono" the line gets the longer side's tap on both channels. Fully
    wet (a wet gain of 1, a dry gain of 0), the output is the widened wet signal itself: its
    product with 1 is the value, and adding the dry product, a zero, changes nothing, since the
    widened signal is never −0: the filter states start at +0 and, being sums, never turn −0 (a
    sum is −0 only when both its terms are), so neither do their differences nor the widening. */
template <bool monoMode, bool tapLeft, bool fullyWet>
inline __attribute__((always_inline)) void mixEight(const float* inL, const float* inR, float* outL,
                                                    float* outR, const float* y, float* written,
                                                    const SteadyGains& gains)
{
    const float wetGain = gains.wet, dryGain = gains.dry, lfb = gains.leftFeedback, rfb = gains.rightFeedback,
                k = gains.widthBlend, crossing = gains.crossing;
    Floats8 xL, xR, yL, yR;
    loadFinite8(inL, xL);
    loadFinite8(inR, xR);
    gatherEight(y, yL, yR);
    const Floats8 e = (yL - yR) * k;
    if constexpr (fullyWet)
    {
        store8(outL, yL - e);
        store8(outR, yR + e);
    }
    else
    {
        store8(outL, (yL - e) * wetGain + dryGain * xL);
        store8(outR, (yR + e) * wetGain + dryGain * xR);
    }
    if constexpr (monoMode)
    {
        const Floats8 tap = tapLeft ? yL : yR;
        const Floats8 v = lfb * tap + (xL + xR) * 0.5f + 1e-8f;
        store8(written, PLUME_SHUFFLE8(v, v, 0, 0, 1, 1, 2, 2, 3, 3));
        store8(written + 8, PLUME_SHUFFLE8(v, v, 4, 4, 5, 5, 6, 6, 7, 7));
    }
    else
    {
        const Floats8 a = lfb * yL + 1e-8f + xL;
        const Floats8 b = rfb * yR + 1e-8f + xR;
        const Floats8 c = (a - b) * crossing;
        const Floats8 left = a - c;
        const Floats8 right = b + c;
        store8(written, PLUME_SHUFFLE8(left, right, 0, 8, 1, 9, 2, 10, 3, 11));
        store8(written + 8, PLUME_SHUFFLE8(left, right, 4, 12, 5, 13, 6, 14, 7, 15));
    }
}

/** mixEight for one frame. */
template <bool monoMode, bool tapLeft, bool fullyWet>
inline __attribute__((always_inline)) void mixOne(const float* inL, const float* inR, float* outL,
                                                  float* outR, const Floats4& y, float* written,
                                                  const SteadyGains& gains)
{
    const float xL = finiteOrZero(*inL);
    const float xR = finiteOrZero(*inR);
    const float yL = y[0];
    const float yR = y[1];
    const float e = (yL - yR) * gains.widthBlend;
    if constexpr (fullyWet)
    {
        *outL = yL - e;
        *outR = yR + e;
    }
    else
    {
        *outL = (yL - e) * gains.wet + gains.dry * xL;
        *outR = (yR + e) * gains.wet + gains.dry * xR;
    }
    if constexpr (monoMode)
    {
        const float tap = tapLeft ? yL : yR;
        const float v = gains.leftFeedback * tap + (xL + xR) * 0.5f + 1e-8f;
        written[0] = v;
        written[1] = v;
    }
    else
    {
        const float a = gains.leftFeedback * yL + 1e-8f + xL;
        const float b = gains.rightFeedback * yR + 1e-8f + xR;
        const float c = (a - b) * gains.crossing;
        written[0] = a - c;
        written[1] = b + c;
    }
}

/** Eight frames from frame j through the filters into y (placed by pairSlot), each frame's read
    two frames ahead. */
template <bool adjacent>
inline __attribute__((always_inline)) void filterEight(SkewedCuts& cuts, const float* readLeft,
                                                       const float* readRight, int64_t j, float* y)
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
    {
        const Floats4 out = cuts.step(readPair<adjacent, true>(readLeft, readRight, j + k + 2));
        std::memcpy(y + pairSlot[k], &out, 2 * sizeof(float));
    }
}

/** One piece of a steady block: the reads through both one-pole filters, then mixed with the input
    into the output and written to the line, eight frames at a time, so that the mixing of one
    group runs beside the filters' chain of the next. Every read within the piece was written
    before it; the reads past it (the line's slack past its end included) only feed the high cut
    beyond the piece's last frame, which is dropped. */
template <bool monoMode, bool tapLeft, bool adjacent, bool fullyWet>
inline __attribute__((always_inline)) void
steadyPieceOf(const float* readLeft, const float* readRight, const float* inL, const float* inR, float* outL,
              float* outR, float* written, int64_t frames, const SteadyGains& steadyGains, Floats4& highCut,
              Floats4& lowCut, float hc, float lc)
{
    // A copy the stores cannot reach, so that the gains stay in registers.
    const SteadyGains gains = steadyGains;
    SkewedCuts cuts;
    cuts.start(highCut, lowCut, hc, lc, readPair<adjacent, false>(readLeft, readRight, 0),
               readPair<adjacent, false>(readLeft, readRight, 1));
    float y[16];
    int64_t j = 0;
    for (; j + 8 <= frames; j += 8)
    {
        filterEight<adjacent>(cuts, readLeft, readRight, j, y);
        mixEight<monoMode, tapLeft, fullyWet>(inL + j, inR + j, outL + j, outR + j, y, written + 2 * j,
                                              gains);
    }
    for (; j < frames; ++j)
    {
        const Floats4 out = cuts.step(readPair<adjacent, true>(readLeft, readRight, j + 2));
        mixOne<monoMode, tapLeft, fullyWet>(inL + j, inR + j, outL + j, outR + j, out, written + 2 * j,
                                            gains);
    }
    cuts.finish(highCut, lowCut);
}

/** Filter states that have decayed below 1e-15 become 0, lane by lane, as flushed() does. */
inline __attribute__((always_inline)) void storeFlushed(float* p, const Floats4& x)
{
    Ints4 bits;
    std::memcpy(&bits, &x, sizeof bits);
    const Ints4 absolute = bits & 0x7fffffff;
    Floats4 magnitude;
    std::memcpy(&magnitude, &absolute, sizeof magnitude);
    const Ints4 kept = bits & ~(magnitude < 1e-15f);
    std::memcpy(p, &kept, sizeof kept);
}

/** A steady block in pieces, none reaching the end of the line or longer than the longest, from
    the block's places and filter states on; leaves them where the block ends. */
template <bool monoMode, bool tapLeft, bool adjacent, bool fullyWet>
inline __attribute__((always_inline)) void steadyBlockOf(SteadyBlock& block, const float* inL,
                                                         const float* inR, float* outL, float* outR,
                                                         int64_t frames)
{
    float* const buffer = block.line;
    const int32_t size = block.size;
    const int64_t longest = block.longest;
    const SteadyGains gains = block.gains;
    const float hc = block.hc, lc = block.lc;
    InterleavedLine::Places places = block.places;
    int64_t beforeWrap = block.beforeWrap;
    Floats4 highCut, lowCut;
    std::memcpy(&highCut, block.highCut, sizeof highCut);
    std::memcpy(&lowCut, block.lowCut, sizeof lowCut);
    while (frames > 0)
    {
        const int64_t stretch = std::min(std::min(frames, beforeWrap), longest);
        steadyPieceOf<monoMode, tapLeft, adjacent, fullyWet>(
            buffer + places.oldLeft, buffer + places.oldRight, inL, inR, outL, outR, buffer + places.write,
            stretch, gains, highCut, lowCut, hc, lc);
        inL += stretch;
        inR += stretch;
        outL += stretch;
        outR += stretch;
        frames -= stretch;
        beforeWrap -= stretch;
        // Until a place reaches the end of the line none wraps; then those at the end do.
        if (beforeWrap != 0)
        {
            places.write += int32_t(2 * stretch);
            places.oldLeft += int32_t(2 * stretch);
            places.oldRight += int32_t(2 * stretch);
        }
        else
        {
            places.steadyAdvance(stretch, size);
            beforeWrap = places.steadyStretch(std::numeric_limits<int64_t>::max(), size);
        }
    }
    // (The new reads of the places stay unused.)
    block.places.write = places.write;
    block.places.oldLeft = places.oldLeft;
    block.places.oldRight = places.oldRight;
    block.beforeWrap = beforeWrap;
    block.writeIndex = places.write;
    storeFlushed(block.highCut, highCut);
    storeFlushed(block.lowCut, lowCut);
}

// One loop for each routing ("Mono" feeding back the left or the right tap, or the others), reads
// of equal or unequal times and the gains fully wet or not. ("Mono" feeds back the right tap only
// when the right time is the longer.)
#define PLUME_STEADY_LOOP(name, monoMode, tapLeft, adjacent, fullyWet)                                       \
    PLUME_AVX2_CLONES void name(SteadyBlock& block, const float* inL, const float* inR, float* outL,         \
                                float* outR, int64_t frames)                                                 \
    {                                                                                                        \
        steadyBlockOf<monoMode, tapLeft, adjacent, fullyWet>(block, inL, inR, outL, outR, frames);           \
    }
PLUME_STEADY_LOOP(steadyBlock, false, false, false, false)
PLUME_STEADY_LOOP(steadyAdjacentBlock, false, false, true, false)
PLUME_STEADY_LOOP(steadyWetBlock, false, false, false, true)
PLUME_STEADY_LOOP(steadyAdjacentWetBlock, false, false, true, true)
PLUME_STEADY_LOOP(steadyMonoLeftBlock, true, true, false, false)
PLUME_STEADY_LOOP(steadyMonoLeftAdjacentBlock, true, true, true, false)
PLUME_STEADY_LOOP(steadyMonoLeftWetBlock, true, true, false, true)
PLUME_STEADY_LOOP(steadyMonoLeftAdjacentWetBlock, true, true, true, true)
PLUME_STEADY_LOOP(steadyMonoRightBlock, true, false, false, false)
PLUME_STEADY_LOOP(steadyMonoRightWetBlock, true, false, false, true)
#undef PLUME_STEADY_LOOP

/** The loop for a routing, reads at equal times (adjacent in the line) or not, and gains fully
    wet or not. */
SteadyBlock::Loop steadyLoop(bool monoMode, bool tapLeft, bool adjacent, bool fullyWet)
{
    if (!monoMode)
    {
        if (adjacent) return fullyWet ? steadyAdjacentWetBlock : steadyAdjacentBlock;
        return fullyWet ? steadyWetBlock : steadyBlock;
    }
    if (tapLeft)
    {
        if (adjacent) return fullyWet ? steadyMonoLeftAdjacentWetBlock : steadyMonoLeftAdjacentBlock;
        return fullyWet ? steadyMonoLeftWetBlock : steadyMonoLeftBlock;
    }
    return fullyWet ? steadyMonoRightWetBlock : steadyMonoRightBlock;
}
} // namespace

void StereoDelayCore::allocate(float sampleRate)
{
    const double frames = sampleRate > 0.0f ? std::trunc(double(maximumSeconds) * double(sampleRate)) : 0.0;
    InterleavedLine::resize(line, length, int32_t(2.0 * std::min(frames, double(framesWithoutLine))),
                            readSlack);
    steady.writeIndex = 0;
    forgetSteadyLoop();
}

float StereoDelayCore::fitToLine(float frames) const
{
    return InterleavedLine::fitToLine(frames, length);
}

int32_t StereoDelayCore::framesFor(float frames) const
{
    // At least one frame, so a time never reads the slot about to be written as its newest;
    // at most the line, so every read stays inside it.
    return InterleavedLine::clampFrames(frames, length, 1);
}

bool StereoDelayCore::setTimes(float baseFrames, float ratio)
{
    const Offsets before = target;
    float r = 0.5f;
    if (ratio < 0.495f)
        r = ratio * 1.010101f;
    else if (ratio >= 0.505f)
        r = 1.0f - (1.0f - ratio) * 1.010101f;
    target.left = 2 * framesFor(r > 0.5f ? baseFrames : (r + 0.5f) * baseFrames);
    target.right = 2 * framesFor(r < 0.5f ? baseFrames : (1.5f - r) * baseFrames) - 1;
    return target.left != before.left || target.right != before.right;
}

void StereoDelayCore::setMode(int32_t newMode)
{
    mode = std::clamp(newMode, int32_t(mono), int32_t(cross));
    forgetSteadyLoop();
}

void StereoDelayCore::setFeedback(float x, float ratio)
{
    const float fb = 0.95f * x;
    if (x > 0.05f && mode == stereo)
    {
        // The shorter side repeats more often; a larger gain per repeat evens out the decay.
        const float shorter = std::exp(std::log(fb) * (1.0f - std::fabs(ratio - 0.5f)));
        leftFeedback.target = ratio < 0.5f ? shorter : fb;
        rightFeedback.target = ratio < 0.5f ? fb : shorter;
        crossAmount = 0.0f;
    }
    else
    {
        leftFeedback.target = fb;
        rightFeedback.target = fb;
        crossAmount = mode == cross ? 1.0f : 0.0f;
    }
    forgetSteadyLoop();
}

void StereoDelayCore::setWidth(float x)
{
    widthBlend.target = 0.5f - 0.5f * x * x;
}

void StereoDelayCore::setMix(float x)
{
    wet.target = 2.0f * x - x * x;
    dry.target = 1.0f - x * x;
}

void StereoDelayCore::settle()
{
    latched = target;
    current = target;
    for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
    {
        g->current = g->target;
        g->increment = 0.0f;
    }
    position = 0.0f;
    inputFade = 0.0f;
    inputFadeIncrement = 0.0f;
    changeCount = 0;
    takenCount = 0;
    steady.highCut[0] = steady.highCut[1] = steady.lowCut[0] = steady.lowCut[1] = 0.0f;
    forgetSteadyLoop();
}

template <bool withEnvelope>
void StereoDelayCore::processGeneral(const float* const* inputs, float* const* outputs, int64_t frames,
                                     int64_t& flags, int64_t offset, float rampStep, int64_t& tailCountdown,
                                     int64_t tailLength, DelayEnvelope& envelope)
{
    // The fade-in may not overshoot 1, even for a block longer than the stream's block size.
    inputFadeIncrement = DelayBlocks::glideStep(inputFade, 1.0f, std::min(rampStep, 1.0f / float(frames)));

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    if (crossfadePending())
    {
        float step = rampStep;
        if (rampStep * float(frames) + position > 1.0f) step = (1.0f - position) / float(frames);
        if (position == 0.0f)
        {
            takenCount = changeCount;
            latched = target;
        }
        const float share = step / (1.0f - position);
        for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
            g->increment = (g->target - g->current) * share;
        if (mode == mono)
        {
            run<true, true, withEnvelope>(inL, inR, outL, outR, frames, step, envelope);
            rightFeedback.current = rightFeedback.target;
        }
        else
        {
            run<true, false, withEnvelope>(inL, inR, outL, outR, frames, step, envelope);
        }
        if (position > 0.99f)
        {
            for (Glide* g : {&wet, &dry, &leftFeedback, &rightFeedback, &widthBlend})
                g->current = g->target;
            current = latched;
            position = 0.0f;
        }
    }
    else
    {
        if (TarnEffect::tailRunOut(flags, frames, tailCountdown, tailLength))
        {
            inputFade = 1.0f;
            if constexpr (withEnvelope) envelope.clear();
            return;
        }
        // Without the envelope and with the input fully faded in nothing within a steady block
        // moves but the filters, whose reads are all known before the block: those run ahead,
        // and the rest follows eight frames at a time, without the fade's products with 1.
        const bool split = !withEnvelope && inputFade == 1.0f &&
                           std::min(current.left >> 1, (current.right + 1) >> 1) >= shortestPiece;
        if (split)
        {
            runSteady(inL, inR, outL, outR, frames);
        }
        else if (mode == mono)
        {
            run<false, true, withEnvelope>(inL, inR, outL, outR, frames, 0.0f, envelope);
        }
        else
        {
            run<false, false, withEnvelope>(inL, inR, outL, outR, frames, 0.0f, envelope);
        }
    }

    flags &= ~int64_t(2);
    if ((flags & 1) != 0 && !TarnEffect::isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
}

template <bool crossfade, bool monoMode, bool withEnvelope>
void StereoDelayCore::run(const float* inL, const float* inR, float* outL, float* outR, int64_t frames,
                          float step, DelayEnvelope& envelope)
{
    float* const buffer = line.data();
    const int32_t size = length;
    InterleavedLine::Places places = InterleavedLine::Places::at(
        steady.writeIndex, size, current.left, current.right, crossfade, latched.left, latched.right);
    // "Mono" feeds back the longer side.
    const bool oldLeftLonger = current.left > current.right;
    const bool newLeftLonger = latched.left > latched.right;

    float hL = steady.highCut[0], hR = steady.highCut[1], lL = steady.lowCut[0], lR = steady.lowCut[1];
    const float hc = highCutCoefficient, lc = lowCutCoefficient;
    float wetGain = wet.current, dryGain = dry.current, lfb = leftFeedback.current,
          rfb = rightFeedback.current;
    float k = widthBlend.current;
    const float wetStep = wet.increment, dryStep = dry.increment, lfbStep = leftFeedback.increment,
                rfbStep = rightFeedback.increment, kStep = widthBlend.increment;
    const float crossing = crossAmount;
    float g = inputFade;
    const float gStep = inputFadeIncrement;
    float pos = position;

    float peak = envelope.peak, level = envelope.level;
    const float ec = envelope.coefficient;
    const float mixSlope = envelope.mixSlope, mixOffset = envelope.mixOffset;
    const float feedbackSlope = envelope.feedbackSlope, feedbackOffset = envelope.feedbackOffset;

    InterleavedLine::walk<crossfade>(
        places, buffer, size, inL, inR, frames, pos, step,
        [&](int64_t i, float* written, float xL, float xR, float dL, float dR, float p)
        {
            if constexpr (crossfade)
            {
                wetGain += wetStep;
                dryGain += dryStep;
                lfb += lfbStep;
                if constexpr (!monoMode) rfb += rfbStep;
                k += kStep;
            }
            hL += (dL - hL) * hc;
            lL += (hL - lL) * lc;
            hR += (dR - hR) * hc;
            lR += (hR - lR) * lc;
            const float yL = hL - lL;
            const float yR = hR - lR;

            float mixGain = 1.0f, feedbackGain = 1.0f;
            if constexpr (withEnvelope)
            {
                const float in = std::max(std::fabs(xR), std::fabs(xL) + 1e-8f);
                if (peak < in)
                    peak = in;
                else
                    peak += (in - peak) * ec;
                level += (peak - level) * ec;
                mixGain = unitRange(mixOffset + mixSlope * level);
                feedbackGain = unitRange(feedbackOffset + feedbackSlope * level);
            }

            const float e = (yL - yR) * k;
            if constexpr (withEnvelope)
            {
                outL[i] = (yL - e) * wetGain * mixGain + dryGain * xL;
                outR[i] = (yR + e) * wetGain * mixGain + dryGain * xR;
            }
            else
            {
                outL[i] = (yL - e) * wetGain + dryGain * xL;
                outR[i] = (yR + e) * wetGain + dryGain * xR;
            }

            g += gStep;
            if constexpr (monoMode)
            {
                float tap = oldLeftLonger ? yL : yR;
                if constexpr (crossfade)
                {
                    const float newTap = newLeftLonger ? yL : yR;
                    tap += (newTap - tap) * p;
                }
                float fb = lfb;
                if constexpr (withEnvelope) fb = lfb * feedbackGain;
                const float v = (fb * tap + (xL + xR) * 0.5f) * g + 1e-8f;
                written[0] = v;
                written[1] = v;
            }
            else
            {
                float a = lfb * yL;
                float b = rfb * yR;
                if constexpr (withEnvelope)
                {
                    a *= feedbackGain;
                    b *= feedbackGain;
                }
                a = a + 1e-8f + xL;
                b = b + 1e-8f + xR;
                const float c = (a - b) * crossing;
                written[0] = (a - c) * g;
                written[1] = (b + c) * g;
            }
        });

    InterleavedLine::noteWrites(line, steady.writeIndex, frames, length);
    steady.writeIndex = places.write;
    steady.highCut[0] = flushed(hL);
    steady.highCut[1] = flushed(hR);
    steady.lowCut[0] = flushed(lL);
    steady.lowCut[1] = flushed(lR);
    wet.current = wetGain;
    dry.current = dryGain;
    leftFeedback.current = lfb;
    rightFeedback.current = rfb;
    widthBlend.current = k;
    inputFade = g;
    position = pos;
    envelope.peak = peak;
    envelope.level = level;
}

void StereoDelayCore::runSteady(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    steady.line = line.data();
    steady.size = length;
    steady.places =
        InterleavedLine::Places::at(steady.writeIndex, length, current.left, current.right, false, 0, 0);
    steady.beforeWrap = steady.places.steadyStretch(std::numeric_limits<int64_t>::max(), length);
    // A piece no longer than the shorter time reads only frames written before it began. (The
    // offsets are never negative: halving them is a shift.)
    steady.longest = std::min(current.left >> 1, (current.right + 1) >> 1);
    steady.gains = {wet.current,           dry.current,        leftFeedback.current,
                    rightFeedback.current, widthBlend.current, crossAmount};
    steady.hc = highCutCoefficient;
    steady.lc = lowCutCoefficient;
    steady.lineNoted = false;
    // "Mono" feeds back the longer side. Equal times read the two samples of one frame, side by
    // side, wherever the places are (both reach the end of the line together). Fully wet is told
    // apart by the bits (a dry gain of −0 takes the general loop, which is as exact).
    const bool fullyWet = std::bit_cast<uint32_t>(steady.gains.wet) == std::bit_cast<uint32_t>(1.0f) &&
                          std::bit_cast<uint32_t>(steady.gains.dry) == 0u;
    steady.loop = steadyLoop(mode == mono, current.left > current.right,
                             steady.places.oldRight == steady.places.oldLeft + 1, fullyWet);
    runChosenLoop(inL, inR, outL, outR, frames);
}

void StereoDelayCore::noteSteadyWrites(int32_t start, int64_t frames)
{
    InterleavedLine::noteWrites(line, start, frames, length);
    steady.lineNoted = line.getWrittenBegin() == 0 && line.getWrittenEnd() == size_t(length);
}

template void StereoDelayCore::processGeneral<false>(const float* const*, float* const*, int64_t, int64_t&,
                                                     int64_t, float, int64_t&, int64_t, DelayEnvelope&);
template void StereoDelayCore::processGeneral<true>(const float* const*, float* const*, int64_t, int64_t&,
                                                    int64_t, float, int64_t&, int64_t, DelayEnvelope&);
} // namespace Duzar::Ruzave

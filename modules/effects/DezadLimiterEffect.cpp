#include "modules/effects/DezadLimiterEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/Avx2Clones.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"
#include "modules/effects/ZeroInput.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <xmmintrin.h>

namespace Reru
{
namespace
{

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));
typedef std::int32_t Ints4 __attribute__((vector_size(16)));

// Vectors are passed by reference: the default clone has no AVX registers to pass them in.
inline __attribute__((always_inline)) void load8(const float* p, Floats8& v)
{
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store8(float* p, const Floats8& v)
{
    std::memcpy(p, &v, sizeof v);
}

/** Eight frames' mid magnitudes, |(left + right) · 0.5|, their sign bits cleared. */
inline __attribute__((always_inline)) void midsEight(const Floats8& l, const Floats8& r, Floats8& out)
{
    const Floats8 mid = (l + r) * 0.5f;
    Ints8 bits;
    std::memcpy(&bits, &mid, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&out, &bits, sizeof bits);
}

/** An envelope at or above this stays at or above 2^-103 through eight steps of a fall of at most
    one half (each step keeps at least half of it): there the envelope counts whatever the limit
    (up to 2^-103), and a magnitude exceeds it exactly when their difference is above 0, with
    denormals flushed or not, since the difference is then either 0 or a normal number. */
constexpr float steadyEnvelope = 0x1p-96f;

/** The detector's coefficients through a block, and the envelope from which its steps are steady. */
struct Follower
{
    explicit Follower(const Dezad::LinPeakDetector<float>& d)
        : rise(d.attack), fall(d.release), k(d.smoother.k), kc(1.0f - d.smoother.k),
          floor(steadyTerms(d) ? steadyEnvelope : std::numeric_limits<float>::quiet_NaN())
    {
    }
    /** Whether the limit is at most 2^-103, the rise within 0 .. 1e30, the fall within 0 .. 0.5 and
        the envelope at most the largest float, a NaN within none of them: the four compared at
        once. */
    static bool steadyTerms(const Dezad::LinPeakDetector<float>& d)
    {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        const __m128 terms = _mm_setr_ps(d.positiveLimit, d.attack, d.release, d.envelope);
        const __m128 within = _mm_and_ps(
            _mm_cmpge_ps(terms, _mm_setr_ps(-infinity, 0.0f, 0.0f, -infinity)),
            _mm_cmple_ps(terms, _mm_setr_ps(0x1p-103f, 1e30f, 0.5f, std::numeric_limits<float>::max())));
        return _mm_movemask_ps(within) == 15;
    }
    float rise, fall, k, kc;
    /** The envelope at or above which the steps are steady: NaN, which nothing reaches, where the
        coefficients allow no steady steps or the envelope is not finite. A finite envelope stays
        finite: a rise of at most 1e30 is below half a step of the largest float. */
    float floor;
};

/** Whether any of eight magnitudes exceeds the level e; a NaN exceeds nothing, as in the steps. */
inline __attribute__((always_inline)) bool anyAbove(const Floats8& x, float e)
{
    const Ints8 above = x > e;
    const Ints4 either =
        __builtin_shufflevector(above, above, 0, 1, 2, 3) | __builtin_shufflevector(above, above, 4, 5, 6, 7);
    return _mm_movemask_ps(reinterpret_cast<const __m128&>(either)) != 0;
}

/** Whether each of eight magnitudes is at or under its bound in e (a NaN is under nothing). */
inline __attribute__((always_inline)) bool allUnder(const Floats8& x, const Floats8& e)
{
    const Ints8 under = x <= e;
    const Ints4 both =
        __builtin_shufflevector(under, under, 0, 1, 2, 3) & __builtin_shufflevector(under, under, 4, 5, 6, 7);
    return _mm_movemask_ps(reinterpret_cast<const __m128&>(both)) == 15;
}

/** Whether any of eight magnitudes is not at or under the level e: above it, or a NaN. */
inline __attribute__((always_inline)) bool anyNotUnder(const Floats8& x, float e)
{
    const Ints8 notUnder = ~(x <= e);
    const Ints4 either = __builtin_shufflevector(notUnder, notUnder, 0, 1, 2, 3) |
                         __builtin_shufflevector(notUnder, notUnder, 4, 5, 6, 7);
    return _mm_movemask_ps(reinterpret_cast<const __m128&>(either)) != 0;
}

/** Eight steady steps as falls alone, from the envelope e and the smoother's state s; last is the
    envelope the last step met, the least of the eight. Each smoothed level goes to levels when
    Store. */
template <bool Store>
inline __attribute__((always_inline)) void fallEight(const Follower& f, float& e, float& s, float& last,
                                                     float* levels)
{
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < 8; ++j)
    {
        const float fallen = f.fall * e;
        const float smoothed = f.kc * e;
        last = e;
        e = e - fallen;
        s = f.k * s + smoothed;
        if constexpr (Store) levels[j] = s;
    }
}

/** Eight steady steps, each with its own test of the magnitude against the envelope, answered by a
    branch that keeps the choice off the envelope's chain; each smoothed level goes to levels. */
inline __attribute__((always_inline)) void stepEight(const Follower& f, float& e, float& s,
                                                     const float* magnitudes, float* levels)
{
#pragma GCC unroll 8
    for (std::int32_t j = 0; j < 8; ++j)
    {
        const float x = magnitudes[j];
        const float fallen = f.fall * e;
        const float smoothed = f.kc * e;
        if (x > e)
            e = (e + f.rise) - fallen;
        else
            e = e - fallen;
        s = f.k * s + smoothed;
        levels[j] = s;
    }
}

/** stepEight() giving its levels in a vector built in registers, which the gains can read at once:
    eight stores read back as one vector would wait for all of them to reach the cache. */
inline __attribute__((always_inline)) void stepEight(const Follower& f, float& e, float& s,
                                                     const float* magnitudes, Floats8& levels)
{
    float level[8];
    stepEight(f, e, s, magnitudes, level);
    levels = Floats8{level[0], level[1], level[2], level[3], level[4], level[5], level[6], level[7]};
}

/** Eight steps of the detector over the mid magnitudes, each giving its smoothed level in levels:
    exactly Dezad::LinPeakDetector::stepAll's, with the envelope e and the smoother's state s held
    by the caller. Where the envelope is steady it only falls unless a magnitude exceeds it, and
    while falling it only shrinks: so the eight steps first run as falls alone, and where no
    magnitude exceeds the envelope before the last step (the least of the eight it met), that was
    each step's choice. Otherwise (a rise, rare and mostly foretold) they run again with each
    step's own test, as they do at once where a magnitude exceeds the envelope the group starts
    from. Where the envelope is not steady the detector's own steps run. */
inline __attribute__((always_inline)) void followEight(Dezad::LinPeakDetector<float>& detector,
                                                       const Follower& f, float& e, float& s,
                                                       const float* magnitudes, float* levels)
{
    if (e >= f.floor)
    {
        Floats8 x;
        load8(magnitudes, x);
        // A magnitude above the envelope the group starts from is above every envelope the falls
        // would meet: the group rises (the most of an attack), and its own tests run at once.
        if (anyAbove(x, e))
        {
            stepEight(f, e, s, magnitudes, levels);
            return;
        }
        const float e0 = e, s0 = s;
        float last;
        fallEight<true>(f, e, s, last, levels);
        if (!anyAbove(x, last)) return;
        e = e0;
        s = s0;
        stepEight(f, e, s, magnitudes, levels);
        return;
    }
    for (std::int32_t j = 0; j < 8; ++j)
        levels[j] = magnitudes[j];
    detector.envelope = e;
    detector.smoother.state = s;
    detector.stepAll(levels, 8);
    e = detector.envelope;
    s = detector.smoother.state;
}

constexpr Floats8 ones8 = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
constexpr float largest = std::numeric_limits<float>::max();
constexpr Floats8 largest8 = {largest, largest, largest, largest, largest, largest, largest, largest};
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr Floats8 nan8 = {nan, nan, nan, nan, nan, nan, nan, nan};

/** Eight frames scaled by threshold / level where the level exceeds the threshold, mixed by w;
    Whole when w is 1, whose product changes nothing; Unsigned where every level is +0 or above
    (see unsignedLevels). */
template <bool Whole, bool Unsigned>
inline __attribute__((always_inline)) void gainsEight(const float* inL, const float* inR, float* outL,
                                                      float* outR, const Floats8& level, float t, float w,
                                                      const Floats8& ones)
{
    Floats8 l, r;
    load8(inL, l);
    load8(inR, r);
    // Every lane divides; the quotients of levels not above the threshold (a 0 / 0 among them)
    // are dropped.
    const Floats8 limited = t / level;
    Floats8 gain;
    if constexpr (Unsigned)
        // Over a level at +0 or above, a threshold (never below +0) gives a quotient under 1
        // exactly where the level exceeds it, or 1 itself where that quotient rounds to 1: the
        // processor's min with 1, which answers a NaN (0 / 0, or a NaN level or threshold) with
        // the 1, is the choice.
        gain = limited < ones ? limited : ones;
    else
        gain = level > t ? limited : (Floats8{} + 1.0f);
    if constexpr (Whole)
    {
        store8(outL, l + (l * gain - l));
        store8(outR, r + (r * gain - r));
    }
    else
    {
        store8(outL, l + (l * gain - l) * w);
        store8(outR, r + (r * gain - r) * w);
    }
}

/** gainsEight() over levels in memory. */
template <bool Whole, bool Unsigned>
inline __attribute__((always_inline)) void gainsEight(const float* inL, const float* inR, float* outL,
                                                      float* outR, const float* levels, float t, float w,
                                                      const Floats8& ones)
{
    Floats8 level;
    load8(levels, level);
    gainsEight<Whole, Unsigned>(inL, inR, outL, outR, level, t, w, ones);
}

/** Eight frames of finite samples at a gain of exactly 1, mixed by w: for a finite l, l · 1 - l is
    +0 (with denormals flushed or not), so the frame is l + zero, where zero is +0 · w. */
inline __attribute__((always_inline)) void passEight(const Floats8& l, const Floats8& r, float* outL,
                                                     float* outR, float zero)
{
    store8(outL, l + zero);
    store8(outR, r + zero);
}

/** The frames of falling steps that quietLevel answers for. */
constexpr std::int32_t quietRun = 4096 * 8;

/** The level at or under which an envelope and a smoothed level keep every level of the next
    quietRun falling steps at or under the threshold t, so that every gain is 1; NaN, which nothing
    is at or under, for a threshold that is not a normal number well inside the floats. Over levels
    at +0 or above, with k at most 1 and the falls shrinking the envelope, a step's envelope and
    level are at most the larger of the two before it times (1 + 2^-24)^3: 4096 groups of eight
    steps grow that by less than 0.6 %, and the level starts 1 % under. */
inline float quietLevel(float t)
{
    return t >= 0x1p-60f && t <= 0x1p60f ? t * 0.99f : std::numeric_limits<float>::quiet_NaN();
}

/** The block, eight frames at a time and then one at a time: the mid magnitudes, the detector's
    steps and the gains. Where every level is +0 or above, a group that starts quiet (see
    quietLevel) runs as falls and passes its frames at a gain of 1 without a level stored, unless
    a magnitude rose (or is a NaN): then its steps run again one by one and its gains follow at
    once. Any other group stores its levels; their gains run beside the detector's steps over the
    next such group, and read the levels the steps wrote a group before, so that the detector's
    chain runs on while they wait for those stores. Answers true where every group passed at a
    gain of 1 or started quiet with finite samples, which proves every output sample finite, and
    false otherwise. */
template <bool Whole, bool Unsigned>
inline __attribute__((always_inline)) bool limit(Dezad::LinPeakDetector<float>& detector, const float* inL,
                                                 const float* inR, float* outL, float* outR, std::int32_t n,
                                                 float t, float w)
{
    const Follower f(detector);
    const float quiet = Unsigned ? quietLevel(t) : std::numeric_limits<float>::quiet_NaN();
    // 1s the compiler cannot see, so that their min is the processor's, with the 1s in memory.
    const Floats8* unitGains = &ones8;
    asm("" : "+r"(unitGains));
    const Floats8& ones = *unitGains;
    const float zero = 0.0f * w;
    float e = detector.envelope, s = detector.smoother.state;
    // Each passed group's samples are finite, and so is l + zero for a finite l where the mix is.
    bool onlyPassed = zero == 0.0f;
    // A quiet group's gains lie within [0, 1] (a threshold above 0 over levels at +0 or above), so
    // that l · g - l is at most l's magnitude and of the other sign; scaled by a mix within [0, 1]
    // and added to l it stays within l's magnitude. Its outputs are finite where its samples are,
    // which its mid magnitudes at or under the largest float say: an infinity or a NaN in either
    // channel makes the mid one. For a mix out of that range the bounds are NaNs, which nothing is
    // at or under. They are in memory, as the 1s are: the quiet groups' registers are all taken.
    const Floats8* finiteMagnitudes = w >= 0.0f && w <= 1.0f ? &largest8 : &nan8;
    asm("" : "+r"(finiteMagnitudes));
    float magnitudes[8];
    float rows[2][8];
    // No frames or fewer leave everything as it is.
    const std::int32_t groups = (n > 0 ? n : 0) / 8;
    const std::int32_t end = 8 * groups;
    std::int32_t at = 0;
    while (at < end)
    {
        if constexpr (Unsigned)
        {
            // A pure fall keeps the envelope at or under where it was, and the smoothed level
            // within quietLevel's bound for a run: only a rise needs a look.
            const std::int32_t quietEnd = end - at > quietRun ? at + quietRun : end;
            if (e <= quiet && s <= quiet)
                for (; at < quietEnd && e >= f.floor; at += 8)
                {
                    Floats8 l, r, x;
                    load8(inL + at, l);
                    load8(inR + at, r);
                    midsEight(l, r, x);
                    float eq = e, sq = s, last;
                    fallEight<false>(f, eq, sq, last, nullptr);
                    // The smoother's steps before the test, each as its envelope comes: sunk past
                    // it, they would hold all eight envelopes in registers, and the smoother's
                    // state would leave them.
                    asm("" : "+x"(sq));
                    // Magnitudes at or under the falls' least envelope are finite, and so is every
                    // sample of the group.
                    if (!anyNotUnder(x, last))
                    {
                        e = eq;
                        s = sq;
                        passEight(l, r, outL + at, outR + at, zero);
                        continue;
                    }
                    onlyPassed = onlyPassed && allUnder(x, *finiteMagnitudes);
                    store8(magnitudes, x);
                    // The falls' products are not the steps': none is kept for them.
                    asm("" : "+x"(e), "+x"(s));
                    Floats8 levels;
                    stepEight(f, e, s, magnitudes, levels);
                    gainsEight<Whole, Unsigned>(inL + at, inR + at, outL + at, outR + at, levels, t, w, ones);
                    if (!(e <= quiet && s <= quiet))
                    {
                        at += 8;
                        break;
                    }
                }
            if (at >= end) break;
        }
        // Two groups a turn, so that each row keeps its place: the levels of the group at at go
        // to rows[1], those of the next to rows[0].
        onlyPassed = false;
        {
            Floats8 l, r, x;
            load8(inL + at, l);
            load8(inR + at, r);
            midsEight(l, r, x);
            store8(magnitudes, x);
            followEight(detector, f, e, s, magnitudes, rows[1]);
        }
        for (;;)
        {
            at += 8;
            if (at >= end || (Unsigned && e >= f.floor && e <= quiet && s <= quiet))
            {
                gainsEight<Whole, Unsigned>(inL + at - 8, inR + at - 8, outL + at - 8, outR + at - 8, rows[1],
                                            t, w, ones);
                break;
            }
            {
                Floats8 l, r, x;
                load8(inL + at, l);
                load8(inR + at, r);
                midsEight(l, r, x);
                store8(magnitudes, x);
                followEight(detector, f, e, s, magnitudes, rows[0]);
            }
            gainsEight<Whole, Unsigned>(inL + at - 8, inR + at - 8, outL + at - 8, outR + at - 8, rows[1], t,
                                        w, ones);
            at += 8;
            if (at >= end || (Unsigned && e >= f.floor && e <= quiet && s <= quiet))
            {
                gainsEight<Whole, Unsigned>(inL + at - 8, inR + at - 8, outL + at - 8, outR + at - 8, rows[0],
                                            t, w, ones);
                break;
            }
            {
                Floats8 l, r, x;
                load8(inL + at, l);
                load8(inR + at, r);
                midsEight(l, r, x);
                store8(magnitudes, x);
                followEight(detector, f, e, s, magnitudes, rows[1]);
            }
            gainsEight<Whole, Unsigned>(inL + at - 8, inR + at - 8, outL + at - 8, outR + at - 8, rows[0], t,
                                        w, ones);
        }
    }
    detector.envelope = e;
    detector.smoother.state = s;
    const std::int32_t rest = n > 0 ? n & 7 : 0;
    if (rest > 0)
    {
        onlyPassed = false;
        float levels[8];
        for (std::int32_t i = 0; i < rest; ++i)
            levels[i] = std::fabs((inL[8 * groups + i] + inR[8 * groups + i]) * 0.5f);
        detector.stepAll(levels, rest);
        for (std::int32_t i = 0; i < rest; ++i)
        {
            const std::int32_t at = 8 * groups + i;
            const float l = inL[at];
            const float r = inR[at];
            // Only a level above the threshold divides, so a threshold that sank to 0 never gives
            // 0 / 0.
            const float gain = levels[i] > t ? t / levels[i] : 1.0f;
            outL[at] = l + (l * gain - l) * w;
            outR[at] = r + (r * gain - r) * w;
        }
    }
    return onlyPassed;
}

// GCC would pack the smoother's scalar stores into vectors gathered lane by lane from the chain:
// that is off here, where every vector is written out. Its scheduling before register allocation,
// with an eye on their pressure, keeps the envelope and the smoother's state in registers through
// the quiet groups, where a spill would put a store and a load on the smoother's chain.
#if defined(__GNUC__) && !defined(__clang__)
#define PLUME_NO_SLP [[gnu::optimize("no-tree-slp-vectorize", "schedule-insns", "sched-pressure")]]
#else
#define PLUME_NO_SLP
#endif

/** Whether every level of the block is +0 or above: the smoother starts there (its sign bit
    clear) and keeps k of itself and 1 - k of an envelope the steps hold at +0 or above, both
    shares at +0 or above; a -0 among them (k at -0) only ever meets a +0 or more in a sum. */
inline bool unsignedLevels(const Dezad::LinPeakDetector<float>& detector)
{
    const float k = detector.smoother.k;
    return !std::signbit(detector.smoother.state) && k >= 0.0f && k <= 1.0f;
}

/** limit() for the mix and the levels' signs: true where it proved every output sample finite. */
PLUME_NO_SLP PLUME_AVX2_CLONES bool limitFrames(Dezad::LinPeakDetector<float>& detector, const float* inL,
                                                const float* inR, float* outL, float* outR, std::int32_t n,
                                                float t, float w)
{
    const bool whole = w == 1.0f;
    if (unsignedLevels(detector))
    {
        if (whole)
            return limit<true, true>(detector, inL, inR, outL, outR, n, t, w);
        else
            return limit<false, true>(detector, inL, inR, outL, outR, n, t, w);
    }
    else if (whole)
        return limit<true, false>(detector, inL, inR, outL, outR, n, t, w);
    else
        return limit<false, false>(detector, inL, inR, outL, outR, n, t, w);
}
} // namespace

DezadLimiterEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    detector.init(module->getSampleRate());
}

void DezadLimiterEffect::Voice::reloadParameters()
{
    const float rate = module->getSampleRate();
    if (rate > 0.0f && rate != detector.sampleRate) detector.init(rate);
    ReruVoice::reloadParameters();
}

void DezadLimiterEffect::Voice::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        detector.attack = detector.coefficientOf(attackSeconds(value));
        break;
    case releaseParameter:
        detector.release = detector.coefficientOf(releaseSeconds(value));
        break;
    case thresholdParameter:
        threshold = std::exp((value - 1.0f) * 24.0f * 0.115129255f);
        break;
    default:
        break;
    }
}

inline __attribute__((always_inline)) void DezadLimiterEffect::Voice::limitBlock(float** inputs,
                                                                                 float** outputs,
                                                                                 std::int32_t offset,
                                                                                 std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const bool inPlace = inputs[0] == outputs[0] && inputs[1] == outputs[1];
    // The detector's steps depend on each other; the mid signal before them and the gains after
    // them do not, and run eight frames at a time.
    const bool finite = limitFrames(detector, inputs[0] + offset, inputs[1] + offset, outputs[0] + offset,
                                    outputs[1] + offset, frames, threshold, w);
    // In place the outputs the kernel proved finite are the rack's piece, which it then need not
    // look at again.
    if (finite && inPlace) static_cast<DezadLimiterEffect*>(module)->finiteOutputSeen = true;
}

bool DezadLimiterEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames)
{
    if (!firstFrameSounds(inputs[0] + offset, inputs[1] + offset, frames))
        return renderFromSilence(inputs, outputs, offset, frames);
    limitBlock(inputs, outputs, offset, frames);
    resting = false;
    return true;
}

__attribute__((noinline)) bool DezadLimiterEffect::Voice::renderFromSilence(float** inputs, float** outputs,
                                                                            std::int32_t offset,
                                                                            std::int32_t frames)
{
    if (!isZeroInput(inputs[0] + offset, inputs[1] + offset, frames))
    {
        limitBlock(inputs, outputs, offset, frames);
        resting = false;
        return true;
    }
    // Zeros give zeros whatever the gain: at rest only the detector could move, and it does not.
    if (resting && held() == restingState)
    {
        writeZeroOutput(inputs, outputs, offset, frames);
        // In place the zeros it read are the rack's piece: its check would find nothing.
        if (inputs[0] == outputs[0] && inputs[1] == outputs[1])
            static_cast<DezadLimiterEffect*>(module)->finiteOutputSeen = true;
        return true;
    }
    const Held before = held();
    limitBlock(inputs, outputs, offset, frames);
    resting = held() == before;
    if (resting) restingState = before;
    return true;
}

std::string DezadLimiterEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Attack", "Release", "Threshold"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DezadLimiterEffect::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {1.0f, 1.0f, 0.9375f};
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return index < getNumParameters() ? defaults[index - numEffectParameters] : 0.0f;
}

std::string DezadLimiterEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return Vuvazi::formatTime(attackSeconds(value));
    case releaseParameter:
        return Vuvazi::formatTime(releaseSeconds(value));
    case thresholdParameter:
        return fmt::format("{:.1f} dB", (value - 1.0f) * 24.0f);
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* DezadLimiterEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& DezadLimiterEffect::getPluginInfo()
{
    // The registry lists the limiter under "@AMBLMT" (and makes it under "@AMBMT" too), but the
    // module's own key, which stored instruments and panel presets carry, is "@AMBMT": files
    // written by either name load, and what is written is the module's key.
    static const ReruPluginInfo info = []
    {
        ReruPluginInfo copy = nativeEffectTypeInfo("@AMBLMT");
        copy.key = "@AMBMT";
        return copy;
    }();
    return info;
}
} // namespace Reru

/*
 * Builds band-limited waves by dropping a weighted impulse into a 16-slot ring at each jump of a
 * saw, pulse or triangle and letting leaky integrators sum what the ring gives back. A sample has
 * a fixed order: advance the phase, enter the edges that fell in it, read and clear the ring's
 * current slot, integrate. The scalar oscillators spell these steps out, and the lane versions
 * repeat them with SSE arithmetic, handling edges lane by lane. Their formulas are written out
 * separately, so a change to one form has to be made in the other too. The resets leave the saw
 * amount and pulse width alone, so a shape must be set before the first sample.
 */
#pragma once

// The oscillator blocks and the clipper run per sample inside the voice's loop: defined here,
// inline, so that the loop keeps its state in registers across them.
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace AnaloguePolyDetail
{
// Start values that put the integrators near their running level, so a note starts without a
// slow settle of its DC.
constexpr float outputStart = 0.681337f;
// Close to where the square sits just before a wrap. With impulses that sum to one it decays by
// e^-0.5 in each half cycle, so its peak h obeys 0.607 h - 6 = -h: about 3.73, decayed to about
// -2.27 at the end of the low half.
constexpr float squareStart = -2.2457f;

/** Where a jump at position (0..1 of a sample) reads the impulse table: phase and fraction. */
struct ImpulseReadPoint
{
    // At most bandLimitedImpulsePhases - 1, so that the entry at phase + 1 can be read as the
    // right neighbour.
    int32_t phase;
    float fraction;
};

inline ImpulseReadPoint impulseReadPoint(float position)
{
    // The clamp matters when a width is modulated: with phase 0.8, increment 0.01 and a width that
    // drops from 0.9 to 0.5, the edge would lie 30 samples back, and is entered at position 1
    // instead.
    const float y = std::clamp(position, 0.0f, 1.0f) * float(bandLimitedImpulsePhases);
    const int32_t k = int32_t(y);
    // Position 1 reads the last phase's right neighbour; read it as phase 63 at fraction 1 so the
    // taps never look past the table's guard entry.
    if (k >= bandLimitedImpulsePhases) return {bandLimitedImpulsePhases - 1, 1.0f};
    // With 64 phases, position 0.26 gives 16.64: phase 16, fraction 0.64.
    return {k, y - float(k)};
}

/** Tap t of the impulse at that point, scaled by weight (unscaled at 1, as the rings add it). */
inline float impulseTap(int32_t t, int32_t k, float phi, float weight)
{
    // All phases of one tap lie next to each other, so e[1] is the same tap one phase later. At a
    // tap's last phase it is the next tap's first entry, and for the last tap the guard entry.
    const float* e = bandLimitedImpulseTable + t * bandLimitedImpulsePhases + k;
    const float h = e[0] + (e[1] - e[0]) * phi;
    return weight == 1.0f ? h : weight * h;
}
} // namespace AnaloguePolyDetail

inline void AnaloguePoly::ImpulseRing::clear()
{
    index = 0;
    std::memset(slots, 0, sizeof slots);
}

inline void AnaloguePoly::ImpulseRing::add(float position, float weight)
{
    // Jumps too small to matter skip the table work, for example the pulse edges of a pure saw,
    // whose weight saw - 1 is 0.
    if (std::fabs(weight) <= 0.001f) return;
    const auto [k, phi] = AnaloguePolyDetail::impulseReadPoint(position);
    // Tap 0 lands in the current slot, so an impulse must be added before this sample's read.
    // Overlapping impulses just sum. The tap count must not exceed 16, or the tail would wrap
    // round into the current sample.
    for (int32_t t = 0; t < bandLimitedImpulseTaps; ++t)
        slots[(index + t) & 15] += AnaloguePolyDetail::impulseTap(t, k, phi, weight);
}

inline float AnaloguePoly::ImpulseRing::read()
{
    const float value = slots[index];
    // The slot comes round again as the farthest future sample, so a value left here would sound a
    // second time 16 samples later.
    slots[index] = 0.0f;
    index = (index + 1) & 15;
    return value;
}

inline float AnaloguePoly::Clipper::operator()(float x)
{
    // Works in mirrored coordinates: sign is chosen so that the previous input is not negative,
    // which leaves only the upper limit h to handle. The result is mirrored back at the end.
    const float h = level;
    float v = sign * x;
    if (v < 0.0f)
    {
        // The input crossed zero, so the mirror flips and the previous input becomes negative. One
        // beyond the limit is taken as -h, so the segment starts at the opposite clip level.
        sign = -sign;
        previous = previous > h ? -h : -previous;
        v = sign * x;
    }
    const float p = previous;
    float m;
    // Each branch is the mean of the clipped line from p to v. With h = 1, p = 2 and v = 0, half
    // the line sits at 1 and half averages 0.5: 1 + 1 * (-0.5) / 2 = 0.75. The divisions occur
    // only with p and v on different sides of h, so the divisor is not zero.
    if (v < h)
        m = p < h ? (p + v) * 0.5f : h + (h - v) * ((v - h) * 0.5f) / (p - v);
    else
        m = p < h ? h + (h - p) * ((p - h) * 0.5f) / (v - p) : h;
    // Stored in the mirrored coordinates, so it is meaningful only together with sign.
    previous = v;
    return sign * m;
}

// ---- single oscillator ------------------------------------------------------------------------

namespace AnaloguePolyDetail
{
struct ShapeSetting
{
    // extra is the triangle's share in the saw/pulse oscillators and the noise share in oscillator
    // 2. The pulse's share is 1 - saw, and width is the phase at which the pulse falls.
    float extra, saw, width;
};

/** Below 0 the extra part (triangle or noise) fades in, up to 1 the saw gives way to a square,
    above 1 the square narrows to a pulse. */
inline ShapeSetting shapeSetting(float x)
{
    // For example, -0.3 gives 0.3 extra over a full saw, 0.25 gives three quarters saw and one
    // quarter square, and 1.5 gives a pulse that falls at phase 0.75. An upper limit of 1.99 keeps
    // the width at 0.995, just short of the wrap.
    if (x < 0.0f) return {-x, 1.0f, 0.5f};
    if (x < 1.0f) return {0.0f, 1.0f - x, 0.5f};
    return {0.0f, 0.0f, x * 0.5f};
}

/** Steps 2 … 4 of one phase: the wrap with the falling edge that came before it, the pulse edge
    and the triangle's half-cycle step. */
inline void enterEdges(AnaloguePoly::ImpulseRing& a, AnaloguePoly::ImpulseRing& b, bool& pulseHigh,
                       bool& halfCycle, float& phase, float x, float saw, float width, float* syncOut)
{
    if (phase >= 1.0f)
    {
        // The part of the step that was needed to reach 1. A phase going from 0.98 to 1.03 with x
        // = 0.05 gives 0.02 / 0.05 = 0.4, while the impulse position below is the remainder, 0.6.
        if (syncOut != nullptr) *syncOut = (1.0f - phase + x) / x;
        // A pulse still high at the wrap has its falling edge in this same sample. It must be
        // entered before the phase loses its 1, since its position is measured from the unwrapped
        // phase.
        if (pulseHigh && saw < 1.0f) b.add((phase - width) / x, saw - 1.0f);
        phase -= 1.0f;
        // The saw part jumps up by saw and the pulse part by 1 - saw, so the step is 1 for every
        // mixture.
        b.add(phase / x, 1.0f);
        a.add(phase / x, 6.0f);
        pulseHigh = true;
        halfCycle = true;
    }
    // The pulse should be high exactly while phase < width, so equality means the flag is out of
    // date. This catches the normal falling edge and also a width that grows past the phase: low
    // at phase 0.6 with the width moved to 0.7, the pulse rises again.
    if (pulseHigh == (phase >= width))
    {
        b.add((phase - width) / x, pulseHigh ? saw - 1.0f : 1.0f - saw);
        pulseHigh = !pulseHigh;
    }
    // The flag makes the downward step happen once per cycle. For increments below 0.5 each +6 is
    // thus followed by one -6 before the next wrap, and the square stays balanced.
    if (phase >= 0.5f && halfCycle)
    {
        a.add((phase - 0.5f) / x, -6.0f);
        halfCycle = false;
    }
}

inline float integrate(AnaloguePoly::ImpulseRing& a, AnaloguePoly::ImpulseRing& b, float& square,
                       float& output, float x, float saw, float triangle)
{
    // Both rings are read whatever the triangle's share, so that their indices advance and spent
    // slots are cleared even while a part is silent.
    const float av = a.read();
    square += av - square * x;
    const float bv = b.read();
    // Over a cycle the impulses add 1 + (saw - 1) = saw and the ramp takes saw away again, so no
    // shape drifts. The triangle part integrates the square just updated. The last term leaks a
    // tenth of the output per cycle, which lets leftover offsets die away at a rate that follows
    // pitch.
    output += (bv - saw * x) * (1.0f - triangle) - triangle * square * x - 0.1f * x * output;
    return output;
}
} // namespace AnaloguePolyDetail

inline void AnaloguePoly::BandLimitedOscillator::reset()
{
    ringA.clear();
    ringB.clear();
    pulseHigh = false;
    halfCycle = false;
    phase = 0.0f;
    output = AnaloguePolyDetail::outputStart;
    square = AnaloguePolyDetail::squareStart;
}

inline void AnaloguePoly::BandLimitedOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    triangle = s.extra;
    saw = s.saw;
    width = s.width;
}

inline float AnaloguePoly::BandLimitedOscillator::process(float x, float& syncOut)
{
    // Preset because enterEdges writes it only on a wrap.
    syncOut = -1.0f;
    phase += x;
    AnaloguePolyDetail::enterEdges(ringA, ringB, pulseHigh, halfCycle, phase, x, saw, width, &syncOut);
    return AnaloguePolyDetail::integrate(ringA, ringB, square, output, x, saw, triangle);
}

// ---- quad -------------------------------------------------------------------------------------

inline void AnaloguePoly::QuadOscillator::reset()
{
    // All five phases restart aligned at 0, and different increments then pull them apart.
    for (int32_t i = 0; i < 5; ++i)
    {
        ringA[i].clear();
        ringB[i].clear();
        pulseHigh[i] = false;
        halfCycle[i] = false;
        phase[i] = 0.0f;
        output[i] = AnaloguePolyDetail::outputStart;
        square[i] = AnaloguePolyDetail::squareStart;
    }
}

inline void AnaloguePoly::QuadOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    triangle = s.extra;
    saw = s.saw;
    width = s.width;
}

inline float AnaloguePoly::QuadOscillator::process(const float* x, float& syncOut)
{
    syncOut = -1.0f;
    float sum = 0.0f;
    // Every phase has its own rings, so running each phase's steps together gives the same
    // samples as running each step over all five phases.
    for (int32_t i = 0; i < 5; ++i)
    {
        phase[i] += x[i];
        AnaloguePolyDetail::enterEdges(ringA[i], ringB[i], pulseHigh[i], halfCycle[i], phase[i], x[i], saw,
                                       width, i == 0 ? &syncOut : nullptr);
        // The sum is not scaled: five phases at full level add up to five times a single one.
        sum += AnaloguePolyDetail::integrate(ringA[i], ringB[i], square[i], output[i], x[i], saw, triangle);
    }
    return sum;
}

// ---- oscillator lanes --------------------------------------------------------------------------

namespace AnaloguePolyDetail
{
/** ImpulseRing::add on one lane of a lane-major ring. */
template <int32_t laneCount>
inline void addToLane(float (*slots)[laneCount], int32_t index, int32_t lane, float position, float weight)
{
    if (std::fabs(weight) <= 0.001f) return;
    const auto [k, phi] = impulseReadPoint(position);
    // Rows are samples and columns are lanes, so one row holds the current values of neighbouring
    // lanes and can be loaded as a vector.
    for (int32_t t = 0; t < bandLimitedImpulseTaps; ++t)
        slots[(index + t) & 15][lane] += impulseTap(t, k, phi, weight);
}
} // namespace AnaloguePolyDetail

inline void AnaloguePoly::OscillatorLanes::reset()
{
    std::memset(ringA, 0, sizeof ringA);
    std::memset(ringB, 0, sizeof ringB);
    index = 0;
    for (int32_t i = 0; i < lanes; ++i)
    {
        pulseHigh[i] = 0;
        halfCycle[i] = 0;
        phase[i] = 0.0f;
        output[i] = AnaloguePolyDetail::outputStart;
        square[i] = AnaloguePolyDetail::squareStart;
    }
}

inline void AnaloguePoly::OscillatorLanes::setMainShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    for (int32_t i = 0; i < lanes; ++i)
    {
        // This assumes the layout of process, with one voice in the block. Under processAcross
        // lane 1 is the second voice's oscillator 1, so the mapping does not fit there.
        if (i == subLane) continue;
        triangle[i] = s.extra;
        saw[i] = s.saw;
        width[i] = s.width;
    }
}

inline void AnaloguePoly::OscillatorLanes::setSubShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    triangle[subLane] = s.extra;
    saw[subLane] = s.saw;
    width[subLane] = s.width;
}

inline void AnaloguePoly::OscillatorLanes::addA(int32_t lane, float position, float weight)
{
    AnaloguePolyDetail::addToLane(ringA, index, lane, position, weight);
}

inline void AnaloguePoly::OscillatorLanes::addB(int32_t lane, float position, float weight)
{
    AnaloguePolyDetail::addToLane(ringB, index, lane, position, weight);
}

inline void AnaloguePoly::OscillatorLanes::edges(int32_t lane, float x, float* syncOut)
{
    // The steps of enterEdges on one lane, its phase already advanced.
    float& p = phase[lane];
    bool high = pulseHigh[lane] != 0, half = halfCycle[lane] != 0;
    const float s = saw[lane], w = width[lane];
    if (p >= 1.0f)
    {
        if (syncOut != nullptr) *syncOut = (1.0f - p + x) / x;
        if (high && s < 1.0f) addB(lane, (p - w) / x, s - 1.0f);
        p -= 1.0f;
        addB(lane, p / x, 1.0f);
        addA(lane, p / x, 6.0f);
        high = true;
        half = true;
    }
    if (high == (p >= w))
    {
        addB(lane, (p - w) / x, high ? s - 1.0f : 1.0f - s);
        high = !high;
    }
    if (p >= 0.5f && half)
    {
        addA(lane, (p - 0.5f) / x, -6.0f);
        half = false;
    }
    // The flags must be exactly 0 or -1: stepFour compares them with SSE comparison masks and uses
    // them as masks themselves.
    pulseHigh[lane] = high ? -1 : 0;
    halfCycle[lane] = half ? -1 : 0;
}

inline float AnaloguePoly::OscillatorLanes::step(int32_t lane, float x, float* syncOut)
{
    const float p = phase[lane] += x;
    // The three conditions are those edges acts on. A new kind of edge has to be added here and in
    // stepFour's mask as well, or it would go unnoticed.
    if (p >= 1.0f || (pulseHigh[lane] != 0) == (p >= width[lane]) || (p >= 0.5f && halfCycle[lane] != 0))
        edges(lane, x, syncOut);
    // Read only after edges, whose first tap may land in this slot. The index is left to the
    // caller, because the other lanes still have to read the same row.
    float& a = ringA[index][lane];
    const float av = a;
    a = 0.0f;
    square[lane] += av - square[lane] * x;
    float& b = ringB[index][lane];
    const float bv = b;
    b = 0.0f;
    const float t = triangle[lane];
    output[lane] += (bv - saw[lane] * x) * (1.0f - t) - t * square[lane] * x - 0.1f * x * output[lane];
    return output[lane];
}

namespace AnaloguePolyDetail
{
/** Lanes base … base + 3 of o, one sample, their phases advanced by xv; lanes outside active keep
    their state. increment(lane) is a lane's increment, lanes below syncLanes write their wrap
    fraction into sync[lane]. The ring index moves on after all lanes have stepped. */
template <class Increment>
[[gnu::always_inline]] inline void stepFour(AnaloguePoly::OscillatorLanes& o, int32_t base, __m128 xv,
                                            __m128 active, Increment increment, float* sync,
                                            int32_t syncLanes)
{
    const __m128 one = _mm_set1_ps(1.0f);
    // The aligned loads need base to be a multiple of four.
    const __m128 p = _mm_add_ps(_mm_load_ps(o.phase + base), xv);
    // Stored before the edge loop, because edges reads and wraps the phase in memory. The store
    // ignores active, so an inactive lane keeps its phase only if its increment is 0.
    _mm_store_ps(o.phase + base, p);

    // A lane enters its rings' impulses only where one of its edges falls in this sample.
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(o.pulseHigh + base));
    const __m128 half = _mm_load_ps(reinterpret_cast<const float*>(o.halfCycle + base));
    // Both sides are all-ones or all-zeros masks, so integer equality is the scalar test high ==
    // (p >= width) on four lanes.
    const __m128 pulseEdge = _mm_castsi128_ps(
        _mm_cmpeq_epi32(high, _mm_castps_si128(_mm_cmpge_ps(p, _mm_load_ps(o.width + base)))));
    const __m128 need = _mm_and_ps(active, _mm_or_ps(_mm_or_ps(_mm_cmpge_ps(p, one), pulseEdge),
                                                     _mm_and_ps(_mm_cmpge_ps(p, _mm_set1_ps(0.5f)), half)));
    // Clearing the lowest set bit each round visits only the marked lanes: bits 0101 give lanes
    // base and base + 2.
    for (int32_t bits = _mm_movemask_ps(need); bits != 0; bits &= bits - 1)
    {
        const int32_t lane = base + std::countr_zero(unsigned(bits));
        o.edges(lane, increment(lane), lane < syncLanes ? sync + lane : nullptr);
    }

    // integrate, lane for lane.
    float* a = o.ringA[o.index] + base;
    float* b = o.ringB[o.index] + base;
    // These loads must follow the edge loop, since new impulses may have just been added to this
    // row.
    const __m128 av = _mm_load_ps(a);
    const __m128 bv = _mm_load_ps(b);
    _mm_store_ps(a, _mm_setzero_ps());
    _mm_store_ps(b, _mm_setzero_ps());
    const __m128 sq = _mm_load_ps(o.square + base);
    const __m128 out = _mm_load_ps(o.output + base);
    const __m128 t = _mm_load_ps(o.triangle + base);
    const __m128 sw = _mm_load_ps(o.saw + base);
    const __m128 newSquare = _mm_add_ps(sq, _mm_sub_ps(av, _mm_mul_ps(sq, xv)));
    const __m128 step =
        _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(bv, _mm_mul_ps(sw, xv)), _mm_sub_ps(one, t)),
                              _mm_mul_ps(_mm_mul_ps(t, newSquare), xv)),
                   _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.1f), xv), out));
    const __m128 newOutput = _mm_add_ps(out, step);
    // Inactive lanes get their old square and output back.
    _mm_store_ps(o.square + base, _mm_or_ps(_mm_and_ps(active, newSquare), _mm_andnot_ps(active, sq)));
    _mm_store_ps(o.output + base, _mm_or_ps(_mm_and_ps(active, newOutput), _mm_andnot_ps(active, out)));
}
} // namespace AnaloguePolyDetail

inline float AnaloguePoly::OscillatorLanes::process(bool quad, const float* x, float& sub, float& syncOut)
{
    syncOut = -1.0f;
    // With quad off only lanes 0 and 1 step, so the phases and integrators of lanes 2 … 5 hold
    // their values.
    if (!quad)
    {
        // Two lanes fill too little of a vector to pay for its masks: step them one by one.
        const float o = step(0, x[0], &syncOut);
        sub = step(subLane, 0.5f * x[0], nullptr);
        index = (index + 1) & 15;
        return o;
    }
    // Lanes 2 … 5 take x[1] … x[4], as lane 1 belongs to the sub. This has to agree with the
    // vectors below, because edges divides by it to place the impulses.
    auto increment = [x](int32_t lane)
    { return lane == subLane ? 0.5f * x[0] : x[lane == 0 ? 0 : lane - 1]; };
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    AnaloguePolyDetail::stepFour(*this, 0, _mm_setr_ps(x[0], 0.5f * x[0], x[1], x[2]), all, increment,
                                 &syncOut, 1);
    // Lanes 6 and 7 are unused here: zero increments hold their phases and the mask holds the
    // rest. No lane in this half is below the sync limit of 1, so syncOut stays as the first half
    // left it.
    AnaloguePolyDetail::stepFour(*this, 4, _mm_setr_ps(x[3], x[4], 0.0f, 0.0f),
                                 _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)), increment, &syncOut, 1);
    index = (index + 1) & 15;
    sub = output[subLane];
    float sum = 0.0f;
    // Added in phase order from 0, as QuadOscillator does.
    sum += output[0];
    for (int32_t i = 2; i < 6; ++i)
        sum += output[i];
    return sum;
}

inline void AnaloguePoly::OscillatorLanes::processAcross(const float* x, float* syncOut)
{
    // A lane writes its fraction only when it wraps, so each voice starts the sample without one.
    for (int32_t j = 0; j < 4; ++j)
        syncOut[j] = -1.0f;
    // The vector from the four values, not from their memory: a load right after the caller's
    // separate stores would wait for them.
    const float a = x[0], b = x[1], c = x[2], d = x[3];
    auto increment = [a, b, c, d](int32_t lane)
    {
        // The low two bits are the voice in both halves: lane 6 is voice 2's sub and runs at half
        // of c.
        const int32_t j = lane & 3;
        const float v = j == 0 ? a : j == 1 ? b : j == 2 ? c : d;
        return lane < 4 ? v : 0.5f * v;
    };
    const __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    // The inner unpacks give a, c and b, d; interleaving those gives a, b, c, d.
    const __m128 x0 = _mm_unpacklo_ps(_mm_unpacklo_ps(_mm_set_ss(a), _mm_set_ss(c)),
                                      _mm_unpacklo_ps(_mm_set_ss(b), _mm_set_ss(d)));
    AnaloguePolyDetail::stepFour(*this, 0, x0, all, increment, syncOut, 4);
    // The limit of 4 keeps the sub lanes, 4 … 7, from writing sync fractions.
    AnaloguePolyDetail::stepFour(*this, 4, _mm_mul_ps(_mm_set1_ps(0.5f), x0), all, increment, syncOut, 4);
    index = (index + 1) & 15;
}

// ---- noise and sync ---------------------------------------------------------------------------

inline void AnaloguePoly::NoiseSyncOscillator::reset()
{
    ring.clear();
    // High at phase 0 with the integrator at 0.5 is the state just after a wrap, so the first
    // sample needs no rising edge.
    pulseHigh = true;
    noiseAmount = 0.0f;
    noiseRate = 0.0f;
    phase = 0.0f;
    integrator = 0.5f;
    output = 0.5f;
    // Starting at 1 makes the first sample wrap the noise phase and pick up a fresh noise value,
    // even at rate 0.
    noisePhase = 1.0f;
    lastNoise = 0.0f;
    heldPrevious = 0.0f;
    heldCurrent = 0.0f;
}

inline void AnaloguePoly::NoiseSyncOscillator::setShape(float x)
{
    const AnaloguePolyDetail::ShapeSetting s = AnaloguePolyDetail::shapeSetting(x);
    noiseAmount = s.extra;
    saw = s.saw;
    width = s.width;
}

inline void AnaloguePoly::NoiseSyncOscillator::setPhase(float x)
{
    phase = x;
    // Sets the integrator to the plain wave's value at x, using saw and width, so the shape must
    // be set first. With x = 0.75, width 0.5 and saw 0.5, p is -0.5 and the value is 0.25 * 0.5 -
    // 0.5 = -0.375.
    const float p = x < width ? 0.5f : -0.5f;
    integrator = output = (0.5f - x - p) * saw + p;
}

inline float AnaloguePoly::NoiseSyncOscillator::process(bool syncEnabled, float f, float noise, float e,
                                                        float m)
{
    if (syncEnabled && m > 0.0f)
    {
        // Synced, the slave never runs just around the master's own frequency.
        const float r = f / m;
        // Ratios between 0.988 and 1.096824 snap to the nearer side of 1: with m = 0.01, an f of
        // 0.00995 becomes 0.00988 and 0.0103 becomes 0.01096824. The test on m above also guards
        // the division.
        if (r > 0.988f && r < 1.0f)
            f = 0.988f * m;
        else if (r >= 1.0f && r < 1.096824f)
            f = 1.096824f * m;
    }
    bool wrapPending = true;
    // Only e decides whether a sync happens here, not syncEnabled, so a caller with sync off has
    // to pass -1.
    if (e > -1.0f)
    {
        // The phase at the moment of the sync. Edges passed up to there are entered first, so that
        // the jump below starts from the right level.
        const float o = phase + f * e;
        float t = o;
        if (o >= 1.0f)
        {
            if (pulseHigh && saw < 1.0f) ring.add((o - width) / f, saw - 1.0f);
            ring.add((o - 1.0f) / f, 1.0f);
            pulseHigh = true;
            t = o - 1.0f;
        }
        if (pulseHigh == (t >= width))
        {
            ring.add((t - width) / f, pulseHigh ? saw - 1.0f : 1.0f - saw);
            pulseHigh = !pulseHigh;
        }
        // The plain wave's value just before the restart. The restart goes to the top, 0.5, so the
        // jump is 0.5 - v. For a pure saw at phase 0.9 with f = 0.2 and e = 0.25, t is 0.95, v is
        // -0.45, the jump is 0.95 and the new phase 0.75 * 0.2 = 0.15.
        const float v = saw * (0.5f - t) + (1.0f - saw) * (pulseHigh ? 0.5f : -0.5f);
        ring.add(1.0f - e, 0.5f - v);
        phase = (1.0f - e) * f;
        pulseHigh = true;
        wrapPending = phase >= 1.0f;
    }
    else
    {
        phase += f;
    }
    // After a sync this applies only if the rest of the sample alone covers a whole cycle.
    if (wrapPending && phase >= 1.0f)
    {
        if (pulseHigh && saw < 1.0f) ring.add((phase - width) / f, saw - 1.0f);
        phase -= 1.0f;
        ring.add(phase / f, 1.0f);
        pulseHigh = true;
    }
    // After a sync this also catches a pulse so narrow that the restarted phase has already passed
    // its width.
    if (pulseHigh == (phase >= width))
    {
        ring.add((phase - width) / f, pulseHigh ? saw - 1.0f : 1.0f - saw);
        pulseHigh = !pulseHigh;
    }
    const float b = ring.read();
    integrator += (b - saw * f) - 0.1f * f * integrator;

    // Noise is sampled once per noise cycle and joined by straight lines: a rate of 0.25 takes a
    // new value every fourth sample. One subtraction per sample suffices for rates up to 1.
    noisePhase += noiseRate;
    if (noisePhase >= 1.0f)
    {
        noisePhase -= 1.0f;
        heldPrevious = heldCurrent;
        heldCurrent = noise;
    }
    lastNoise = noise;
    // Glides from the older to the newer held value, so the noise heard lags its source by up to
    // one noise cycle.
    const float n = heldPrevious + (heldCurrent - heldPrevious) * noisePhase;
    output = integrator + (n - integrator) * noiseAmount;
    return output;
}
// ---- oscillator 2 lanes ------------------------------------------------------------------------

inline void AnaloguePoly::NoiseSyncLanes::take(int32_t lane, const NoiseSyncOscillator& o, bool withRing)
{
    // The shared index cannot move for one lane, so the ring is turned instead: with index 3 and
    // o's index 10, slot 10 goes to row 3, slot 15 to row 8 and slot 0 to row 9. Without the ring,
    // the lane's own pending impulses stay in place.
    if (withRing)
        for (int32_t t = 0; t < 16; ++t)
            ring[(index + t) & 15][lane] = o.ring.slots[(o.ring.index + t) & 15];
    pulseHigh[lane] = o.pulseHigh ? -1 : 0;
    noiseAmount[lane] = o.noiseAmount;
    saw[lane] = o.saw;
    width[lane] = o.width;
    phase[lane] = o.phase;
    integrator[lane] = o.integrator;
    output[lane] = o.output;
    noisePhase[lane] = o.noisePhase;
    noiseRate[lane] = o.noiseRate;
    lastNoise[lane] = o.lastNoise;
    heldPrevious[lane] = o.heldPrevious;
    heldCurrent[lane] = o.heldCurrent;
}

inline void AnaloguePoly::NoiseSyncLanes::give(int32_t lane, NoiseSyncOscillator& o, bool withRing) const
{
    if (withRing)
    {
        for (int32_t t = 0; t < 16; ++t)
            o.ring.slots[t] = ring[t][lane];
        // Taking over the shared index spares the turn that take needs. Without the ring, o keeps
        // its old slots and index.
        o.ring.index = index;
    }
    o.pulseHigh = pulseHigh[lane] != 0;
    o.noiseAmount = noiseAmount[lane];
    o.saw = saw[lane];
    o.width = width[lane];
    o.phase = phase[lane];
    o.integrator = integrator[lane];
    o.output = output[lane];
    o.noisePhase = noisePhase[lane];
    o.noiseRate = noiseRate[lane];
    o.lastNoise = lastNoise[lane];
    o.heldPrevious = heldPrevious[lane];
    o.heldCurrent = heldCurrent[lane];
}

inline void AnaloguePoly::NoiseSyncLanes::edges(int32_t lane, float f, float e)
{
    // The steps of NoiseSyncOscillator::process between the sync clamp and the ring's read.
    float& p = phase[lane];
    bool high = pulseHigh[lane] != 0;
    const float s = saw[lane], w = width[lane];
    auto add = [&](float position, float weight)
    { AnaloguePolyDetail::addToLane(ring, index, lane, position, weight); };
    bool wrapPending = true;
    if (e > -1.0f)
    {
        // A syncing lane arrives with its phase not yet advanced, so this is again the phase at
        // the sync moment.
        const float o = p + f * e;
        float t = o;
        if (o >= 1.0f)
        {
            if (high && s < 1.0f) add((o - w) / f, s - 1.0f);
            add((o - 1.0f) / f, 1.0f);
            high = true;
            t = o - 1.0f;
        }
        if (high == (t >= w))
        {
            add((t - w) / f, high ? s - 1.0f : 1.0f - s);
            high = !high;
        }
        const float v = s * (0.5f - t) + (1.0f - s) * (high ? 0.5f : -0.5f);
        add(1.0f - e, 0.5f - v);
        p = (1.0f - e) * f;
        high = true;
        wrapPending = p >= 1.0f;
    }
    if (wrapPending && p >= 1.0f)
    {
        if (high && s < 1.0f) add((p - w) / f, s - 1.0f);
        p -= 1.0f;
        add(p / f, 1.0f);
        high = true;
    }
    if (high == (p >= w))
    {
        add((p - w) / f, high ? s - 1.0f : 1.0f - s);
        high = !high;
    }
    pulseHigh[lane] = high ? -1 : 0;
}

namespace AnaloguePolyDetail
{
/** One sample of o's four lanes, lane for lane the steps of NoiseSyncOscillator::process: f the
    increments, e oscillator 1's wrap fractions (−1 none), m its increments. */
[[gnu::always_inline]] inline __m128 stepNoiseSyncLanes(AnaloguePoly::NoiseSyncLanes& o, bool syncEnabled,
                                                        __m128 f, __m128 noise, __m128 e, __m128 m)
{
    auto select = [](__m128 mask, __m128 a, __m128 b)
    { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 syncing = _mm_setzero_ps();
    if (syncEnabled)
    {
        // Lanes where m is 0 may yield infinity or NaN here; the active mask keeps those ratios
        // from changing f.
        const __m128 r = _mm_div_ps(f, m);
        const __m128 active = _mm_cmpgt_ps(m, _mm_setzero_ps());
        const __m128 below =
            _mm_and_ps(active, _mm_and_ps(_mm_cmpgt_ps(r, _mm_set1_ps(0.988f)), _mm_cmplt_ps(r, one)));
        const __m128 above =
            _mm_and_ps(active, _mm_and_ps(_mm_cmpge_ps(r, one), _mm_cmplt_ps(r, _mm_set1_ps(1.096824f))));
        f = select(below, _mm_mul_ps(_mm_set1_ps(0.988f), m),
                   select(above, _mm_mul_ps(_mm_set1_ps(1.096824f), m), f));
        syncing = _mm_cmpgt_ps(e, _mm_set1_ps(-1.0f));
    }
    const __m128 p0 = _mm_load_ps(o.phase);
    // Syncing lanes keep the phase from the start of the sample, because edges advances it only as
    // far as the sync and then restarts it.
    const __m128 p = select(syncing, p0, _mm_add_ps(p0, f));
    _mm_store_ps(o.phase, p);
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(o.pulseHigh));
    const __m128 pulseEdge =
        _mm_castsi128_ps(_mm_cmpeq_epi32(high, _mm_castps_si128(_mm_cmpge_ps(p, _mm_load_ps(o.width)))));
    const __m128 need = _mm_or_ps(_mm_or_ps(syncing, _mm_cmpge_ps(p, one)), pulseEdge);
    if (const int32_t bits = _mm_movemask_ps(need); bits != 0)
    {
        alignas(16) float fv[4], ev[4];
        // f is stored after the ratio limits, so edges places its impulses with the same increment
        // the phases advanced by.
        _mm_store_ps(fv, f);
        _mm_store_ps(ev, e);
        for (int32_t b = bits; b != 0; b &= b - 1)
        {
            const int32_t lane = std::countr_zero(unsigned(b));
            o.edges(lane, fv[lane], syncEnabled ? ev[lane] : -1.0f);
        }
    }

    float* slot = o.ring[o.index];
    // Loaded after the edges, which may have added to this row.
    const __m128 b = _mm_load_ps(slot);
    _mm_store_ps(slot, _mm_setzero_ps());
    // Unlike stepFour, this moves the index itself, so one call is one whole sample for all four
    // lanes.
    o.index = (o.index + 1) & 15;
    const __m128 in = _mm_load_ps(o.integrator);
    const __m128 integrator = _mm_add_ps(in, _mm_sub_ps(_mm_sub_ps(b, _mm_mul_ps(_mm_load_ps(o.saw), f)),
                                                        _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.1f), f), in)));
    _mm_store_ps(o.integrator, integrator);

    __m128 noisePhase = _mm_add_ps(_mm_load_ps(o.noisePhase), _mm_load_ps(o.noiseRate));
    const __m128 wrap = _mm_cmpge_ps(noisePhase, one);
    noisePhase = select(wrap, _mm_sub_ps(noisePhase, one), noisePhase);
    _mm_store_ps(o.noisePhase, noisePhase);
    const __m128 current = _mm_load_ps(o.heldCurrent);
    // The old current value is taken before the new noise replaces it, as in the scalar order.
    const __m128 previous = select(wrap, current, _mm_load_ps(o.heldPrevious));
    const __m128 held = select(wrap, noise, current);
    _mm_store_ps(o.heldPrevious, previous);
    _mm_store_ps(o.heldCurrent, held);
    _mm_store_ps(o.lastNoise, noise);
    const __m128 n = _mm_add_ps(previous, _mm_mul_ps(_mm_sub_ps(held, previous), noisePhase));
    const __m128 output =
        _mm_add_ps(integrator, _mm_mul_ps(_mm_sub_ps(n, integrator), _mm_load_ps(o.noiseAmount)));
    _mm_store_ps(o.output, output);
    return output;
}
} // namespace AnaloguePolyDetail
} // namespace Duzar::Ruzave

/*
 * Turns MIDI messages into voice starts, retargets and releases, and renders the voices, each made
 * of three oscillators and noise through a ladder filter, into two outputs. Note-ons pass through
 * noteOnVoice or legatoRetarget, which act at once during event dispatch and otherwise queue a
 * payload that handleNoteEvent picks up. renderVoices handles pending events first, then renders
 * pieces, with voices alone in renderVoicePiece or up to four together in renderVoicesSideBySide.
 * Those two paths repeat the same arithmetic and take random values in the same order, so a change
 * to one has to be made in the other as well.
 */
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave::MiniClone
{
namespace
{
using Vuvazi::Dsp::FourLanes;

constexpr float cutoffMinimum = 40.0f, cutoffMaximum = 20000.0f;

/** The cutoff parameter's table points (101 and its end copy), filled once. */
struct CutoffPoints
{
    // At position 1 cutoffHz computes index 100 and also reads entry 101, so the extra entry keeps
    // the interpolation inside the array without a test for the end.
    float points[102];
};

const CutoffPoints& cutoffPoints()
{
    // The table is built by the first call that gets here; later calls return the same table, so
    // callers may keep the pointer to its points for the whole render.
    static const CutoffPoints table = []
    {
        const vqParameterInterpolated<vqParameterTypeExp> parameter("Hz", "%.2f", cutoffMinimum,
                                                                    cutoffMaximum);
        CutoffPoints c;
        for (int i = 0; i < 102; ++i)
            c.points[i] = parameter.tablePoint(i);
        return c;
    }();
    return table;
}

/** The cutoff in Hz at a normalised position, read as the cutoff parameter's table reads it;
    inline, so that the sample loop makes no call. */
inline float cutoffHz(const float* points, float x)
{
    // The comparison is false for NaN, which therefore reads position 0 instead of producing a
    // wild index. Position 0.255 gives p = 25.5, halfway between points 25 and 26.
    const float p = 100.0f * (x > 0.0f ? std::min(x, 1.0f) : 0.0f);
    const int i = int(p);
    return points[i] + (points[i + 1] - points[i]) * (p - float(i));
}

/** Each lane's own shape, as QuadShapes::select gives it, computing only the groups of shapes some
    lane plays: the ramp and saw always, the pulse and the triangle family when asked for. A lane
    of a shape not computed gives 0. Every shape computed is the same arithmetic in the same order. */
template <bool pulseShapes, bool triangleShapes>
[[gnu::always_inline]] inline FourLanes selectShapes(FourLanes w, FourLanes o, FourLanes inverseO,
                                                     FourLanes pw,
                                                     const __m128 (&masks)[QuadOscillator::typeCount])
{
    using L = FourLanes;
    const L one = L::all(1.0f);
    const L half = L::all(0.5f);
    // An increment of at most 0.5 is expected here; both callers limit it before the call.
    const L upper = one - o;
    L G, H;
    QuadShapes::edges(w, o, upper, inverseO, G, H);
    const L H2 = H * H;
    // The plain ramp 2w − 1 climbs from −1 to 1 over a cycle and jumps back at the wrap; the G ·
    // H2 term is its correction around that jump.
    const L ramp = L::all(2.0f) * w - one - G * H2;
    // A lane's type equals at most one of the compared numbers, so at most one mask is set in it.
    // ORing the masked shapes therefore picks one shape without a branch, and the saw is the ramp
    // negated.
    __m128 out = _mm_or_ps(_mm_and_ps(masks[QuadOscillator::ramp], ramp.v),
                           _mm_and_ps(masks[QuadOscillator::saw], (L::zero() - ramp).v));
    if constexpr (pulseShapes)
    {
        // The phase measured from the pulse's second edge. The square is −1 below pw and 1 from
        // there on, so it jumps at pw and again at the wrap; the wrap's correction reuses G and
        // H2, and this phase supplies the one for pw.
        const L I = QuadShapes::wrap(w - pw);
        L J, I1;
        QuadShapes::edges(I, o, upper, inverseO, J, I1);
        const L square = L::select(L(_mm_cmplt_ps(w.v, pw.v)), L::all(-1.0f), one);
        const L pulse = square + G * H2 - J * I1 * I1;
        out = _mm_or_ps(out, _mm_and_ps(masks[QuadOscillator::pulse], pulse.v));
    }
    if constexpr (triangleShapes)
    {
        // A triangle has two corners half a cycle apart: its peak of 1 at w = 0 and its trough of
        // −1 at w = 0.5. The shifted phase puts the trough at its own wrap, so the same edge
        // helper serves both corners.
        const L Lw = QuadShapes::wrap(w + half);
        L M, L1;
        QuadShapes::edges(Lw, o, upper, inverseO, M, L1);
        const L triangle =
            L::all(4.0f) * (w - half).abs() - one + L::all(4.0f / 3.0f) * o * (M * L1 * L1 * L1 - G * H2 * H);
        // The bend k · (t² − 1) vanishes at t = ±1, so the peaks stay in place. At the zero
        // crossings it adds 0.2 in the first half of the cycle and takes away 0.3 in the second.
        const L k = L::select(L(_mm_cmplt_ps(w.v, half.v)), L::all(-0.20000002f), L::all(0.3f));
        const L fat = triangle + k * (triangle * triangle - one);
        // Here the pulse width acts as a blend: 0 gives the ramp and 1 the fat triangle.
        const L halfTriSaw = (fat - ramp) * pw + ramp;
        out = _mm_or_ps(out, _mm_or_ps(_mm_and_ps(masks[QuadOscillator::triangle], triangle.v),
                                       _mm_and_ps(masks[QuadOscillator::fatTriangle], fat.v)));
        out = _mm_or_ps(out, _mm_and_ps(masks[QuadOscillator::halfTriSaw], halfTriSaw.v));
    }
    return L(out);
}

/** Four voices' loop state side by side: entry [j][k] is value j of the voice in lane k. */
struct FourVoiceLanes
{
    // The arrays are read and written with aligned loads and stores of four floats, so the
    // alignment must stay. The first index is the oscillator, and the second the voice's lane.
    alignas(16) float phase[3][4], width[3][4], drift[3][4], rangeBase[3][4];
    alignas(16) int32_t types[3][4];
    alignas(16) float mixer[4][4], mixerTarget[4][4], output[4][4], outputTarget[4][4];
    alignas(16) float filter[2][4], filterTarget[2][4], filterRate[2][4];
    // Each entry is −1 or 0, so that its bits serve directly as a lane mask.
    alignas(16) int32_t mixerMoving[4], filterMoving[4], outputMoving[4];
    alignas(16) float modern[6][4], classic[4][4];
    // In index order: the three oscillators, LFO, noise, amplitude envelope, filter envelope,
    // velocity, pressure, the note's random value and the voice's last output. modSourceLeft and
    // modSourceRight index this list.
    alignas(16) float sources[11][4];
    alignas(16) float glideSemitones[4], glideRatio[4], semitoneStep[4], ratioStep[4];
    alignas(16) int32_t glideCount[4], gliding[4];
    alignas(16) float dcIn[4], dcOut[4], dcKeep[4], vcaState[4], trackingOffset[4], pressure[4];
};

/** What four voices of one engine share in a piece, and the piece's lane buffers. */
struct FourVoiceShared
{
    // a is the per-sample smoothing rate, 1000 / fs, and outputRate is a tenth of it.
    float a, outputRate, m, vca, contour, mix, nd, trackingGlide, wheel, bend, fs;
    float bypass[3];
    int32_t left1, right1;
    const float* cutoffs;
    const float* ratioTable;
    // One value per sample, shared by all lanes, unlike the four pointers that follow: those are
    // interleaved, with sample i of lane k at index 4i + k.
    const float* lfo;
    const float* noise;
    const float* amp;
    const float* filter;
    const float* draws;
    /** Lanes from this one on hold no voice. */
    int32_t voices;
    bool classic;
};

/** yes where the lane's bits of mask are set, else no. */
[[gnu::always_inline]] inline FourLanes selectLanes(FourLanes mask, FourLanes yes, FourLanes no)
{
    return _mm_or_ps(_mm_and_ps(mask.v, yes.v), _mm_andnot_ps(mask.v, no.v));
}

/** a < b ? a : b, lane by lane (std::min(b, a)). */
[[gnu::always_inline]] inline FourLanes lesser(FourLanes a, FourLanes b)
{
    // The operand order matters: the instruction returns its second operand when either one is
    // NaN, so swapping a and b would change what a NaN does.
    return _mm_min_ps(a.v, b.v);
}

/** a > b ? a : b, lane by lane. */
[[gnu::always_inline]] inline FourLanes greater(FourLanes a, FourLanes b)
{
    return _mm_max_ps(a.v, b.v);
}

[[gnu::always_inline]] inline FourLanes divided(FourLanes a, FourLanes b)
{
    return _mm_div_ps(a.v, b.v);
}

/** −x, the sign flipped as a float's negation flips it (0 gives −0). */
[[gnu::always_inline]] inline FourLanes negated(FourLanes x)
{
    return _mm_xor_ps(x.v, _mm_set1_ps(-0.0f));
}

/** std::clamp(x, low, high) lane by lane, NaN passing as it does there. */
[[gnu::always_inline]] inline FourLanes clampLanes(FourLanes x, FourLanes low, FourLanes high)
{
    // x is the second operand in both steps, and min and max return the second when either is NaN.
    // A NaN therefore comes out as NaN; with the operands swapped it would become one of the
    // bounds.
    return lesser(high, greater(low, x));
}

/** Ladder::soft lane by lane. */
[[gnu::always_inline]] inline FourLanes softLanes(FourLanes x)
{
    // The curve c − 4/27 · c³ reaches 1.5 − 0.5 = 1 at the limit of 1.5, where its slope is 0.
    // Clamping there joins the flat part without a kink and holds the result within ±1.
    const FourLanes c = clampLanes(x, FourLanes::all(-1.5f), FourLanes::all(1.5f));
    return c - FourLanes::all(4.0f / 27.0f) * c * c * c;
}

/** table[i] + (table[i + 1] − table[i])(p − i) for i = int(p), lane by lane. */
[[gnu::always_inline]] inline FourLanes readLanes(const float* table, FourLanes p)
{
    // The conversion truncates, which is the floor for positions from 0 up. The caller has to keep
    // p in range, since entry i + 1 is read as well.
    const __m128i i = _mm_cvttps_epi32(p.v);
    // The indices go through memory because each lane reads its own table entry with a scalar
    // load.
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    const FourLanes lower = _mm_setr_ps(table[at[0]], table[at[1]], table[at[2]], table[at[3]]);
    const FourLanes upper =
        _mm_setr_ps(table[at[0] + 1], table[at[1] + 1], table[at[2] + 1], table[at[3] + 1]);
    return lower + (upper - lower) * (p - FourLanes(_mm_cvtepi32_ps(i)));
}

/** The samples from..to of four voices between control updates: renderVoicePiece's sample loop
    with one voice to a lane, every operation as there and in the same order. */
template <bool pulseShapes, bool triangleShapes>
void renderFourVoiceSamples(FourVoiceLanes& s, const FourVoiceShared& c, int64_t from, int64_t to,
                            float* left, float* right)
{
    const bool classic = c.classic;
    using L = FourLanes;
    const L zero = L::zero(), one = L::all(1.0f), two = L::all(2.0f);
    const L a = L::all(c.a), outputRate = L::all(c.outputRate);
    const L m = L::all(c.m), vca = L::all(c.vca), contour = L::all(c.contour);
    const L mix = L::all(c.mix), nd = L::all(c.nd), wheel = L::all(c.wheel);
    const L trackingGlide = L::all(c.trackingGlide), bend = L::all(c.bend);
    const L fs = L::all(c.fs);

    // masks[j][t] tells for oscillator j which voices play type t. In renderVoicePiece the lanes
    // of a mask are oscillators instead. Types change in control updates, which fall between
    // calls, so one compare per call is enough.
    __m128 masks[3][QuadOscillator::typeCount];
    L phase[3], width[3], drift[3], rangeBase[3], bypass[3];
    for (int j = 0; j < 3; ++j)
    {
        const __m128i types = _mm_load_si128(reinterpret_cast<const __m128i*>(s.types[j]));
        for (int t = 0; t < QuadOscillator::typeCount; ++t)
            masks[j][t] = _mm_castsi128_ps(_mm_cmpeq_epi32(types, _mm_set1_epi32(t)));
        phase[j] = L::load(s.phase[j]);
        width[j] = L::load(s.width[j]);
        drift[j] = L::load(s.drift[j]);
        rangeBase[j] = L::load(s.rangeBase[j]);
        bypass[j] = L::all(c.bypass[j]);
    }
    L mixer[4], mixerTarget[4], output[4], outputTarget[4];
    for (int j = 0; j < 4; ++j)
    {
        mixer[j] = L::load(s.mixer[j]);
        mixerTarget[j] = L::load(s.mixerTarget[j]);
        output[j] = L::load(s.output[j]);
        outputTarget[j] = L::load(s.outputTarget[j]);
    }
    L filter[2], filterTarget[2], filterRate[2];
    for (int j = 0; j < 2; ++j)
    {
        filter[j] = L::load(s.filter[j]);
        filterTarget[j] = L::load(s.filterTarget[j]);
        filterRate[j] = L::load(s.filterRate[j]);
    }
    // Loaded for their bits alone: −1 read as a float is a NaN, so these values may go into
    // bitwise selects and movemask but not into arithmetic.
    const L mixerMoving = L::load(reinterpret_cast<const float*>(s.mixerMoving));
    const L filterMoving = L::load(reinterpret_cast<const float*>(s.filterMoving));
    const L outputMoving = L::load(reinterpret_cast<const float*>(s.outputMoving));
    // A lane that does not move keeps its values: with none moving, nothing to compute.
    const bool anyMixerMoving = _mm_movemask_ps(mixerMoving.v) != 0;
    const bool anyFilterMoving = _mm_movemask_ps(filterMoving.v) != 0;
    const bool anyOutputMoving = _mm_movemask_ps(outputMoving.v) != 0;
    // Modern: the four stages, then the last stage's previous and half-step values.
    L ladder[6];
    // Loads the active filter model's state and nothing else. The matching store at the end also
    // writes just those entries, so the other model's state in s passes through unchanged.
    for (int j = 0; j < (classic ? 4 : 6); ++j)
        ladder[j] = L::load(classic ? s.classic[j] : s.modern[j]);
    L sources[11];
    for (int j = 0; j < 11; ++j)
        sources[j] = L::load(s.sources[j]);
    L glideSemitones = L::load(s.glideSemitones), glideRatio = L::load(s.glideRatio);
    const L semitoneStep = L::load(s.semitoneStep), ratioStep = L::load(s.ratioStep);
    __m128i glideCount = _mm_load_si128(reinterpret_cast<const __m128i*>(s.glideCount));
    const __m128i gliding = _mm_load_si128(reinterpret_cast<const __m128i*>(s.gliding));
    L dcIn = L::load(s.dcIn), dcOut = L::load(s.dcOut), vcaState = L::load(s.vcaState);
    const L dcKeep = L::load(s.dcKeep), trackingOffset = L::load(s.trackingOffset);
    const L pressure = L::load(s.pressure);
    // The last output of each lane carries over from the previous run, because the feedback path
    // reads it before this sample's output exists.
    L out = sources[10];

    for (int64_t i = from; i < to; ++i)
    {
        // The sources still hold the previous sample's values here; they are refreshed further
        // down. That one-sample delay lets an oscillator or the output modulate itself. With left
        // 1, right 0 and mix 0.25, the blend is 0.75 before the wheel scales it.
        const L sl = sources[c.left1];
        const L t = ((sources[c.right1] - sl) * mix + sl) * wheel;
        // All ones in a lane that glides and whose count is 0 or more. The same mask is later
        // added to the count as −1, so the count steps down to −1 and rests there.
        const __m128i counting = _mm_and_si128(gliding, _mm_cmpgt_epi32(glideCount, _mm_set1_epi32(-1)));
        const L glide = _mm_castsi128_ps(counting);
        const L count = _mm_cvtepi32_ps(glideCount);
        // The values are computed from the count rather than accumulated, so no rounding error
        // builds up. At count 0 the offset is 0 and the ratio exactly 1, which ends the glide on
        // the new note.
        glideSemitones = selectLanes(glide, negated(count) * semitoneStep, glideSemitones);
        glideRatio = selectLanes(glide, one - count * ratioStep, glideRatio);
        glideCount = _mm_add_epi32(glideCount, counting);

        // Modulation −1 maps to table position 0, 0 to 488 and 1 to 976. The upper bound passed is
        // 1022, as readLanes reads the entry after the index too.
        const L w =
            readLanes(c.ratioTable, boundedPositionLanes(((t + one) * L::all(0.5f) * L::all(976.0f)).v,
                                                         zero.v, L::all(1022.0f).v));
        // bendFactor already contains 1 / sample rate, so a frequency in Hz times this product is
        // a phase increment: 440 Hz at 44100 without bend or glide gives about 0.00998 cycles per
        // sample.
        const L common = glideRatio * bend;
        // Each smoother covers a part of the distance to its target per sample, an exponential
        // approach that setSmootherTargets ends.
        if (anyMixerMoving)
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                mixer[j] = selectLanes(mixerMoving, mixer[j] + (mixerTarget[j] - mixer[j]) * a, mixer[j]);
        if (anyFilterMoving)
#pragma GCC unroll 2
            for (int j = 0; j < 2; ++j)
                filter[j] = selectLanes(filterMoving,
                                        filter[j] + (filterTarget[j] - filter[j]) * filterRate[j], filter[j]);

        L shapes[3];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j)
        {
            // A bypass of 1 makes the factor 1 whatever w is, and a bypass of 0 leaves w itself,
            // so the choice needs no branch.
            const L factor = (one - w) * bypass[j] + w;
            // Half a cycle per sample is the highest increment allowed, which also lets the wrap
            // below work with a single subtraction: a phase below 1 plus 0.5 stays below 2.
            const L o = lesser(L::all(0.5f), rangeBase[j] * common * factor * drift[j]);
            // A floor of one millionth keeps a zero increment from dividing by zero.
            const L inverseO = divided(one, greater(o, L::all(1e-6f)));
            // The shape is taken at the phase before it advances, so a note's first sample sounds
            // at its start phase.
            shapes[j] = selectShapes<pulseShapes, triangleShapes>(phase[j], o, inverseO, width[j], masks[j]);
            phase[j] = phase[j] + o;
            phase[j] = phase[j] - L(_mm_and_ps(_mm_cmpge_ps(phase[j].v, one.v), one.v));
        }
        const L noise = L::loadUnaligned(c.noise + 4 * i);
        const L amp = L::loadUnaligned(c.amp + 4 * i);
        const L filterEnvelope = L::loadUnaligned(c.filter + 4 * i);
        // Refreshed after t was formed, for the next sample to read. Entries 7 and 9 are missing
        // because they hold velocity and the note's random value, which setNote writes once per
        // note.
        sources[0] = shapes[0];
        sources[1] = shapes[1];
        sources[2] = shapes[2];
        sources[3] = L::all(c.lfo[i]);
        sources[4] = noise;
        sources[5] = amp;
        sources[6] = filterEnvelope;
        sources[8] = pressure;
        if (anyOutputMoving)
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                output[j] = selectLanes(outputMoving, output[j] + (outputTarget[j] - output[j]) * outputRate,
                                        output[j]);

        // Without feedback in any lane the previous output is not read, so one sample need not
        // wait for the last to leave the filter.
        L x = zero;
        if (const __m128 fed = _mm_cmpneq_ps(output[0].v, zero.v); _mm_movemask_ps(fed) != 0)
            x = _mm_and_ps(fed, softLanes(out * output[0]).v);
        x += mixer[0] * shapes[0] + mixer[1] * shapes[1] + mixer[2] * shapes[2] + mixer[3] * noise;
        // output[3] fades between the clean sum at 0 and the fully saturated one at 1.
        x += output[3] * (softLanes(x) - x);

        const L resonance = filter[1];
        // A position on the cutoff table, not a frequency: modulation, envelope, base cutoff,
        // glide and key tracking add up on a scale from 0 to 1 before the table turns the sum into
        // Hz.
        const L position =
            m * t + (filterEnvelope * contour + filter[0]) + glideSemitones * trackingGlide + trackingOffset;
        const L clamped = clampLanes(position, zero, one);
        // Repeats cutoffHz lane by lane, including its result of position 0 for a NaN.
        const L p = L::all(100.0f) * L(_mm_and_ps(_mm_cmpgt_ps(clamped.v, zero.v), lesser(one, clamped).v));
        const L fc = clampLanes(readLanes(c.cutoffs, p), L::all(cutoffMinimum), L::all(cutoffMaximum));
        // The added noise scales with resonance, so a filter without resonance gets none. The tiny
        // alternating term keeps the filter's states from decaying into denormal numbers, which
        // are slow to compute, and its changing sign avoids an offset.
        const L input =
            x + L::loadUnaligned(c.draws + 4 * i) * nd * resonance + L::all((i & 1) == 0 ? 1e-24f : -1e-24f);
        const L gain = output[1];
        L filtered;
        if (classic)
        {
            // The classic ladder runs two passes per sample, so the angle is π · fc over twice the
            // sample rate.
            const L wc = divided(L::all(3.14159265f) * fc, two * fs);
            const L w2 = wc * wc;
            // With tan(w) approximated as (15w − w³) / (15 − 6w²), this is tan(w) / (1 + tan(w)),
            // the gain of one trapezoidal one-pole stage, without a call to tan.
            const L G = divided(w2 * wc - L::all(15.0f) * wc,
                                w2 * wc + L::all(6.0f) * w2 - L::all(15.0f) * wc - L::all(15.0f));
            const L k = one - G;
            const L K = one + L::all(4.1f) * resonance;
            L* st = ladder;
            // The states' share of the last stage's output: running the four stages gives y4 = G⁴
            // · u + k · S.
            const L S = ((st[0] * G + st[1]) * G + st[2]) * G + st[3];
            const L G2 = G * G;
            // Solves the feedback loop without a delay. Putting that y4 into u = (K + 1) · input −
            // K · y4 gives u · (1 + K · G⁴) = (K + 1) · input − K · k · S. The saturation applies
            // to the right-hand side before the division, and both passes use the same u.
            const L u = divided(softLanes((K + one) * input - K * k * S), one + K * G2 * G2);
            L y4 = zero;
            for (int pass = 0; pass < 2; ++pass)
            {
                const L y1 = k * st[0] + G * u;
                const L y2 = k * st[1] + G * y1;
                const L y3 = k * st[2] + G * y2;
                y4 = k * st[3] + G * y3;
                // The trapezoidal state update, 2y − s. It has to come after all four outputs,
                // which read the old states.
                st[0] = two * y1 - st[0];
                st[1] = two * y2 - st[1];
                st[2] = two * y3 - st[2];
                st[3] = two * y4 - st[3];
            }
            filtered = y4 * gain;
        }
        else
        {
            // The polynomial stands in for 1 − exp(−π · fc / fs), the one-pole coefficient for
            // half a sample: at fc / fs = 0.25 both give about 0.544. The filter therefore steps
            // twice per sample.
            const L g = divided(fc, fs);
            const L G = g * (L::all(3.1329901f) +
                             g * (L::all(-4.7885914f) + g * (L::all(4.310785f) - L::all(1.8571973f) * g)));
            const L k1 = one - G;
            const L k = L::all(2.1f) * resonance;
            L* y = ladder;
            // The feedback sums two last-stage values one sample apart, so k, at 2.1 times the
            // resonance, acts like 4.2 times on their mean. This first half-step's input is
            // saturated; the second one's, b, is not.
            const L in = softLanes(input - k * (ladder[4] + y[3]));
            const L m1 = k1 * y[0] + G * in;
            const L m2 = k1 * y[1] + G * m1;
            const L m3 = k1 * y[2] + G * m2;
            const L m4 = k1 * y[3] + G * m3;
            const L b = input - k * (ladder[5] + m4);
            const L y1 = k1 * m1 + G * b;
            const L y2 = k1 * m2 + G * y1;
            const L y3 = k1 * m3 + G * y2;
            const L y4 = k1 * m4 + G * y3;
            // The old last-stage value has to be saved before y[3] is overwritten, since the next
            // sample's feedback needs both.
            ladder[4] = y[3];
            ladder[5] = m4;
            y[0] = y1;
            y[1] = y2;
            y[2] = y3;
            y[3] = y4;
            // The output gain rises with resonance: at resonance 1, k is 2.1 and the factor 2.575,
            // applied ahead of the final saturation.
            filtered = softLanes((one + L::all(0.75f) * k) * y4) * gain;
        }

        // A one-pole high-pass that removes any constant offset: with a steady input the
        // difference is 0 and dc shrinks by dcKeep each sample. dcIn and dcOut must be updated
        // after this line, not before.
        const L dc = (dcOut + filtered - dcIn) * dcKeep;
        dcIn = filtered;
        dcOut = dc;
        vcaState += (t * vca - vcaState) * a;
        // With amplitude modulation off, vca is 0 and vcaState moves towards 0, so the factor
        // settles at 1. With it on, the factor is the smoothed modulation itself.
        out = dc * (one - vca + vcaState) * amp;
        sources[10] = out;
        // Voice by voice, as they would have added one after another.
        const __m128 add = (output[2] * out).v;
        const __m128 add1 = _mm_shuffle_ps(add, add, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 add2 = _mm_movehl_ps(add, add);
        const __m128 add3 = _mm_shuffle_ps(add, add, _MM_SHUFFLE(3, 3, 3, 3));
        __m128 sumLeft = _mm_add_ss(_mm_load_ss(left + i), add);
        __m128 sumRight = _mm_add_ss(_mm_load_ss(right + i), add);
        sumLeft = _mm_add_ss(sumLeft, add1);
        sumRight = _mm_add_ss(sumRight, add1);
        // renderPiece sends a single voice down the other path, so lanes 0 and 1 hold real voices
        // here. Lanes 2 and 3 may be copies of the first voice, which would sound again if they
        // were added without this test.
        if (c.voices > 2)
        {
            sumLeft = _mm_add_ss(sumLeft, add2);
            sumRight = _mm_add_ss(sumRight, add2);
        }
        if (c.voices > 3)
        {
            sumLeft = _mm_add_ss(sumLeft, add3);
            sumRight = _mm_add_ss(sumRight, add3);
        }
        _mm_store_ss(left + i, sumLeft);
        _mm_store_ss(right + i, sumRight);
    }

    // Just what the loop changes goes back. Widths, drift and targets were read alone, and a
    // control update between runs is what alters them.
    for (int j = 0; j < 3; ++j)
        phase[j].store(s.phase[j]);
    for (int j = 0; j < 4; ++j)
    {
        mixer[j].store(s.mixer[j]);
        output[j].store(s.output[j]);
    }
    for (int j = 0; j < 2; ++j)
        filter[j].store(s.filter[j]);
    for (int j = 0; j < (classic ? 4 : 6); ++j)
        ladder[j].store(classic ? s.classic[j] : s.modern[j]);
    for (int j = 0; j < 11; ++j)
        sources[j].store(s.sources[j]);
    glideSemitones.store(s.glideSemitones);
    glideRatio.store(s.glideRatio);
    _mm_store_si128(reinterpret_cast<__m128i*>(s.glideCount), glideCount);
    dcIn.store(s.dcIn);
    dcOut.store(s.dcOut);
    vcaState.store(s.vcaState);
}

using FourVoiceRun = void (*)(FourVoiceLanes&, const FourVoiceShared&, int64_t, int64_t, float*, float*);
/** Indexed by 2 · pulse shapes + triangle shapes. */
constexpr FourVoiceRun fourVoiceRuns[4] = {
    &renderFourVoiceSamples<false, false>,
    &renderFourVoiceSamples<false, true>,
    &renderFourVoiceSamples<true, false>,
    &renderFourVoiceSamples<true, true>,
};

// Note 69 gives 440 Hz and each 12 semitones double it, so 57 gives 220. The note may be
// fractional, which is how the unison detune reaches the pitch.
float noteFrequency(float note)
{
    return 440.0f * std::exp2((note - 69.0f) / 12.0f);
}
} // namespace

// ---- MIDI and notes ---------------------------------------------------------------------------

bool MiniClone::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const TarnMidiEvent m = TarnMidiEvent::fromBytes(message);
    const uint8_t kind = m.kindOf();
    // These kinds are put off until their sample is due. A note-on is not among them: it keeps its
    // delay and is scheduled through the voice's start or retarget.
    if ((kind == 0x20 || kind == 0x30 || kind == 0x40 || kind == 0x50 || kind == 0x60) && m.delay > 0)
    {
        // Controller 123 is queued one sample earlier than its own time, so it is due before other
        // messages for that offset; a delay of 1 becomes 0.
        const int32_t at = kind == 0x40 && m.key == 123 ? m.delay - 1 : m.delay;
        queueMidiEvent(at, message, kind == 0x30 ? 16 : 8);
        return true;
    }
    switch (kind)
    {
    case 0x10:
        // A note-on outside dispatch needs room in the event queue. Without it the note is
        // dropped, yet the message still counts as handled.
        if (!hasEventSpace() && !dispatchingMidiEvent) return true;
        if (unison)
        {
            bool handed = false;
            // In unison, voices still held move to the new key together and keep their own detune.
            // Three new ones start when there is none to hand over.
            for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                if (v->state >= 2)
                {
                    legatoRetarget(m, v);
                    handed = true;
                }
            if (handed) return true;
            // The detunes are multiplied by unisonDetune in setNote: at 0.5 the voices lie at the
            // key, 0.12 semitones above and 0.12 below. The chain stops at the first voice that is
            // refused.
            if (noteOnVoice(m, 0.0f) && noteOnVoice(m, 0.24f)) noteOnVoice(m, -0.24f);
            return true;
        }
        noteOnVoice(m, 0.0f);
        return true;
    case 0x20:
    case 0x80:
        // Needs queue room as well, because a release can queue a retarget to a key that is still
        // held.
        if (hasEventSpace() || dispatchingMidiEvent) noteOff(m);
        return true;
    case 0x30:
        if (const auto pitch = decodePitchEvent(m.bend, m.key, m.value, m.semitoneOffset))
        {
            bendSemitones = pitch->semitones();
            // The bend ratio and 1 / sample rate are folded into one factor, so the sample loops
            // multiply once. Twelve semitones up double it; no bend leaves 1 / sample rate, not 1.
            bendFactor = std::exp2(bendSemitones / 12.0f) / sampleRate();
        }
        return true;
    case 0x40:
    case 0xB0:
        handleController(m.key, m.value);
        return true;
    case 0x50:
    case 0xD0:
    {
        // A square curve that reaches 1 at 127 and about 0.25 at 64. For this kind the amount
        // arrives in the key field.
        const float p = float(m.key * m.key) * 6.200012e-5f + 1e-8f;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            stateOf(v).pressure = p;
        return true;
    }
    case 0x60:
    case 0xA0:
    {
        const float p = float(m.value * m.value) * 6.200012e-5f + 1e-8f;
        // Key 0 addresses all active voices; any other key reaches the voices playing it.
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (m.key == 0 || v->key == m.key) stateOf(v).pressure = p;
        return true;
    }
    default:
        return false;
    }
}

void MiniClone::noteOff(const TarnMidiEvent& m)
{
    // A key of 128 or more stands for key − 128 let go by the pedal. It leaves the held notes
    // alone, offers no key to fall back to and applies to voices in state 2.
    const bool pedalRelease = m.key >= 128;
    const int32_t key = pedalRelease ? m.key - 128 : m.key;
    const TarnMidiEvent* fallbackNote = pedalRelease ? nullptr : heldNotes.noteOff(key);
    const TarnMidiEvent fallback = fallbackNote != nullptr ? *fallbackNote : TarnMidiEvent{};
    for (TarnVoice* head = activeHead; head != nullptr; head = head->nextInUser)
    {
        if (head->key != key) continue;
        // States as this code sets them: 4 after a retarget, 2 with the key up but the pedal down,
        // 1 released, and 0 cut off with a fast fade.
        if (pedalRelease ? head->state != 2 : head->state < 1) continue;
        Voice& v = stateOf(head);
        // A start still more than a sample away belongs to a later press of the key. One sample
        // away is a note-on at this very offset (starts land one sample after their offset):
        // skipping it would leave that note sounding with its key up.
        if (v.startDelay > 1 || v.retargetDelay != 0) continue;
        // With the pedal down the voice keeps sounding in state 2 until the pedal release comes
        // for its key.
        if (head->state >= 2 && sustainPedal)
        {
            head->state = 2;
            continue;
        }
        // With one voice or in unison, letting go of a key returns to another key still held
        // instead of releasing.
        if (fallbackNote != nullptr && (polyphonyCount == 1 || unison))
        {
            if (dispatchingMidiEvent)
            {
                v.retargetDelay = 0;
                // The glide starts from the pitch sounding now, frequency times the current glide
                // ratio, so a release in the middle of a glide makes no jump. The arguments are
                // evaluated before setNote replaces the key and the frequency.
                setNote(head, fallback, false, v.frequency * v.glideRatio,
                        float(head->key) + v.glideSemitones, v.detuneOffset);
                head->state = 4;
                setSmootherTargets(v);
            }
            else
            {
                v.startDelay = v.retargetDelay = 0;
                queueEvent(head, eventRetarget, fallback, 0, 0.0f, 0.0f, 0.0f, 0.0f, true);
                // The two flags tell pending events apart: eventQueued marks a start,
                // retargetQueued a retarget. Controller 123 leaves voices with either one alone.
                head->eventQueued = false;
                v.retargetQueued = true;
            }
            continue;
        }
        // Disowns events still queued for the voice: handleNoteEvent drops an event whose id no
        // longer matches.
        head->eventId = -1;
        head->state = 1;
        v.ampEnvelope.release();
        v.filterEnvelope.release();
    }
}

void MiniClone::handleController(int32_t number, int32_t value)
{
    const float fs = sampleRate();
    switch (number)
    {
    case 1:
        setParameter(pModWheel, float(value) / 127.0f);
        break;
    case 64:
        sustainPedalController(value, 2);
        break;
    case 120:
        // Controller 120 silences all voices, the pending ones included, and forgets the held
        // keys. The fade lasts 1.5 ms, which is 72 samples at 48 kHz, to avoid a click.
        heldNotes.clear();
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            v->eventId = -1;
            v->state = 0;
            stateOf(v).ampEnvelope.releaseFast(int64_t(fs * 0.001f * 1.5f));
        }
        break;
    case 121:
    {
        // Zero bend is the bare 1 / sample rate, because the factor also converts Hz to cycles per
        // sample.
        bendFactor = 1.0f / fs;
        bendSemitones = 0.0f;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            stateOf(v).pressure = 0.0f;
        sustainPedalController(0, 2);
        break;
    }
    case 123:
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            Voice& s = stateOf(v);
            // Unlike controller 120, this spares voices whose start or retarget is still to come,
            // and it takes just the cut voices' keys off the held notes.
            if (s.startDelay != 0 || v->eventQueued || s.retargetQueued) continue;
            v->eventId = -1;
            v->state = 0;
            s.ampEnvelope.releaseFast(int64_t(fs * 0.001f * 1.5f));
            heldNotes.removeNote(v->key);
        }
        break;
    default:
        break;
    }
}

void MiniClone::queueEvent(TarnVoice* v, int32_t kind, const TarnMidiEvent& m, int32_t delay,
                           float previousFrequency, float previousKey, float detune, float retrigger,
                           bool keepId)
{
    // kind decides which fields count on arrival: a retarget reads the message, delay and
    // retrigger flag, while a start reads the message, delay, previous pitch and detune.
    NotePayload payload;
    payload.kind = kind;
    payload.message = m;
    payload.delay = delay;
    payload.previousFrequency = previousFrequency;
    payload.previousKey = previousKey;
    payload.detune = detune;
    payload.retrigger = retrigger;
    queueNotePayload(v, payload, keepId);
}

bool MiniClone::noteOnVoice(const TarnMidiEvent& m, float detune)
{
    const int32_t h = heldNotes.size();
    const int32_t limit = polyphony;
    // A polyphony of 0 means no limit, so full stays false.
    const bool full = limit != 0 && activeCount == limit;
    // Mode 2 glides from the last note in any case, mode 1 just when another key is already held;
    // the count is therefore taken before the new note is recorded.
    const bool glide = glideMode == 2 || (glideMode == 1 && h > 0);
    // With all voices busy, a gliding note moves a sounding voice to the new key instead of
    // cutting one off and starting another.
    if (full && glide)
    {
        TarnVoice* v = nullptr;
        if (heldNotes.size() < limit)
        {
            v = TarnVoiceManager::findVoiceToSteal(activeHead, false);
            // A voice already released or cut is not worth gliding from, so the note goes on to a
            // normal start.
            if (v != nullptr && v->state < 2) v = nullptr;
        }
        else
        {
            // With at least as many held keys as voices, the last voice in the active list is
            // taken; the loop just walks to the tail.
            for (v = activeHead; v != nullptr && v->nextInUser != nullptr; v = v->nextInUser)
            {
            }
        }
        if (v != nullptr) return legatoRetarget(m, v);
    }
    // A previous frequency of 0 tells setNote not to glide.
    const float previousFrequency = glide ? lastFrequency : 0.0f;
    const float previousKey = glide ? float(lastKey) : float(m.key);
    if (observer == nullptr) return false;
    // Slots too small for the voice would be written past their ends.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return false;
    // The answer stays 0 unless the observer writes to it, so silence counts as a refusal. The
    // question comes before the held notes and the voices are touched, which leaves nothing to
    // undo.
    int32_t answer = 0;
    observer->notify(this, kindMayStartVoice, voiceCost, &answer, int64_t(sizeof answer), 0.0f);
    if (answer != 1) return false;
    if (!heldNotes.noteOn(m)) return false;
    TarnVoice* v = startVoice(voiceCost);
    // The key is already recorded as held, so the note counts as accepted although no voice came
    // free for it.
    if (v == nullptr) return true;
    // The slot may hold another engine's bytes or an older note's: every field starts afresh,
    // also for a voice whose start event is cancelled before it runs.
    Voice& state = stateOf(v);
    state = Voice{};
    v->key = m.key;
    const int32_t offset = std::max(m.delay, 0);
    if (dispatchingMidiEvent)
    {
        startNote(v, m, offset, previousFrequency, previousKey, detune);
    }
    else
    {
        // The delay is set now although startNote sets it again later: noteOff and controller 123
        // read it in the meantime to see that this voice has not started.
        state.startDelay = offset;
        state.retargetDelay = 0;
        queueEvent(v, eventStart, m, offset + 1, previousFrequency, previousKey, detune, 0.0f, false);
    }
    return true;
}

bool MiniClone::legatoRetarget(const TarnMidiEvent& m, TarnVoice* v)
{
    // Envelopes carry on just when the voice is still held, no note event is queued for this delay
    // and key, and retrigger mode is off; in all other cases they restart.
    const bool legato = v->state >= 2 && !hasQueuedNoteEvent(m.delay, m.key) && !retriggerMode;
    if (!heldNotes.noteOn(m)) return false;
    // Far above the amplitude and state that make up the usual sum, and replaced by that sum after
    // the next rendered piece.
    v->stealPriority = 1000.0f;
    if (dispatchingMidiEvent)
        applyRetarget(v, m, std::max(m.delay, 0), !legato);
    else
    {
        // The payload carries the choice as a float; handleNoteEvent takes anything above 0 as a
        // restart of the envelopes.
        queueEvent(v, eventRetarget, m, std::max(m.delay, 0) + 1, 0.0f, 0.0f, 0.0f, legato ? 0.0f : 1.0f,
                   true);
        v->eventQueued = false;
        stateOf(v).retargetQueued = true;
    }
    return true;
}

void MiniClone::handleNoteEvent(const NoteEvent* event)
{
    // An id that differs means the voice was released, cut or reused after the event was queued,
    // so the event no longer concerns it.
    if (event == nullptr || event->voice == nullptr || event->eventId != event->voice->eventId) return;
    NotePayload p;
    std::memcpy(&p, event->payload, sizeof p);
    if (p.kind == eventRetarget)
        applyRetarget(event->voice, p.message, p.delay, p.retrigger > 0.0f);
    else if (p.kind == eventStart)
        startNote(event->voice, p.message, p.delay, p.previousFrequency, p.previousKey, p.detune);
}

void MiniClone::stealVoice(TarnVoice* voice, float*)
{
    // The stolen voice is not removed here. It fades over 50 ms, 2400 samples at 48 kHz, and
    // renderPiece returns it once its envelope has finished.
    if (voice == nullptr) return;
    voice->eventId = -1;
    voice->state = 0;
    stateOf(voice).ampEnvelope.releaseFast(int64_t(sampleRate() * 0.001f * 50.0f));
}

void MiniClone::freeVoice(TarnVoice* voice, float* declick)
{
    // The cost is read and reported before the base class takes the voice back, since the slot's
    // fields can't be relied on afterwards.
    if (voice != nullptr && voice->cost != 0) notifyVoiceCost(kindVoiceEnded, voice->cost);
    TarnVoiceUser::freeVoice(voice, declick);
}

// ---- render frame -----------------------------------------------------------------------------

void MiniClone::renderVoices(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                             int64_t offset)
{
    // Nothing to render into before prepare sized the block buffers.
    const int64_t prepared = int64_t(lfoBuffer.size());
    if (prepared == 0 || outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr || frames <= 0)
        return;
    // Runs before rendering, so that a note starting within this block is already in the active
    // list with its start delay set.
    if (noteEventsPending || noteEventCount > 0) processNoteEvents();
    // A polyphony change waits until the next render call. Queued events go first, as they point
    // at voices about to be released; then the voices are released, the new limit is set, and the
    // observer hears of it.
    if (polyphonyChanged)
    {
        noteEventCount = 0;
        noteEventsPending = false;
        releaseAllVoices();
        setPolyphony(polyphonyCount);
        if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
        polyphonyChanged = false;
    }
    // The buffers hold one prepared block: a longer call renders in pieces of that size.
    for (int64_t done = 0; done < frames;)
    {
        const int64_t n = std::min(prepared, frames - done);
        // Start and retarget delays count down by the frames of each piece, so splitting a call
        // does not move a note in time.
        renderPiece(outputs[0] + offset + done, outputs[1] + offset + done, n, flags);
        done += n;
    }
}

void MiniClone::renderPiece(float* left, float* right, int64_t frames, int64_t* flags)
{
    // The LFO runs even without voices, so its phase does not depend on whether notes are playing.
    for (int64_t i = 0; i < frames; ++i)
        lfoBuffer[size_t(i)] = lfo.tick() * lfoScale + lfoOffset;
    // Clears bit 1 of the caller's flags as soon as one voice is active, ahead of rendering, so a
    // voice that ends in this piece still counts.
    if (activeHead != nullptr && flags != nullptr) *flags &= ~int64_t(2);
    auto retire = [&](TarnVoice* head, bool alive)
    {
        if (alive) return;
        unlinkVoice(head);
        // Kept in a local because the voice goes back to the pool before the observer is told.
        const int32_t cost = head->cost;
        returnVoice(head);
        if (cost != 0) notifyVoiceCost(kindVoiceEnded, cost);
    };
    // Voices that follow one another in the list and sound from the first frame go up to four at
    // a time; any other voice first lets those waiting render, so that every voice draws its
    // random values and adds into the outputs in list order, as alone.
    TarnVoice* waiting[4];
    int count = 0;
    auto flush = [&]
    {
        if (count == 1)
            retire(waiting[0], renderVoice(waiting[0], left, right, frames));
        else if (count > 1)
        {
            bool alive[4];
            renderVoicesSideBySide(waiting, count, left, right, frames, alive);
            for (int k = 0; k < count; ++k)
                retire(waiting[k], alive[k]);
        }
        count = 0;
    };
    for (TarnVoice* head = activeHead; head != nullptr;)
    {
        // Read before rendering, since retiring the voice unlinks it from the list.
        TarnVoice* next = head->nextInUser;
        const Voice& v = stateOf(head);
        if (!voicesSideBySide)
            retire(head, renderVoice(head, left, right, frames));
        else if (v.startDelay > frames)
            renderVoice(head, left, right, frames); // counts down; draws and adds nothing
        else if (v.startDelay > 0 || v.retargetDelay > 0)
        {
            // A voice that starts or changes note within the piece needs its own sample range,
            // which lanes running in step can't give it, so it renders alone.
            flush();
            retire(head, renderVoice(head, left, right, frames));
        }
        else
        {
            waiting[count++] = head;
            if (count == 4) flush();
        }
        head = next;
    }
    // Up to three voices may still be waiting when the list ends.
    flush();
    addDeclickTail(left, right, frames, declickFactor);
}

// ---- voice ------------------------------------------------------------------------------------

void MiniClone::startNote(TarnVoice* head, const TarnMidiEvent& m, int32_t delay, float previousFrequency,
                          float previousKey, float detune)
{
    Voice& v = stateOf(head);
    head->eventQueued = false;
    v.startDelay = delay;
    v.retargetDelay = 0;
    // Entry 10, the last output, is not covered here; setNote clears it for a fresh note.
    std::fill(v.modSources, v.modSources + 10, 0.0f);
    setNote(head, m, true, previousFrequency, previousKey, detune);

    const float a = values[pAnalog];
    // One random offset shared by the oscillators, plus a small one each whose spread grows with
    // the analog setting: at 0 they start at most 0.0095 cycles apart, at 1 about 0.2.
    const float r = randomUnipolar() * 0.8f;
    float u[4], b[4];
    randomUnipolar4(u);
    randomBipolar4(b);
    QuadOscillator& o = v.oscillators;
    for (int k = 0; k < 4; ++k)
    {
        float p = (a + 0.05f) * u[k] * 0.19f + r;
        if (p >= 1.0f) p -= 1.0f;
        o.types[k] = 0;
        o.pulsePosition[k] = 0.5f;
        o.phase[k] = p;
        o.pulseBase[k] = a * b[k] * 0.05f;
    }
    for (int k = 0; k < 3; ++k)
        o.setWaveform(k, oscShape[k]);

    v.noiseColour = 0;
    v.pinkState[0] = 0.0f;
    v.pinkState[1] = 0.01f;
    v.pinkState[2] = v.pinkState[3] = 0.0f;
    v.brownState = 0.0f;
    v.vcaState = 0.0f;
    const float fs = sampleRate();
    v.ampEnvelope.trigger(ampSettings, fs);
    v.filterEnvelope.trigger(filterSettings, fs);
    // Computes the targets from the current parameters; the loop that follows jumps the smoothers
    // onto them, so a new note does not fade in from the zeros of a cleared voice.
    setSmootherTargets(v);
    for (Smoother* s : {&v.mixerSmoother, &v.filterSmoother, &v.outputSmoother})
    {
        std::copy(s->target, s->target + 4, s->current);
        s->moving = false;
    }
    for (int k = 0; k < 4; ++k)
    {
        v.drift[k] = 0.0f;
        // The middle of the range, which controlUpdate maps to a drift of 0, in line with the
        // drift set here.
        v.driftPosition[k] = 0.5f;
        v.driftVelocity[k] = 0.0f;
    }
}

void MiniClone::setNote(TarnVoice* head, const TarnMidiEvent& m, bool fresh, float b, float c, float detune)
{
    Voice& v = stateOf(head);
    const float fs = sampleRate();
    head->key = m.key;
    v.detuneOffset = detune;
    v.note = detune * unisonDetune + float(m.key);
    v.frequency = noteFrequency(v.note);
    // b is the frequency the glide starts from, with 0 for none, and c the matching key.
    if (b != 0.0f && glideMode != 0)
    {
        const int32_t diff = int32_t(m.key) - int32_t(c);
        // The time grows with the distance, at a different rate up and down; the downward factor
        // is negative so that it cancels the negative difference. With glideTime 1, an octave up
        // at 48 kHz takes 34827 samples.
        const int32_t n = int32_t(glideTime * (diff >= 0 ? 0.0604651f : -0.0976744f) * float(diff) * fs);
        v.glideCount = n;
        // An octave up starts at ratio 0.5 and offset −12. The steps are chosen so that 1 − n ·
        // step and −n · step give these values at the full count and 1 and 0 at count 0; an n of 0
        // gets zero steps rather than a division.
        v.glideRatio = b / v.frequency;
        v.glideSemitones = c - float(m.key);
        v.glideRatioStep = n != 0 ? (1.0f - b / v.frequency) / float(n) : 0.0f;
        v.glideSemitoneStep = n != 0 ? (float(m.key) - c) / float(n) : 0.0f;
    }
    else
    {
        v.glideCount = 0;
        v.glideRatio = 1.0f;
        v.glideSemitones = 0.0f;
        v.glideRatioStep = v.glideSemitoneStep = 0.0f;
    }
    // Remembers the note's own pitch, not where a glide currently stands, as the starting point
    // for the next new voice.
    lastFrequency = v.frequency;
    lastKey = m.key;
    v.retargetQueued = false;
    // A velocity of 127 gives h = 0.618 and 1.618 · 0.618 = 1; 64 gives about 0.41.
    const float h = float(m.value) * 0.0048664f;
    v.modSources[7] = (1.0f + h) * h;
    v.modSources[9] = randomUnipolar();
    if (fresh)
    {
        // A countdown of 1 puts a control update ahead of the note's very first sample.
        v.controlCountdown = 1;
        v.modSources[10] = 0.0f;
        v.dcLastInput = v.dcLastOutput = 0.0f;
        const float w = 20.0f / fs;
        // Becomes the output high-pass's loss per sample: at 48 kHz about 0.0012, so each step
        // keeps about 0.9988.
        v.dcCoefficient = ((1.448f * w - 3.482f) * w + 2.897f) * w;
    }
}

void MiniClone::applyRetarget(TarnVoice* head, const TarnMidiEvent& m, int32_t delay, bool retrigger)
{
    Voice& v = stateOf(head);
    // With a delay the message is just parked in the voice. renderVoice ends a piece at that
    // sample and calls this again with delay 0.
    v.retargetDelay = delay;
    if (delay > 0)
    {
        v.pendingMessage = m;
        v.pendingRetrigger = retrigger;
        return;
    }
    // Glides from the pitch sounding now; the detune is passed along so a unison voice keeps its
    // place.
    setNote(head, m, false, v.frequency * v.glideRatio, float(head->key) + v.glideSemitones, v.detuneOffset);
    head->state = 4;
    if (retrigger)
    {
        const float fs = sampleRate();
        v.vcaState = 0.0f;
        v.ampEnvelope.trigger(ampSettings, fs);
        v.filterEnvelope.trigger(filterSettings, fs);
    }
    setSmootherTargets(v);
}

void MiniClone::setSmootherTargets(Voice& v)
{
    auto load = [](Smoother& s, const float* target, int lanes)
    {
        bool moving = false;
        for (int k = 0; k < lanes; ++k)
            moving = moving || s.current[k] != target[k];
        for (int k = 0; k < 4; ++k)
            s.target[k] = target[k];
        // An exponential approach would creep towards its target for a very long time. Snapping
        // values within 1e-6 of it clears the moving flag, and the sample loops then skip that
        // smoother.
        if (moving)
        {
            moving = false;
            for (int k = 0; k < lanes; ++k)
            {
                if (std::fabs(s.current[k] - s.target[k]) < 1e-6f) s.current[k] = s.target[k];
                moving = moving || s.current[k] != s.target[k];
            }
        }
        s.moving = moving;
    };
    for (int k = 0; k < 4; ++k)
    {
        // Measured against the old target, so this has to run before load overwrites it. A jump of
        // 1 gives a rate of 1 and no change gives 0.0099: large moves follow quickly, small ones
        // about a hundred times more slowly.
        const float d = v.filterSmoother.target[k] - filterTargets[k];
        const float d2 = d * d;
        v.filterSmoothRate[k] = (d2 * d2 + 0.01f) * 0.990099f;
    }
    load(v.mixerSmoother, mixerLevels, 4);
    // The filter smoother has just two live lanes, cutoff position and resonance; the other two
    // are copied as targets but don't set the moving flag.
    load(v.filterSmoother, filterTargets, 2);
    load(v.outputSmoother, outputLevels, 4);
}

void MiniClone::controlUpdate(Voice& v, const float* r)
{
    setSmootherTargets(v);
    // Rounds the parameter to three colours: below 0.25 gives 0, from 0.25 gives 1 and from 0.75
    // gives 2. fillNoise has already filled the block by now, so a change is heard from the next
    // block on.
    v.noiseColour = std::min(int32_t(2.0f * values[pNoiseColor] + 0.5f), 2);
    const float e = 1.0f / sampleRate();
    for (int k = 0; k < 4; ++k)
    {
        float& velocity = v.driftVelocity[k];
        // A random push and a drag proportional to speed make the drift a slow, bounded wander.
        velocity += r[k] * 10000.0f * e;
        velocity -= 2.0f * velocity * e;
        float p = v.driftPosition[k] + velocity * e;
        // Positions that leave 0 … 1 are mirrored back inside: 1.1 becomes 0.9.
        if (p > 1.0f) p = 2.0f - p;
        if (p < 0.0f) p = -p;
        v.driftPosition[k] = p;
        // The smoothstep curve flattens near both ends. Position 0.5 gives a drift of 0 and
        // position 1 gives 0.0056, close to 10 cents once scaled by an analog setting of 1.
        const float s = (3.0f - 2.0f * p) * p * p;
        v.drift[k] = (2.0f * s - 1.0f) * 0.0056f;
    }
    for (int k = 0; k < 3; ++k)
        v.oscillators.setWaveform(k, oscShape[k]);
}

void MiniClone::fillNoise(Voice& v, int64_t frames)
{
    float* out = noiseBuffer.data();
    switch (v.noiseColour)
    {
    case 1:
        fillRandomBipolar(out, frames);
        for (int64_t i = 0; i < frames; ++i)
        {
            const float g = 0.1f * out[i];
            float s = v.brownState + g;
            // A step that would leave −1 … 1 is taken in the opposite direction, which keeps the
            // random walk inside.
            if (s > 1.0f || s < -1.0f) s = v.brownState - g;
            v.brownState = s;
            out[i] = s;
        }
        break;
    case 2:
    {
        // Four one-pole filters of white noise with staggered poles add up to roughly pink noise;
        // the one with pole 0 is white noise delayed by one sample.
        static constexpr float poles[4] = {0.99765f, 0.963f, 0.57f, 0.0f};
        static constexpr float inputs[4] = {0.0990460f, 0.2965164f, 1.0526913f, 0.1848f};
        for (int64_t i = 0; i < frames; ++i)
        {
            float* p = v.pinkState;
            // Output comes from the states before they are updated, so the first sample reads what
            // startNote put there.
            out[i] = (p[0] + p[1] + p[2] + p[3]) * 0.125f;
            float w[4];
            randomBipolar4(w);
            for (int k = 0; k < 4; ++k)
                p[k] = p[k] * poles[k] + inputs[k] * w[k];
        }
        break;
    }
    default:
        fillRandomBipolar(out, frames);
        for (int64_t i = 0; i < frames; ++i)
            out[i] *= 0.5f;
        break;
    }
}

bool MiniClone::renderVoice(TarnVoice* head, float* left, float* right, int64_t frames)
{
    Voice& v = stateOf(head);
    // A delay equal to frames does not return here: it drops to 0 below with no frames left to
    // render, and the voice sounds from the first frame of the next call.
    if (v.startDelay > frames)
    {
        v.startDelay -= int32_t(frames);
        return true;
    }
    if (v.startDelay > 0)
    {
        head->outputLeft = head->outputRight = 0.0f;
        left += v.startDelay;
        right += v.startDelay;
        frames -= v.startDelay;
        v.startDelay = 0;
    }
    fillNoise(v, frames);
    bool alive = true;
    int64_t done = 0;
    while (done < frames)
    {
        int64_t n = frames - done;
        // Ends the piece at the pending retarget, so that the new note takes effect on its exact
        // sample.
        if (v.retargetDelay > 0 && v.retargetDelay <= n) n = v.retargetDelay;
        // The call stands before alive on purpose: the other way round, a false alive would skip
        // the rendering of later pieces.
        alive = renderVoicePiece(head, left + done, right + done, n, done) && alive;
        done += n;
        if (v.retargetDelay > 0)
        {
            v.retargetDelay -= int32_t(n);
            if (v.retargetDelay <= 0)
            {
                v.retargetDelay = 0;
                applyRetarget(head, v.pendingMessage, 0, v.pendingRetrigger);
            }
        }
    }
    return alive;
}

bool MiniClone::renderVoicePiece(TarnVoice* head, float* left, float* right, int64_t n, int64_t bufferOffset)
{
    Voice& v = stateOf(head);
    float* ampBuffer = ampEnvelopeBuffer.data();
    float* filterBuffer = filterEnvelopeBuffer.data();
    v.ampEnvelope.renderInto(ampBuffer, n);
    v.filterEnvelope.renderInto(filterBuffer, n);
    // Noise and LFO were filled for the whole block and are read at the piece's offset. The
    // envelopes were just rendered for this piece and are read from 0.
    const float* noise = noiseBuffer.data() + bufferOffset;
    const float* lfoValues = lfoBuffer.data() + bufferOffset;

    const float fs = sampleRate();
    const float a = 1000.0f / fs;
    const float outputRate = 0.1f * a;
    const float m = filterModulationOn, vca = vcaModulationOn;
    const float contour = values[pContour];
    const float analog = values[pAnalog];
    // Without keyboard control the third oscillator stays at middle C, 261.63 Hz, before its range
    // and tuning factors.
    const float osc3Base = values[pOsc3KeyboardControl] >= 0.5f ? v.frequency : 261.63f;
    const float mix = values[pModMix];
    const float nd = 0.001f + 0.001f * analog;
    const bool classic = values[pFilterModel] >= 0.5f;
    const float* cutoffs = cutoffPoints().points;
    // The cutoff range of 40 to 20000 Hz spans 12 · log2(500) = 107.589 semitones, and 40 Hz lies
    // at note 27.487. Dividing by the span turns semitones into table position, so full tracking
    // moves the cutoff in step with the note.
    const float trackingOffset = (v.note - 27.48682f - 12.0f + bendSemitones) / 107.58942f * keyTracking;
    const float trackingGlide = keyTracking / 107.58942f;
    const float wheel = modWheelDepth;
    const float bend = bendFactor;
    const int32_t left1 = modSourceLeft, right1 = modSourceRight;
    // The three oscillators' increments side by side; lane 3 (the noise) stays 0.
    const FourLanes rangeBase = _mm_setr_ps(v.frequency * rangeFactors[0] * pitchRatios[0],
                                            v.frequency * rangeFactors[1] * pitchRatios[1],
                                            osc3Base * rangeFactors[2] * pitchRatios[2], 0.0f);
    const FourLanes bypass = _mm_setr_ps(modulationBypass[0], modulationBypass[1], modulationBypass[2], 1.0f);
    const __m128 firstThree = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));

    // The loop works on copies: the outputs are floats too, and writes through them would
    // otherwise make every field of the voice be read again each sample.
    Ladder ladder = v.ladder;
    float sources[11];
    std::copy(v.modSources, v.modSources + 11, sources);
    alignas(16) float mixer[4], filter[4], output[4];
    alignas(16) float driftFactor[4];
    FourLanes drifts;
    alignas(16) float typeMasks[QuadOscillator::typeCount][4];
    float glideSemitones = v.glideSemitones, glideRatio = v.glideRatio;
    int32_t glideCount = v.glideCount;
    // Released voices are in state 1 or 0, so a glide freezes where it is when the key goes up.
    const bool gliding = head->state > 1;
    float dcIn = v.dcLastInput, dcOut = v.dcLastOutput;
    const float dcKeep = 1.0f - v.dcCoefficient;
    float vcaState = v.vcaState;
    const float pressure = v.pressure;
    FourLanes phase;
    FourLanes widths;
    // Takes over what a control update can change: smoother values, drift, wave types, phases and
    // pulse widths. It must run after each update, or the loop would go on with the old ones.
    auto load = [&]
    {
        std::copy(v.mixerSmoother.current, v.mixerSmoother.current + 4, mixer);
        std::copy(v.filterSmoother.current, v.filterSmoother.current + 4, filter);
        std::copy(v.outputSmoother.current, v.outputSmoother.current + 4, output);
        for (int k = 0; k < 4; ++k)
            driftFactor[k] = v.drift[k] * analog + 1.0f;
        drifts = FourLanes::load(driftFactor);
        // All four lanes' masks of a type in one compare.
        const __m128i types = _mm_load_si128(reinterpret_cast<const __m128i*>(v.oscillators.types));
        for (int t = 0; t < QuadOscillator::typeCount; ++t)
            _mm_store_ps(typeMasks[t], _mm_castsi128_ps(_mm_cmpeq_epi32(types, _mm_set1_epi32(t))));
        phase = FourLanes::load(v.oscillators.phase);
        widths = FourLanes::load(v.oscillators.pulsePosition);
    };
    // Must run before a control update, because setSmootherTargets compares the voice's own
    // current values with the targets and may snap them; the load after it would otherwise bring
    // back stale ones.
    auto store = [&]
    {
        std::copy(mixer, mixer + 4, v.mixerSmoother.current);
        std::copy(filter, filter + 4, v.filterSmoother.current);
        std::copy(output, output + 4, v.outputSmoother.current);
        phase.store(v.oscillators.phase);
    };
    load();
    bool mixerMoving = v.mixerSmoother.moving, filterMoving = v.filterSmoother.moving,
         outputMoving = v.outputSmoother.moving;
    float filterRate[2] = {v.filterSmoothRate[0] * a, v.filterSmoothRate[1] * a};

    float out = sources[10];
    float lastAmp = 0.0f;
    int32_t countdown = v.controlCountdown;
    // The piece's draws at once, in the order the loop takes them (the same sequence as one
    // draw at a time): the updates fall at countdown − 1, then every period.
    const int64_t updates = countdown >= 1 && countdown <= n ? (n - countdown) / controlPeriod + 1 : 0;
    const float* draw = drawBuffer.data();
    // One draw per sample and four per update. For example, 64 samples with a countdown of 5 and a
    // period of 16 hold (64 − 5) / 16 + 1 = 4 updates, at samples 4, 20, 36 and 52, so 80 values
    // are drawn.
    fillRandomBipolar(drawBuffer.data(), n + 4 * updates);
    // The samples between two control updates, computing only the shapes the lanes play there.
    auto samples = [&]<bool pulseShapes, bool triangleShapes>(int64_t from, int64_t to)
        __attribute__((always_inline))
    {
        for (int64_t i = from; i < to; ++i)
        {
            const float sl = sources[left1];
            const float t = ((sources[right1] - sl) * mix + sl) * wheel;
            if (gliding && glideCount >= 0)
            {
                glideSemitones = -float(glideCount) * v.glideSemitoneStep;
                glideRatio = 1.0f - float(glideCount) * v.glideRatioStep;
                --glideCount;
            }
            const float w = readModulationRatio(ratioTable, t);
            const float common = glideRatio * bend;
            const FourLanes wLanes = FourLanes::all(w);
            const FourLanes factor = (FourLanes::all(1.0f) - wLanes) * bypass + wLanes;
            const FourLanes unlimited = rangeBase * FourLanes::all(common) * factor * drifts;
            // min(x, 0.5) as std::min takes it: x unless 0.5 is less.
            const FourLanes o = _mm_and_ps(_mm_min_ps(_mm_set1_ps(0.5f), unlimited.v), firstThree);

            if (mixerMoving)
                for (int k = 0; k < 4; ++k)
                    mixer[k] += (v.mixerSmoother.target[k] - mixer[k]) * a;
            if (filterMoving)
                for (int k = 0; k < 2; ++k)
                    filter[k] += (v.filterSmoother.target[k] - filter[k]) * filterRate[k];

            const FourLanes inverseO = _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(o.v, _mm_set1_ps(1e-6f)));
            const __m128 masks[QuadOscillator::typeCount] = {
                _mm_load_ps(typeMasks[0]), _mm_load_ps(typeMasks[1]), _mm_load_ps(typeMasks[2]),
                _mm_load_ps(typeMasks[3]), _mm_load_ps(typeMasks[4]), _mm_load_ps(typeMasks[5]),
            };
            alignas(16) float lanes[4];
            selectShapes<pulseShapes, triangleShapes>(phase, o, inverseO, widths, masks).store(lanes);
            phase = phase + o;
            phase =
                phase - FourLanes(_mm_and_ps(_mm_cmpge_ps(phase.v, _mm_set1_ps(1.0f)), _mm_set1_ps(1.0f)));
            const float noiseSample = noise[i];
            // Replaces the fourth shape, whose increment is masked to 0, so that the mixer sum
            // below treats noise as a fourth oscillator.
            lanes[3] = noiseSample;

            sources[0] = lanes[0];
            sources[1] = lanes[1];
            sources[2] = lanes[2];
            sources[3] = lfoValues[i];
            sources[4] = noiseSample;
            sources[5] = ampBuffer[i];
            sources[6] = filterBuffer[i];
            sources[8] = pressure;

            if (outputMoving)
                for (int k = 0; k < 4; ++k)
                    output[k] += (v.outputSmoother.target[k] - output[k]) * outputRate;

            // Without feedback the previous output is not read, so one sample need not wait for the
            // last to leave the filter.
            float x = 0.0f;
            if (output[0] != 0.0f)
            {
                const float y = std::clamp(out * output[0], -1.5f, 1.5f);
                x = y - (4.0f / 27.0f) * y * y * y;
            }
            x += mixer[0] * lanes[0] + mixer[1] * lanes[1] + mixer[2] * lanes[2] + mixer[3] * lanes[3];
            const float z = std::clamp(x, -1.5f, 1.5f);
            x += output[3] * ((z - (4.0f / 27.0f) * z * z * z) - x);

            const float resonance = filter[1];
            const float position = m * t + (filterBuffer[i] * contour + filter[0]) +
                                   glideSemitones * trackingGlide + trackingOffset;
            const float fc =
                std::clamp(cutoffHz(cutoffs, std::clamp(position, 0.0f, 1.0f)), cutoffMinimum, cutoffMaximum);
            // One draw is taken per sample whatever the resonance is; the count of draws made up
            // front depends on it.
            const float input = x + *draw++ * nd * resonance + ((i & 1) == 0 ? 1e-24f : -1e-24f);
            const float filtered = classic ? ladder.processClassic(input, fc, resonance, output[1], fs)
                                           : ladder.processModern(input, fc, resonance, output[1], fs);

            const float dc = (dcOut + filtered - dcIn) * dcKeep;
            dcIn = filtered;
            dcOut = dc;

            vcaState += (t * vca - vcaState) * a;
            out = dc * (1.0f - vca + vcaState) * ampBuffer[i];
            sources[10] = out;
            left[i] += output[2] * out;
            right[i] += output[2] * out;
            lastAmp = ampBuffer[i];
        }
    };
    for (int64_t i = 0; i < n;)
    {
        // The update comes before the sample it falls on, and takes its four random values before
        // that sample's own one.
        if (countdown == 1)
        {
            // One more than the period: the run below counts this sample too.
            countdown = controlPeriod + 1;
            store();
            controlUpdate(v, draw);
            draw += 4;
            load();
            mixerMoving = v.mixerSmoother.moving;
            filterMoving = v.filterSmoother.moving;
            outputMoving = v.outputSmoother.moving;
            filterRate[0] = v.filterSmoothRate[0] * a;
            filterRate[1] = v.filterSmoothRate[1] * a;
        }
        // Runs up to the sample before the next update. Since the countdown restarts at the period
        // plus one, a full run is one period long and leaves it at 1. A countdown of 0 or less
        // brings no update.
        const int64_t run = countdown > 1 ? std::min<int64_t>(n - i, countdown - 1) : n - i;
        countdown -= int32_t(run);
        // Lane 3 carries the noise, whatever its type.
        bool pulseShapes = false, triangleShapes = false;
        for (int k = 0; k < 3; ++k)
        {
            pulseShapes = pulseShapes || v.oscillators.types[k] == QuadOscillator::pulse;
            // Relies on the order of the type numbers: those up to halfTriSaw need the triangle to
            // be computed.
            triangleShapes = triangleShapes || v.oscillators.types[k] <= QuadOscillator::halfTriSaw;
        }
        // The flags become template arguments, so the choice of shapes is made once per run and
        // not in each sample.
        if (pulseShapes && triangleShapes)
            samples.template operator()<true, true>(i, i + run);
        else if (pulseShapes)
            samples.template operator()<true, false>(i, i + run);
        else if (triangleShapes)
            samples.template operator()<false, true>(i, i + run);
        else
            samples.template operator()<false, false>(i, i + run);
        i += run;
    }
    store();
    // Carried over to the next piece, which keeps the updates evenly spaced whatever the block
    // size is.
    v.controlCountdown = countdown;
    v.ladder = ladder;
    std::copy(sources, sources + 11, v.modSources);
    v.glideSemitones = glideSemitones;
    v.glideRatio = glideRatio;
    v.glideCount = glideCount;
    v.dcLastInput = dcIn;
    v.dcLastOutput = dcOut;
    v.vcaState = vcaState;
    head->gain = v.ampEnvelope.stage == Envelope::attack ? 1.0f : lastAmp;
    // lastAmp is the amplitude envelope at the piece's last sample, so louder voices and those in
    // higher states get a higher number.
    head->stealPriority = lastAmp + float(head->state) + head->priority;
    head->outputLeft = head->outputRight = out * v.outputSmoother.current[2];
    return !v.ampEnvelope.finished;
}
void MiniClone::renderVoicesSideBySide(TarnVoice* const* heads, int count, float* left, float* right,
                                       int64_t n, bool* alive)
{
    const int64_t block = int64_t(lfoBuffer.size());
    float* laneNoise = laneBuffer.data();
    // laneBuffer is one allocation cut into four parts of 4 · block floats, followed by four
    // strips of updateStride for the update draws. Its size has to match this layout.
    float* laneAmp = laneNoise + 4 * block;
    float* laneFilter = laneAmp + 4 * block;
    float* laneDraws = laneFilter + 4 * block;
    float* updateDraws = laneDraws + 4 * block;
    // Enough for the most updates a block can hold, block / controlPeriod + 1, at four values
    // each.
    const int64_t updateStride = 4 * (block / controlPeriod + 1);
    Voice* voices[4];
    int32_t countdown[4];
    const float* nextUpdateDraw[4];
    // A lane without a voice computes a copy of the first one's, with no noise, no draws and no
    // control update, and adds nothing.
    for (int k = count; k < 4; ++k)
    {
        // A copy, so the envelopes and filters of a spare lane can run on without touching the
        // real voice; the write-back at the end stops at count.
        spareLanes[k - count] = stateOf(heads[0]);
        voices[k] = &spareLanes[k - count];
        // 0 is below the value 1 that triggers an update and just falls from there, so the spare
        // lane gets none.
        countdown[k] = 0;
        for (int64_t i = 0; i < n; ++i)
            laneNoise[4 * i + k] = laneDraws[4 * i + k] = 0.0f;
    }
    // Voice by voice, what renderVoice draws and renders ahead of its sample loop.
    for (int k = 0; k < count; ++k)
    {
        Voice& v = *(voices[k] = &stateOf(heads[k]));
        // The random generator is shared, so each voice draws its noise and then its loop values
        // before the next voice draws anything, just as when rendered one after another.
        fillNoise(v, n);
        for (int64_t i = 0; i < n; ++i)
            laneNoise[4 * i + k] = noiseBuffer[size_t(i)];
        // The draws in the order the loop takes them: an update's four ahead of its sample's one.
        int32_t c = countdown[k] = v.controlCountdown;
        const int64_t updates = c >= 1 && c <= n ? (n - c) / controlPeriod + 1 : 0;
        fillRandomBipolar(drawBuffer.data(), n + 4 * updates);
        const float* draw = drawBuffer.data();
        float* updates4 = updateDraws + k * updateStride;
        nextUpdateDraw[k] = updates4;
        for (int64_t i = 0; i < n; ++i, --c)
        {
            // Mirrors the countdown of the sample loop to sort the draws: an update's four go to
            // the voice's strip, the rest to the interleaved buffer.
            if (c == 1)
            {
                std::copy(draw, draw + 4, updates4);
                draw += 4;
                updates4 += 4;
                c = controlPeriod + 1;
            }
            // Each lane's draws sit four apart, so that the sample loop loads one value for each
            // voice at once.
            laneDraws[4 * i + k] = *draw++;
        }
    }

    Envelope* envelopes[4] = {&voices[0]->ampEnvelope, &voices[1]->ampEnvelope, &voices[2]->ampEnvelope,
                              &voices[3]->ampEnvelope};
    // Renders and advances all four envelopes at once, interleaved by lane, the spare copies
    // included.
    Envelope::renderFourInto(envelopes, laneAmp, n);
    for (int k = 0; k < 4; ++k)
        envelopes[k] = &voices[k]->filterEnvelope;
    Envelope::renderFourInto(envelopes, laneFilter, n);

    const float fs = sampleRate();
    FourVoiceShared shared;
    shared.a = 1000.0f / fs;
    shared.outputRate = 0.1f * shared.a;
    shared.m = filterModulationOn;
    shared.vca = vcaModulationOn;
    shared.contour = values[pContour];
    shared.mix = values[pModMix];
    const float analog = values[pAnalog];
    shared.nd = 0.001f + 0.001f * analog;
    shared.trackingGlide = keyTracking / 107.58942f;
    shared.wheel = modWheelDepth;
    shared.bend = bendFactor;
    shared.fs = fs;
    for (int j = 0; j < 3; ++j)
        shared.bypass[j] = modulationBypass[j];
    shared.left1 = modSourceLeft;
    shared.right1 = modSourceRight;
    shared.cutoffs = cutoffPoints().points;
    shared.ratioTable = ratioTable;
    shared.lfo = lfoBuffer.data();
    shared.noise = laneNoise;
    shared.amp = laneAmp;
    shared.filter = laneFilter;
    shared.draws = laneDraws;
    shared.voices = count;
    shared.classic = values[pFilterModel] >= 0.5f;

    FourVoiceLanes s;
    // What a control update may change, as renderVoicePiece's load takes it.
    auto loadLane = [&](int k)
    {
        const Voice& v = *voices[k];
        for (int j = 0; j < 4; ++j)
        {
            s.mixer[j][k] = v.mixerSmoother.current[j];
            s.mixerTarget[j][k] = v.mixerSmoother.target[j];
            s.output[j][k] = v.outputSmoother.current[j];
            s.outputTarget[j][k] = v.outputSmoother.target[j];
        }
        for (int j = 0; j < 2; ++j)
        {
            s.filter[j][k] = v.filterSmoother.current[j];
            s.filterTarget[j][k] = v.filterSmoother.target[j];
            s.filterRate[j][k] = v.filterSmoothRate[j] * shared.a;
        }
        // −1 sets all bits, which makes the entry a full mask when the loop loads it.
        s.mixerMoving[k] = v.mixerSmoother.moving ? -1 : 0;
        s.filterMoving[k] = v.filterSmoother.moving ? -1 : 0;
        s.outputMoving[k] = v.outputSmoother.moving ? -1 : 0;
        for (int j = 0; j < 3; ++j)
        {
            s.drift[j][k] = v.drift[j] * analog + 1.0f;
            s.types[j][k] = v.oscillators.types[j];
            s.phase[j][k] = v.oscillators.phase[j];
            s.width[j][k] = v.oscillators.pulsePosition[j];
        }
    };
    // Writes back just what a control update works on or what loadLane will read again. Filter,
    // glide and output state stay in the lanes until the block ends.
    auto storeLane = [&](int k)
    {
        Voice& v = *voices[k];
        for (int j = 0; j < 4; ++j)
        {
            v.mixerSmoother.current[j] = s.mixer[j][k];
            v.outputSmoother.current[j] = s.output[j][k];
        }
        for (int j = 0; j < 2; ++j)
            v.filterSmoother.current[j] = s.filter[j][k];
        for (int j = 0; j < 3; ++j)
            v.oscillators.phase[j] = s.phase[j][k];
    };
    // Values that a control update leaves alone are set once here, outside loadLane; reloading the
    // running ones in the middle of a block would undo the samples already rendered.
    for (int k = 0; k < 4; ++k)
    {
        const Voice& v = *voices[k];
        loadLane(k);
        const float osc3Base = values[pOsc3KeyboardControl] >= 0.5f ? v.frequency : 261.63f;
        s.rangeBase[0][k] = v.frequency * rangeFactors[0] * pitchRatios[0];
        s.rangeBase[1][k] = v.frequency * rangeFactors[1] * pitchRatios[1];
        s.rangeBase[2][k] = osc3Base * rangeFactors[2] * pitchRatios[2];
        for (int j = 0; j < 4; ++j)
            s.modern[j][k] = v.ladder.modernStage[j];
        s.modern[4][k] = v.ladder.modernStage4Previous;
        s.modern[5][k] = v.ladder.modernStage4Half;
        for (int j = 0; j < 4; ++j)
            s.classic[j][k] = v.ladder.classicState[j];
        for (int j = 0; j < 11; ++j)
            s.sources[j][k] = v.modSources[j];
        s.glideSemitones[k] = v.glideSemitones;
        s.glideRatio[k] = v.glideRatio;
        s.semitoneStep[k] = v.glideSemitoneStep;
        s.ratioStep[k] = v.glideRatioStep;
        s.glideCount[k] = v.glideCount;
        // A spare lane follows the first voice's state, because heads holds valid pointers just
        // below count.
        s.gliding[k] = heads[k < count ? k : 0]->state > 1 ? -1 : 0;
        s.dcIn[k] = v.dcLastInput;
        s.dcOut[k] = v.dcLastOutput;
        s.dcKeep[k] = 1.0f - v.dcCoefficient;
        s.vcaState[k] = v.vcaState;
        s.trackingOffset[k] = (v.note - 27.48682f - 12.0f + bendSemitones) / 107.58942f * keyTracking;
        s.pressure[k] = v.pressure;
    }

    for (int64_t i = 0; i < n;)
    {
        // The run ends at the nearest update of any lane. With countdowns of 5 and 9 the first run
        // is 4 samples; then the first lane updates while the second stands at 5.
        int64_t run = n - i;
        for (int k = 0; k < 4; ++k)
        {
            if (countdown[k] == 1)
            {
                // One more than the period: the run below counts this sample too.
                countdown[k] = controlPeriod + 1;
                // Stores and reloads this lane alone, so the other voices go on undisturbed.
                storeLane(k);
                controlUpdate(*voices[k], nextUpdateDraw[k]);
                nextUpdateDraw[k] += 4;
                loadLane(k);
            }
            if (countdown[k] > 1) run = std::min<int64_t>(run, countdown[k] - 1);
        }
        bool pulseShapes = false, triangleShapes = false;
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 4; ++k)
            {
                // One voice that needs a shape is enough to have it computed for all lanes; the
                // masks then keep it out of the others.
                pulseShapes = pulseShapes || s.types[j][k] == QuadOscillator::pulse;
                triangleShapes = triangleShapes || s.types[j][k] <= QuadOscillator::halfTriSaw;
            }
        // The sum gives the table index: 2 for pulse shapes plus 1 for triangle shapes.
        fourVoiceRuns[(pulseShapes ? 2 : 0) + (triangleShapes ? 1 : 0)](s, shared, i, i + run, left, right);
        for (int k = 0; k < 4; ++k)
            countdown[k] -= int32_t(run);
        i += run;
    }

    // Real lanes alone are written back, with the same closing values that renderVoicePiece leaves
    // in the voice and its head.
    for (int k = 0; k < count; ++k)
    {
        TarnVoice* head = heads[k];
        Voice& v = *voices[k];
        storeLane(k);
        v.controlCountdown = countdown[k];
        for (int j = 0; j < 4; ++j)
            v.ladder.modernStage[j] = s.modern[j][k];
        v.ladder.modernStage4Previous = s.modern[4][k];
        v.ladder.modernStage4Half = s.modern[5][k];
        for (int j = 0; j < 4; ++j)
            v.ladder.classicState[j] = s.classic[j][k];
        for (int j = 0; j < 11; ++j)
            v.modSources[j] = s.sources[j][k];
        v.glideSemitones = s.glideSemitones[k];
        v.glideRatio = s.glideRatio[k];
        v.glideCount = s.glideCount[k];
        v.dcLastInput = s.dcIn[k];
        v.dcLastOutput = s.dcOut[k];
        v.vcaState = s.vcaState[k];
        // The last sample's row of the interleaved envelope, read at this voice's lane; n is at
        // least 1 because renderVoices returns early on an empty block.
        const float lastAmp = laneAmp[4 * (n - 1) + k];
        const float out = v.modSources[10];
        head->gain = v.ampEnvelope.stage == Envelope::attack ? 1.0f : lastAmp;
        head->stealPriority = lastAmp + float(head->state) + head->priority;
        head->outputLeft = head->outputRight = out * v.outputSmoother.current[2];
        // Reported rather than acted on: renderPiece retires finished voices in list order once
        // all lanes are stored.
        alive[k] = !v.ampEnvelope.finished;
    }
}
} // namespace Duzar::Ruzave::MiniClone

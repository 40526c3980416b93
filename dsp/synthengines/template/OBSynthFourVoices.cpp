// The OB synth's voices four at a time: one voice to an SSE lane, every per-sample step of
// Voice::render done as the same float operation in each lane, so that the four lanes give what
// four calls of Voice::render give, bit for bit. The per-voice work that runs ahead of the sample
// loop (envelopes, noise, the voice LFO) keeps the voices' order and so their random draws; the
// refresh every 64 samples cuts the loop into stretches, each without a branch per voice.
// Voice::render stays its own loop rather than one source with this one: alone, a voice skips the
// glide, level and filter smoothing once they settle, which lanes can only select, so one source
// would slow every voice that renders alone; the four-voice tests hold both to the same bits.
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/OBCalibration.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/OBSynthParameterTypes.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using Voice = OBSynth::Voice;
using Lanes = Vuvazi::Dsp::FourLanes;

// Distance at which a smoothed value counts as arrived and is set to its target. Mixer levels and
// filter parameters compare against it directly; pitch factors compare against it times their
// target, because they are phase increments far below 1.
constexpr float moveThreshold = 1e-6f;
/** Per sample of the interleaved buffer: amplitude, filter and third envelope, noise and the
    voice LFO, four lanes each. */
constexpr int64_t streams = 5;

[[gnu::always_inline]] inline Lanes all(float x)
{
    return Lanes::all(x);
}
/** b where mask, else a. */
[[gnu::always_inline]] inline Lanes pick(Lanes m, Lanes b, Lanes a)
{
    return Lanes::select(m, a, b);
}
// Comparison masks have every bit of a lane set or clear, so masking a float this way keeps it
// unchanged or turns it into +0. The sync code relies on this to blank lanes that do not apply.
Lanes operator&(Lanes a, Lanes b)
{
    return _mm_and_ps(a.v, b.v);
}
Lanes operator|(Lanes a, Lanes b)
{
    return _mm_or_ps(a.v, b.v);
}
// Gives a and not b. The intrinsic inverts its first operand, which is why the two are passed in
// swapped order.
[[gnu::always_inline]] inline Lanes andNot(Lanes a, Lanes b)
{
    return _mm_andnot_ps(b.v, a.v);
}
// Flips the sign bit alone, so 0 becomes −0 as a scalar minus does; subtracting from 0 would give
// +0 and break the bit-for-bit match.
[[gnu::always_inline]] inline Lanes negate(Lanes a)
{
    return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f));
}
[[gnu::always_inline]] inline Lanes divide(Lanes a, Lanes b)
{
    return _mm_div_ps(a.v, b.v);
}
/** v > 0 ? (v < 1 ? v : 1) : 0, NaN to 0. */
[[gnu::always_inline]] inline Lanes clamp01(Lanes v)
{
    // The operand order matters: SSE min and max return their second operand when either is NaN,
    // so a NaN in v becomes 0 at the max.
    return _mm_min_ps(_mm_max_ps(v.v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}
/** std::clamp(v, lo, hi), NaN kept. */
[[gnu::always_inline]] inline Lanes clampTo(Lanes v, float lo, float hi)
{
    // Here v is the second operand of min and that result the second operand of max, so a NaN
    // passes through both, as it does through std::clamp.
    return _mm_max_ps(_mm_set1_ps(lo), _mm_min_ps(_mm_set1_ps(hi), v.v));
}
[[gnu::always_inline]] inline Lanes lessEqual(Lanes a, Lanes b)
{
    return _mm_cmple_ps(a.v, b.v);
}
[[gnu::always_inline]] inline Lanes greater(Lanes a, Lanes b)
{
    return _mm_cmpgt_ps(a.v, b.v);
}

/** 2^(4·offset) per lane: the library's e^x as the voice's pitch ratios compute it. */
[[gnu::always_inline]] inline Lanes pitchRatio(Lanes offset)
{
    // Offsets count in units of 48 semitones: 0.25 is 12 semitones, so x becomes ln 2, n becomes
    // 1, the remainder is about 0 and the result is 2.
    Lanes x = offset * all(4.0f * 0.69314718f);
    // The bounds keep n between −126 and 127. With 127 added below, that is an exponent field of 1
    // to 254, so the scale is a normal float and neither wraps nor becomes infinity.
    x = _mm_max_ps(_mm_min_ps(x.v, _mm_set1_ps(88.0296f)), _mm_set1_ps(-87.3365f));
    const __m128i n = _mm_cvtps_epi32((x * all(1.44269504f)).v);
    const Lanes nf = _mm_cvtepi32_ps(n);
    // Subtracts n · ln 2 in two parts, a short leading constant and a small correction, so the
    // remainder keeps its low bits for large n. The remainder then lies within about half of ln 2
    // around 0, where the seventh-degree polynomial is accurate.
    const Lanes r = (x - nf * all(0.693145752f)) - nf * all(1.42860677e-6f);
    Lanes p = all(1.0f / 5040.0f);
    p = p * r + all(1.0f / 720.0f);
    p = p * r + all(1.0f / 120.0f);
    p = p * r + all(1.0f / 24.0f);
    p = p * r + all(1.0f / 6.0f);
    p = p * r + all(0.5f);
    p = p * r + all(1.0f);
    p = p * r + all(1.0f);
    // Builds 2^n by writing n plus the bias of 127 straight into the exponent bits of a float.
    const Lanes scale = _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(n, _mm_set1_epi32(127)), 23));
    return p * scale;
}

/** OBFilter::saturate per lane. */
[[gnu::always_inline]] inline Lanes saturate(Lanes t)
{
    // An odd rational curve with slope 1 at 0 that follows tanh closely at moderate levels: t = 1
    // gives 671 / 881.04, about 0.762. The grouping of the terms fixes the rounding, so
    // rearranging it would change the output bits.
    const Lanes t2 = t * t;
    const Lanes t4 = t2 * t2;
    return divide(t * ((t4 + all(70.0f) * t2) + all(600.0f)),
                  (((t4 * t2 * all(1.0f / 24.0f) + all(11.0f) * t4) + all(270.0f) * t2) + all(600.0f)));
}

/** OBFilter::run per lane. */
[[gnu::always_inline]] inline Lanes runFilter(Lanes& s1, Lanes& s2, Lanes& s3, Lanes& s4, Lanes x, Lanes f,
                                              Lanes r, Lanes m, Lanes p, Lanes q)
{
    // The filter runs twice per sample, so f is halved to the cutoff relative to the doubled rate.
    // sn1 and sn2 are polynomial approximations of sin(πf/2) and sin(πf), from which the
    // coefficients of a trapezoidal state-variable filter follow without calling a tangent.
    const Lanes u = f * all(0.5f);
    const Lanes o = all(4.0f) * u * u;
    const Lanes sn1 = (all(3.14159265f) - (all(1.2831855f) - all(0.14159274f) * o) * o) * u;
    const Lanes sn2 = (all(1.0f) - (all(1.2146018f) - all(0.21460181f) * o) * o) * all(2.0f) * sn1;
    // The damping falls from 2 without resonance to 0 at r = 1 with q = 0. The pole blend q holds
    // some of it back: r = 1 with q = 1 leaves 0.2.
    const Lanes k = all(2.0f) - all(2.0f) * r * (all(1.0f) - all(0.1f) * q);
    const Lanes c = divide(all(1.0f), k * sn2 + all(2.0f));
    const Lanes twoS1Squared = all(2.0f) * sn1 * sn1;
    const Lanes a1 = sn2 * c;
    const Lanes a2 = negate(twoS1Squared + k * sn2) * c;
    const Lanes a3 = twoS1Squared * c;
    const Lanes twoM = all(2.0f) * m - all(1.0f);
    // Makes up level in the middle of the mode range: the factor is 1 at m = 0 and m = 1 and 2 at
    // m = 0.5. There the stage gives 2 · 0.5 · (low + high), a notch, while the ends are pure
    // low-pass and high-pass.
    const Lanes blend = all(2.0f) - pick(_mm_cmplt_ps(twoM.v, _mm_setzero_ps()), negate(twoM), twoM);
    // One two-pole stage: a is its band-pass state and b its low-pass state, both updated in
    // place. The returned mode blend is crossfaded to the band-pass output by p.
    auto stage = [&](Lanes& a, Lanes& b, Lanes z)
    {
        const Lanes inc1 = a2 * a + a1 * (z - b);
        const Lanes inc2 = a1 * a + a3 * (z - b);
        const Lanes band = a + inc1;
        const Lanes low = b + inc2;
        a = all(2.0f) * inc1 + a;
        b = all(2.0f) * inc2 + b;
        const Lanes h = (z - k * band) - low;
        const Lanes w = blend * (low + m * (h - low));
        return w + p * (band - w);
    };
    // Both passes take the same input x. The first advances the states and its output only feeds
    // the second stage; the result comes from the second pass. Only the band-pass states are
    // saturated, after each pass, so the second pass already starts from limited values.
    Lanes b1 = s1, c1 = s2, b3 = s3, c3 = s4;
    const Lanes y1 = stage(b1, c1, x);
    b1 = saturate(b1);
    stage(b3, c3, y1);
    b3 = saturate(b3);
    const Lanes y1b = stage(b1, c1, x);
    const Lanes y2 = stage(b3, c3, y1b);
    s1 = saturate(b1);
    s2 = c1;
    s3 = saturate(b3);
    s4 = c3;
    // q fades from the first stage's output, two poles, at 0 to the output of both stages in
    // series, four poles, at 1.
    return y1b + q * (y2 - y1b);
}

/** One oscillator of the voice (oscillator 1, oscillator 2 or the sub) in four voices: its
    phase, its triangle's integrator and, for oscillator 1, what a hard sync left for the next
    sample. */
struct Oscillator
{
    Lanes phase, integrator;

    /** The morph of shape sh between triangle, saw and pulse from the smoothed saw s and pulse
        difference pl at increment r. */
    [[gnu::always_inline]] Lanes shape(Lanes s, Lanes pl, Lanes r, Lanes sh)
    {
        // A leaky integrator turns the pulse difference into a triangle. Scaling both leak and
        // input by the increment keeps the triangle's size roughly independent of pitch.
        integrator = (all(1.0f) - r) * integrator + r * pl;
        const Lanes four = all(4.0f) * integrator;
        // The two morph halves meet at sh = 0.5, where both give s exactly, so a modulated shape
        // crosses over without a jump. At 0 the result is the negated triangle, at 1 it is 0.8
        // times the pulse difference.
        const Lanes sawToPulse = s + (s - all(0.8f) * pl) * (all(1.0f) - all(2.0f) * sh);
        const Lanes triangleToSaw = all(2.0f) * sh * (s + four) - four;
        // select returns its last argument where the mask is set, so saw-to-pulse applies from 0.5
        // upward and triangle-to-saw below.
        return Lanes::select(_mm_cmpge_ps(sh.v, _mm_set1_ps(0.5f)), triangleToSaw, sawToPulse);
    }

    /** A lane without sync (oscillator 2, the sub): OBOscillator::next's lanes 1 and 2. */
    [[gnu::always_inline]] Lanes next(Lanes increment, Lanes width, Lanes offset, Lanes sh)
    {
        // The increment stops at half a cycle per sample. The lower bound in the reciprocal keeps
        // a stopped oscillator, r = 0, from dividing by zero.
        const Lanes r = _mm_min_ps(increment.v, _mm_set1_ps(0.5f));
        const Lanes ir = divide(all(1.0f), _mm_max_ps(r.v, _mm_set1_ps(1e-30f)));
        // The 16 added cycles leave the phase unchanged but keep the sum positive when phase
        // modulation makes the offset negative. The second saw reads a pulse width further on, and
        // the difference of the two is the pulse.
        const Lanes x = OBOscillator::fraction(phase + offset + all(16.0f));
        const Lanes y = OBOscillator::fraction(x + width);
        // All lanes set, since nothing restarts this oscillator. Oscillator 1 instead clears the
        // lanes that synced at the previous sample.
        const Lanes after = _mm_castsi128_ps(_mm_set1_epi32(-1));
        const Lanes s = OBOscillator::saw(x, r, ir, after);
        const Lanes pl = OBOscillator::saw(y, r, ir, after) - s;
        phase = OBOscillator::fraction(phase + r);
        return shape(s, pl, r, sh);
    }
};

/** Oscillator 1 with its hard sync: OBOscillator::next's lane 0. */
struct SyncedOscillator : Oscillator
{
    Lanes pendingSaw, pendingPulse, synced;

    [[gnu::always_inline]] Lanes next(Lanes increment, Lanes width, Lanes offset, Lanes sh, Lanes syncAt)
    {
        const Lanes r = _mm_min_ps(increment.v, _mm_set1_ps(0.5f));
        const Lanes ir = divide(all(1.0f), _mm_max_ps(r.v, _mm_set1_ps(1e-30f)));
        const Lanes u0 = phase;
        const Lanes x = OBOscillator::fraction(phase + offset + all(16.0f));
        const Lanes y = OBOscillator::fraction(x + width);
        // A lane that restarted during the previous sample gets its smoothing after the jump from
        // the pending terms, so the saw's own is switched off there for this one sample.
        const Lanes after = andNot(_mm_castsi128_ps(_mm_set1_epi32(-1)), synced);
        Lanes sw = OBOscillator::saw(x, r, ir, after) + pendingSaw;
        Lanes sy = OBOscillator::saw(y, r, ir, after) + pendingPulse;
        const Lanes free = OBOscillator::fraction(phase + r);
        const Lanes syncing = greater(syncAt, Lanes::zero());
        // Where the master wraps, the phase jumps to 0: the step's smoothing before the jump now,
        // after it at the next sample.
        const Lanes before = u0 + syncAt * r;
        const Lanes jumpSaw = all(2.0f) * (OBOscillator::fraction(before + offset + all(16.0f)) -
                                           OBOscillator::fraction(offset + all(16.0f)));
        const Lanes jumpPulse = all(2.0f) * (OBOscillator::fraction(before + offset + width + all(16.0f)) -
                                             OBOscillator::fraction(offset + width + all(16.0f)));
        const Lanes ahead = all(1.0f) - syncAt;
        // Continuing that example, ahead is 0.5, so 0.5 · 1.4 · 0.25 = 0.175 is added now, −0.175
        // waits for the next sample, and the phase goes on from 0.5 · 0.2 = 0.1.
        sw = pick(syncing, sw + all(0.5f) * jumpSaw * ahead * ahead, sw);
        sy = pick(syncing, sy + all(0.5f) * jumpPulse * ahead * ahead, sy);
        // The mask makes the pending terms 0 in lanes that did not sync, so a correction lasts
        // exactly one sample.
        pendingSaw = syncing & (all(-0.5f) * jumpSaw * syncAt * syncAt);
        pendingPulse = syncing & (all(-0.5f) * jumpPulse * syncAt * syncAt);
        phase = pick(syncing, OBOscillator::fraction(ahead * r), free);
        synced = syncing;
        return shape(sw, sy - sw, r, sh);
    }
};

[[gnu::always_inline]] inline Lanes gather(const float* field0, const float* field1, const float* field2,
                                           const float* field3)
{
    return _mm_setr_ps(*field0, *field1, *field2, *field3);
}
} // namespace

bool Voice::prepareLane(float* interleaved, int32_t lane, int64_t frames)
{
    // The engine's envelope and noise buffers are scratch here: each voice overwrites them, and
    // only the interleaved copy survives for renderFourVoices. Lanes therefore have to be prepared
    // one after another, in voice order, which also fixes the order of the random draws.
    OBSynth& o = *owner;
    float* eA = o.ampEnvelopeBuffer.data();
    float* eF = o.filterEnvelopeBuffer.data();
    float* e3 = o.envelope3Buffer.data();
    float* noise = o.noiseBuffer.data();
    amplitudeEnvelope.render(eA, frames);
    filterEnvelope.render(eF, frames);
    envelope3.render(e3, frames);
    fillRandomBipolar(noise, frames);
    float* out = interleaved + lane;
    // Each sample takes 20 floats, five streams of four lanes. The noise of lane 2 at sample 3,
    // for example, lands at 3 · 20 + 12 + 2 = 74.
    for (int64_t i = 0; i < frames; ++i, out += 4 * streams)
    {
        out[0] = eA[i];
        out[4] = eF[i];
        out[8] = e3[i];
        out[12] = noise[i];
    }
    // The voice LFO ticks after the noise was drawn, as it does inside Voice::render.
    out = interleaved + lane + 16;
    if (lfo.delay == 0 && !lfo.oneShot && !lfo.stopped && lfo.rampStep == 0.0f && lfo.rampGain == 1.0f)
    {
        // Full depth and free running: tickVoice is tick.
        float* values = o.noiseBuffer.data();
        // The noise buffer can be reused for the LFO because its noise has already been copied
        // into the lane above.
        lfo.fill(values, frames);
        for (int64_t i = 0; i < frames; ++i, out += 4 * streams)
            *out = values[i];
    }
    else
    {
        // With a delay, a ramp, one-shot mode or a stopped LFO, each sample goes through tickVoice
        // on a local copy. Storing the copy back is what carries the LFO's position into the next
        // block.
        GlobalLfo l = lfo;
        for (int64_t i = 0; i < frames; ++i, out += 4 * streams)
            *out = l.tickVoice();
        lfo = l;
    }
    // Read after the envelope has rendered the whole block, so an envelope that ends inside this
    // block already returns false, although the block still has to be mixed.
    return !amplitudeEnvelope.finished;
}

bool Voice::fitsFourVoiceRendering(int64_t frames) const
{
    // Counts run in 32-bit lanes; a longer glide or pan movement takes Voice::render.
    const int64_t limit = int64_t(INT32_MAX) - frames - 1;
    // An idle glide count of −1 passes. The test has to come before renderFourVoices, which
    // narrows both counts to 32 bits without checking again.
    return glideCount < limit && panCount < limit;
}

// Expects groupBuffer filled by prepareLane for lanes 0 to count − 1 and lfoBuffer filled with the
// global LFO, both for the same frames. It loads voice state into lanes, runs stretches between
// refreshes, adds to left and right, then writes the state back. What is already in left and right
// is kept.
void OBSynth::renderFourVoices(Voice* const* group, int32_t count, float* left, float* right, int64_t frames)
{
    OBSynth& o = *this;
    const int64_t n = frames;
    const float* block = groupBuffer.data();
    // Lanes past count repeat lane 0 and are never written back.
    Voice* v[4];
    for (int32_t k = 0; k < 4; ++k)
        v[k] = group[k < count ? k : 0];
    auto lanes = [&](auto field)
    { return gather(&(v[0]->*field), &(v[1]->*field), &(v[2]->*field), &(v[3]->*field)); };
    // Evaluates a scalar expression once per voice and packs the results, so values fixed for the
    // block go through the same scalar functions, such as velocityFactor, as in a voice that
    // renders alone.
    auto each = [&](auto make) { return _mm_setr_ps(make(*v[0]), make(*v[1]), make(*v[2]), make(*v[3])); };

    auto value = [&o](int32_t index) { return o.getParameter(index); };
    auto amount = [&o](int32_t index) { return o.routeAmount(index); };
    const float internalRate = o.getSampleRate() * o.oversampling;
    // One-pole smoothing coefficient for a time constant of about 1 ms at any oversampling: about
    // 0.0227 at 44100 Hz and 0.0057 at four times that.
    const float smoothing = 1000.0f / internalRate;
    const float pw1 = o.osc1Shape < 0.5f ? 0.5f : 0.95f * o.osc1PulseWidth;
    const float pw2 = o.osc2Shape < 0.5f ? 0.5f : 0.95f * o.osc2PulseWidth;
    // Amount rows are stored as 0 to 1 and unfolded to −1 to 1, so a stored 0.5 means no effect.
    // With an amount of 0.5 and a velocity of 0.5 the velocity factor is (0.5 − 1) · 0.5 + 1 =
    // 0.75.
    const float env2Amount = 2.0f * value(OBSynth::pVelocityEnv2Amount) - 1.0f;
    const float env2Depth = 2.0f * value(OBSynth::pFilterEnvAmount) - 1.0f;
    const float env3Amount = 2.0f * value(OBSynth::pVelocityEnv3Amount) - 1.0f;
    const float env3Depth = 2.0f * value(OBSynth::pEnv3Amount) - 1.0f;
    const Lanes dF =
        each([&](Voice& x) { return Voice::velocityFactor(x.velocity, env2Amount) * env2Depth; });
    const Lanes d3 =
        each([&](Voice& x) { return Voice::velocityFactor(x.velocity, env3Amount) * env3Depth; });
    const Lanes pwCalibration = each(
        [&](Voice& x) { return x.calibration(OBCalibration::pulseWidth, o.pulseWidthCalibrationSpread); });
    // Weights the width calibration by (1.05 − w) · w, so it is strong at the middle and weak near
    // the ends: 0.275 at a width of 0.5, 0.095 at 0.95 and 0 at 0.
    const Lanes pwc1 = all((1.05f - pw1) * pw1) * pwCalibration;
    const Lanes pwc2 = all((1.05f - pw2) * pw2) * pwCalibration;
    const float a185 = amount(185), a186 = amount(186), v181 = value(181), v182 = value(182);
    const float modeAmount = 2.0f * value(232) - 1.0f, bandAmount = 2.0f * value(233) - 1.0f;
    const float filterMode = value(OBSynth::pFilterMode);
    // Aftertouch adds to the mode here, whereas in p0 it adds to a factor that later multiplies
    // the smoothed band-pass blend. With that blend at 0, aftertouch alone therefore brings in no
    // band-pass.
    const Lanes m0 =
        each([&](Voice& x)
             { return x.aftertouch * a185 + Voice::velocityFactor(x.velocity, modeAmount) * filterMode; });
    const Lanes p0 =
        each([&](Voice& x) { return x.aftertouch * a186 + Voice::velocityFactor(x.velocity, bandAmount); });
    const Lanes gL = each([&](Voice& x) { return 1.0f + x.aftertouch * v181; });
    const Lanes gV = each([&](Voice& x) { return 1.0f + x.aftertouch * v182; });
    const float yU = 2.0f * value(OBSynth::pWheelUnisonDetune) - 1.0f;
    const bool sync = value(OBSynth::pOscSync) > 0.5f;
    const Lanes subShape = all(value(OBSynth::pSubShape));
    const Lanes pitchCalibration =
        each([&](Voice& x) { return x.calibration(OBCalibration::pitch, o.pitchCalibrationSpread); });
    const Lanes cutoffCalibration =
        each([&](Voice& x) { return x.calibration(OBCalibration::cutoff, o.cutoffCalibrationSpread); });
    // Key position on the cutoff's 0 to 1 scale. 107.58942 is the number of semitones from 40 to
    // 20000 Hz, the limits the cutoff is clamped to, so one octave up adds about 0.11 before key
    // tracking scales it.
    const Lanes keyCutoff =
        each([&](Voice& x) { return (float(x.key) - 39.48682f + o.pitchBendSemitones) / 107.58942f; });
    const Lanes gain = all(o.outputGain * 0.125f);
    const Lanes aftertouch = lanes(&Voice::aftertouch);
    const Lanes unisonOffset = lanes(&Voice::unisonOffset);
    const Lanes velocityPitch1 = lanes(&Voice::velocityPitch1);
    const Lanes velocityPitch2 = lanes(&Voice::velocityPitch2);
    const Lanes keyPan = lanes(&Voice::keyPan);
    const Lanes gRatioStep = lanes(&Voice::glideRatioStep), gSemisStep = lanes(&Voice::glideSemisStep);
    const Lanes dStep = lanes(&Voice::driftStep);
    const Lanes pStep = lanes(&Voice::panStep);

    // Route amounts are read once and held for the block. A route whose switch is off reads as 0,
    // so its term drops out without a branch in the sample loop.
    const Lanes aLfoDepth = all(amount(74)), aE1 = all(amount(75)), aE2 = all(amount(76)),
                aECut = all(amount(77)), aERes = all(amount(78)), aEPw1 = all(amount(79)),
                aEPw2 = all(amount(80)), aESh1 = all(amount(81)), aESh2 = all(amount(82)),
                aEMode = all(amount(585));
    const Lanes aV1 = all(amount(215)), aV2 = all(amount(216)), aVPw1 = all(amount(217)),
                aVPw2 = all(amount(218)), aVSh1 = all(amount(219)), aVSh2 = all(amount(220)),
                aVCut = all(amount(225)), aVRes = all(amount(226)), aVMode = all(amount(227)),
                aVBp = all(amount(228)), aVPan = all(amount(229));
    const Lanes aG1 = all(amount(133)), aG2 = all(amount(134)), aGPw1 = all(amount(135)),
                aGPw2 = all(amount(136)), aGSh1 = all(amount(137)), aGSh2 = all(amount(138)),
                aGCut = all(amount(143)), aGMode = all(amount(144)), aGBp = all(amount(145)),
                aGPan = all(amount(146));
    const Lanes aXLevel = all(amount(104)), aXPhase1 = all(amount(105)), aXPitch = all(amount(106)),
                aXShape = all(amount(107)), aXPw = all(amount(108)), aXPhase2 = all(amount(109)),
                aXCut = all(amount(110)), aXMode = all(amount(111)), aXBp = all(amount(112));
    const Lanes aWCut = all(amount(176)), aWRes = all(amount(177)), aWMode = all(amount(178)),
                aWBp = all(amount(179)), aWPw1 = all(amount(187)), aWPw2 = all(amount(188)),
                aTCut = all(amount(183)), aTRes = all(amount(184));
    Lanes aE[4], aG[4], aV[4];
    for (int32_t j = 0; j < 4; ++j)
    {
        aE[j] = all(amount(83 + j));
        aG[j] = all(amount(139 + j));
        aV[j] = all(amount(221 + j));
    }
    const Lanes modWheel = all(o.modWheel);
    const float detuneTarget = o.unisonDetuneTarget, detuneDepth = o.unisonDetuneDepth;
    const Lanes stability = all(o.pitchStabilityDepth);
    const Lanes osc1Shape = all(o.osc1Shape), osc2Shape = all(o.osc2Shape);
    const Lanes keyTrackCutoff = all(o.keyTrackCutoff);
    const Lanes subPhase = all(o.subPhase);
    const Lanes rate = all(internalRate);
    const float* globalLfo = o.lfoBuffer.data();
    // Needs 102 points for 100 intervals: a cutoff of exactly 1 gives index 100, and the
    // interpolation then also reads point 101.
    float cutoffTable[102];
    for (int32_t i = 0; i < 102; ++i)
        cutoffTable[i] = OBSynthTypes::cutoff.tablePoint(i);

    // The state between stretches, one lane per voice.
    Lanes wheel = lanes(&Voice::wheelSmooth);
    Lanes gRatio = lanes(&Voice::glideRatio), gSemis = lanes(&Voice::glideSemis);
    __m128i gCount = _mm_setr_epi32(int32_t(v[0]->glideCount), int32_t(v[1]->glideCount),
                                    int32_t(v[2]->glideCount), int32_t(v[3]->glideCount));
    Lanes dx = lanes(&Voice::driftX), dy = lanes(&Voice::driftY), dz = lanes(&Voice::driftZ);
    Lanes prev1 = each([](Voice& x) { return x.previousOutputs[0]; });
    Lanes prev2 = each([](Voice& x) { return x.previousOutputs[1]; });
    SyncedOscillator osc1;
    Oscillator osc2, sub;
    osc1.phase = each([](Voice& x) { return x.oscillators.phase[0]; });
    osc2.phase = each([](Voice& x) { return x.oscillators.phase[1]; });
    sub.phase = each([](Voice& x) { return x.oscillators.phase[2]; });
    osc1.integrator = each([](Voice& x) { return x.oscillators.integrator[0]; });
    osc2.integrator = each([](Voice& x) { return x.oscillators.integrator[1]; });
    sub.integrator = each([](Voice& x) { return x.oscillators.integrator[2]; });
    osc1.pendingSaw = each([](Voice& x) { return x.oscillators.pendingSaw[0]; });
    osc1.pendingPulse = each([](Voice& x) { return x.oscillators.pendingPulse[0]; });
    // Negating the flag as an integer turns true into −1, all bits set, which is the form select
    // and the bitwise operators need.
    osc1.synced = _mm_castsi128_ps(
        _mm_setr_epi32(-int32_t(v[0]->oscillators.synced), -int32_t(v[1]->oscillators.synced),
                       -int32_t(v[2]->oscillators.synced), -int32_t(v[3]->oscillators.synced)));
    Lanes fs1 = each([](Voice&x) { return x.filter.s1; }), fs2 = each([](Voice&x) { return x.filter.s2; }),
          fs3 = each([](Voice&x) { return x.filter.s3; }), fs4 = each([](Voice&x) { return x.filter.s4; });
    Lanes tiny = lanes(&Voice::antiDenormal);
    Lanes pNow = lanes(&Voice::panNow);
    __m128i pCount = _mm_setr_epi32(int32_t(v[0]->panCount), int32_t(v[1]->panCount), int32_t(v[2]->panCount),
                                    int32_t(v[3]->panCount));

    // What the refresh every 64 samples reads and sets, kept per lane between stretches.
    alignas(16) float levels[4][4], levelTargets[4][4], filterParameters[4][4], filterTargets[4][4],
        filterRates[4][4], pitchFactors[2][4], pitchTargets[2][4];
    alignas(16) int32_t levelsMoving[4], filterMoving[4], pitchMoving[4];
    auto readTargets = [&](int32_t k)
    {
        const Voice& x = *v[k];
        for (int32_t j = 0; j < 4; ++j)
        {
            levels[j][k] = x.levels[j];
            levelTargets[j][k] = x.levelTargets[j];
            filterParameters[j][k] = x.filterParameters[j];
            filterTargets[j][k] = x.filterTargets[j];
            filterRates[j][k] = x.filterRates[j];
        }
        for (int32_t j = 0; j < 2; ++j)
        {
            pitchFactors[j][k] = x.pitchFactors[j];
            pitchTargets[j][k] = x.pitchTargets[j];
        }
        levelsMoving[k] = x.levelsMoving ? -1 : 0;
        filterMoving[k] = x.filterMoving ? -1 : 0;
        pitchMoving[k] = x.pitchMoving ? -1 : 0;
    };
    // Puts the smoothed values back into the voice. It leaves the targets and rates alone, since
    // the sample loop only reads those.
    auto writeSmoothed = [&](int32_t k)
    {
        Voice& x = *v[k];
        for (int32_t j = 0; j < 4; ++j)
        {
            x.levels[j] = levels[j][k];
            x.filterParameters[j] = filterParameters[j][k];
        }
        for (int32_t j = 0; j < 2; ++j)
            x.pitchFactors[j] = pitchFactors[j][k];
        x.levelsMoving = levelsMoving[k] != 0;
        x.filterMoving = filterMoving[k] != 0;
        x.pitchMoving = pitchMoving[k] != 0;
    };
    for (int32_t k = 0; k < 4; ++k)
        readTargets(k);

    // The sample at which each lane's refresh comes next (its counter reaching 0 there).
    int64_t nextRefresh[4];
    // The counter is one ahead of the sample index: 1, like 0, refreshes at sample 0, and 64
    // refreshes at sample 63. Unused lanes get a time that never comes, so they neither refresh
    // nor shorten a stretch.
    for (int32_t k = 0; k < 4; ++k)
        nextRefresh[k] = k < count ? std::max<int64_t>(int64_t(v[k]->updateCounter) - 1, 0) : INT64_MAX;

    Lanes lastCutoff = Lanes::zero(), l = Lanes::zero(), r = Lanes::zero();
    Lanes lastSub = Lanes::zero(), lastNoise = Lanes::zero();
    alignas(16) float outL[4], outR[4];
    constexpr int64_t stretchLength = 64;
    // Holds the filter's inputs for one stretch: signal, cutoff, resonance, mode, band-pass blend,
    // pole blend, amplitude envelope and pan, in that order. A stretch must never be longer than
    // this array.
    Lanes stretch[stretchLength][8];
    alignas(16) int32_t index[4];
    int64_t i = 0;
    while (i < n)
    {
        for (int32_t k = 0; k < count; ++k)
        {
            if (nextRefresh[k] != i) continue;
            nextRefresh[k] = i + 64;
            Voice& x = *v[k];
            // The voice has to hold the current smoothed values before its refresh, because
            // readTargets copies them back afterwards. Without this step the smoothing would jump
            // back to where it stood at the previous refresh.
            writeSmoothed(k);
            x.refreshTargets();
            for (int32_t e = 0; e < 3; ++e)
            {
                if (!x.envelopeChanged[e]) continue;
                x.envelopeChanged[e] = false;
                // This block's envelopes were already rendered by prepareLane, so new lengths are
                // first heard in the next block.
                x.refreshEnvelope(e);
            }
            readTargets(k);
        }
        // Each refresh time is now later than i, so a stretch has at least one sample and ends
        // before any lane's next refresh. With refreshes due at 0 and 10, for instance, the
        // stretches run 0 to 10, 10 to 64 and 64 to 74.
        const int64_t end = std::min<int64_t>(
            std::min(n, i + stretchLength),
            std::min(std::min(nextRefresh[0], nextRefresh[1]), std::min(nextRefresh[2], nextRefresh[3])));
        const int64_t start = i;

        Lanes lev[4], levT[4], fp[4], fpT[4], fpR[4];
        for (int32_t j = 0; j < 4; ++j)
        {
            lev[j] = Lanes::load(levels[j]);
            levT[j] = Lanes::load(levelTargets[j]);
            fp[j] = Lanes::load(filterParameters[j]);
            fpT[j] = Lanes::load(filterTargets[j]);
            fpR[j] = Lanes::load(filterRates[j]);
        }
        Lanes pf1 = Lanes::load(pitchFactors[0]), pf2 = Lanes::load(pitchFactors[1]);
        const Lanes pt1 = Lanes::load(pitchTargets[0]), pt2 = Lanes::load(pitchTargets[1]);
        // Loads the integer masks as raw bits; a numeric conversion would turn −1 into −1.0f and
        // spoil the mask.
        Lanes levMoving = _mm_load_ps(reinterpret_cast<const float*>(levelsMoving));
        Lanes fpMoving = _mm_load_ps(reinterpret_cast<const float*>(filterMoving));
        Lanes pfMoving = _mm_load_ps(reinterpret_cast<const float*>(pitchMoving));
        const Lanes threshold1 = all(moveThreshold) * pt1, threshold2 = all(moveThreshold) * pt2;
        // Lanes only stop moving inside a stretch: with none moving at its start, none moves in it.
        const bool anyLevels = _mm_movemask_ps(levMoving.v) != 0;
        const bool anyFilter = _mm_movemask_ps(fpMoving.v) != 0;
        const bool anyPitch = _mm_movemask_ps(pfMoving.v) != 0;
        const bool anyGlide =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(gCount, _mm_set1_epi32(-1)))) != 0;
        const bool anyPan =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(pCount, _mm_setzero_si128()))) != 0;
        // Without a glide or a pan movement their terms stay what they are for the stretch.
        const Lanes keyTerm = (keyCutoff + divide(gSemis, all(107.58942f))) * keyTrackCutoff;
        const Lanes panBase = keyPan + pNow;

        // First the oscillators, the mix and the filter's settings of the stretch, then the filter
        // and the pan: two loops, each with one chain from sample to sample.
        for (; i < end; ++i)
        {
            Lanes* put = stretch[i - start];
            const float* s = block + i * 4 * streams;
            const Lanes eA = Lanes::load(s), eF = Lanes::load(s + 4), e3 = Lanes::load(s + 8);
            const Lanes noise = Lanes::load(s + 12), voiceLfo = Lanes::load(s + 16);
            wheel = all(0.8f) * wheel + all(0.2f) * modWheel;
            const Lanes E = e3 * d3;
            // The third envelope scales the LFO's depth by a crossfade: a route amount of 0 leaves
            // it whole and 1 multiplies it by E. An amount of 0.5 with E = 0.2 gives 0.6.
            const Lanes L = (all(1.0f) + (E - all(1.0f)) * aLfoDepth) * all(globalLfo[i]) * gL;
            const Lanes V = voiceLfo * gV;

            if (anyGlide)
            {
                // A lane glides while its count is 0 or more. The step at count 0 sets the ratio
                // to exactly 1 and the semitone offset to zero, then the count becomes −1 and the
                // lane holds. Adding the mask, which is −1 as an integer, is the decrement.
                const __m128i gliding = _mm_cmpgt_epi32(gCount, _mm_set1_epi32(-1));
                const Lanes gCountF = _mm_cvtepi32_ps(gCount);
                gRatio = pick(_mm_castsi128_ps(gliding), all(1.0f) - gRatioStep * gCountF, gRatio);
                gSemis = pick(_mm_castsi128_ps(gliding), negate(gCountF) * gSemisStep, gSemis);
                gCount = _mm_add_epi32(gCount, gliding);
            }

            // One Euler step of the Rössler system, a chaotic oscillator. The old values are kept
            // so that all three equations see the same moment. Oscillator 1 drifts with x and
            // oscillator 2 with y, and a stability depth of 0 makes both factors 1.
            const Lanes x0 = dx, y0 = dy, z0 = dz;
            dx = x0 + dStep * (negate(y0) - z0);
            dy = y0 + dStep * (x0 + all(0.15f) * y0);
            dz = z0 + dStep * (all(0.2f) + z0 * (x0 - all(10.0f)));
            const Lanes drift1 = all(1.0f) + all(0.05757f) * dx * stability;
            const Lanes drift2 = all(1.0f) + all(0.06028f) * dy * stability;

            const Lanes U = clampTo(all(yU) * wheel * all(detuneTarget) + all(detuneDepth), 0.0f, 2.0f);
            // Pitch offsets add up in units of 48 semitones before the exponential. Oscillator 1
            // uses oscillator 2's previous output, because the current one is not computed until
            // after this pitch is needed.
            const Lanes P1 = aE1 * E + aV1 * V + aG1 * L + aXPitch * prev2 + U * unisonOffset +
                             pitchCalibration + velocityPitch1;
            const Lanes P2 =
                aE2 * E + aV2 * V + aG2 * L + U * unisonOffset + pitchCalibration + velocityPitch2;
            if (anyPitch)
            {
                const Lanes next1 = pf1 + (pt1 - pf1) * all(smoothing);
                const Lanes next2 = pf2 + (pt2 - pf2) * all(smoothing);
                pf1 = pick(pfMoving, next1, pf1);
                pf2 = pick(pfMoving, next2, pf2);
                // One flag covers both pitch factors, so a lane settles only when both are near
                // their targets. Setting them to the exact targets then ends the slow approach.
                const Lanes done = pfMoving & lessEqual((pf1 - pt1).abs(), threshold1) &
                                   lessEqual((pf2 - pt2).abs(), threshold2);
                pf1 = pick(done, pt1, pf1);
                pf2 = pick(done, pt2, pf2);
                pfMoving = andNot(pfMoving, done);
            }
            const Lanes inc1 = pitchRatio(P1) * drift1 * pf1 * gRatio;
            const Lanes inc2 = pitchRatio(P2) * drift2 * pf2 * gRatio;
            const Lanes incSub = all(0.5f) * inc1;

            const Lanes sh1 = clamp01(osc1Shape + aXShape * prev2 + aGSh1 * L + aVSh1 * V + aESh1 * E);
            const Lanes sh2 = clamp01(osc2Shape + aGSh2 * L + aVSh2 * V + aESh2 * E);
            // Width modulation applies only where the modulated shape passes 0.5, the half of the
            // morph that blends toward the pulse. Otherwise the width stays at its unmodulated
            // value.
            const Lanes w1 = pick(
                greater(sh1, all(0.5f)),
                clampTo(all(pw1) + aEPw1 * E + aVPw1 * V + aGPw1 * L + aXPw * prev2 + aWPw1 * wheel + pwc1,
                        0.0f, 0.95f),
                all(pw1));
            const Lanes w2 = pick(
                greater(sh2, all(0.5f)),
                clampTo(all(pw2) + aEPw2 * E + aVPw2 * V + aGPw2 * L + aWPw2 * wheel + pwc2, 0.0f, 0.95f),
                all(pw2));

            // Oscillator 2 first: its wrap inside this sample is where oscillator 1 restarts.
            Lanes syncAt = Lanes::zero();
            if (sync)
            {
                // Predicts oscillator 2's wrap from its phase before next advances it, with the
                // same limited increment. A phase of 0.95 and an increment of 0.1 give syncAt =
                // 0.5. The mask discards the quotient in lanes that do not wrap, including those
                // with a zero increment.
                const Lanes r2 = _mm_min_ps(inc2.v, _mm_set1_ps(0.5f));
                const Lanes wraps =
                    Lanes(_mm_cmpge_ps((osc2.phase + r2).v, _mm_set1_ps(1.0f))) & greater(r2, Lanes::zero());
                syncAt = wraps & divide(all(1.0f) - osc2.phase, r2);
            }
            const Lanes o1raw = osc1.next(inc1, w1, aXPhase1 * prev2, sh1, syncAt);
            const Lanes o2 = osc2.next(inc2, w2, aXPhase2 * prev1, sh2);
            const Lanes oSub = sub.next(incSub, all(0.5f), subPhase, subShape);
            // At an amount of 0 oscillator 1 passes unchanged, at 1 it is multiplied by oscillator
            // 2. The feedback into oscillator 2's phase takes the signal before this step.
            const Lanes o1 = o1raw * (all(1.0f) + (o2 - all(1.0f)) * aXLevel);
            prev1 = o1raw;
            prev2 = o2;
            const Lanes sources[4] = {o1, o2, oSub, noise};

            Lanes mix = Lanes::zero();
            if (anyLevels)
                for (int32_t j = 0; j < 4; ++j)
                    lev[j] = pick(levMoving, lev[j] + (levT[j] - lev[j]) * all(smoothing), lev[j]);
            for (int32_t j = 0; j < 4; ++j)
            {
                // Modulation can push a level below zero; the max silences the source there
                // instead of inverting it.
                const Lanes g = _mm_max_ps(_mm_setzero_ps(),
                                           ((all(1.0f) + E * aE[j] + L * aG[j] + V * aV[j]) * lev[j]).v);
                mix = mix + sources[j] * g;
            }
            if (anyLevels)
            {
                // Arrival is checked after the gains were used, so this sample still hears the
                // value before it is set to its target. A lane keeps moving until all four of its
                // levels have arrived. The filter parameters below are checked before use instead,
                // and the order affects the output bits.
                Lanes still = Lanes::zero();
                for (int32_t j = 0; j < 4; ++j)
                {
                    const Lanes within = lessEqual((lev[j] - levT[j]).abs(), all(moveThreshold));
                    lev[j] = pick(levMoving & within, levT[j], lev[j]);
                    still = still | andNot(levMoving, within);
                }
                levMoving = still;
            }
            mix = mix * all(0.066666f);

            if (anyFilter)
            {
                Lanes still = Lanes::zero();
                for (int32_t j = 0; j < 4; ++j)
                {
                    fp[j] = pick(fpMoving, fp[j] + (fpT[j] - fp[j]) * fpR[j] * all(smoothing), fp[j]);
                    const Lanes within = lessEqual((fp[j] - fpT[j]).abs(), all(moveThreshold));
                    fp[j] = pick(fpMoving & within, fpT[j], fp[j]);
                    still = still | andNot(fpMoving, within);
                }
                fpMoving = still;
            }
            // Everything that moves the cutoff adds up on the 0 to 1 scale and is limited before
            // the curve turns it into Hz. Oscillator 2 enters with its current sample here, unlike
            // in the pitch of oscillator 1.
            const Lanes cn = clamp01(
                fp[0] + eF * dF + aECut * E + aGCut * L + aVCut * V + aXCut * o2 + aWCut * wheel +
                aTCut * aftertouch +
                (anyGlide ? (keyCutoff + divide(gSemis, all(107.58942f))) * keyTrackCutoff : keyTerm) +
                cutoffCalibration);
            // The cutoff curve's table, as OBSynthTypes::cutoff maps.
            const Lanes p = all(100.0f) * pick(greater(cn, Lanes::zero()),
                                               _mm_min_ps(_mm_set1_ps(1.0f), cn.v), Lanes::zero());
            // Truncation gives the table interval and the leftover fraction the place inside it:
            // cn = 0.505 gives p = 50.5, halfway between points 50 and 51.
            const __m128i pi = _mm_cvttps_epi32(p.v);
            _mm_store_si128(reinterpret_cast<__m128i*>(index), pi);
            const Lanes t0 = _mm_setr_ps(cutoffTable[index[0]], cutoffTable[index[1]], cutoffTable[index[2]],
                                         cutoffTable[index[3]]);
            const Lanes t1 = _mm_setr_ps(cutoffTable[index[0] + 1], cutoffTable[index[1] + 1],
                                         cutoffTable[index[2] + 1], cutoffTable[index[3] + 1]);
            const Lanes hertz = clampTo(t0 + (t1 - t0) * (p - Lanes(_mm_cvtepi32_ps(pi))), 40.0f, 20000.0f);
            const Lanes fc = divide(hertz, rate);
            lastCutoff = hertz;
            const Lanes resonance =
                clamp01(fp[1] + aERes * E + aVRes * V + aWRes * wheel + aTRes * aftertouch);
            const Lanes mode =
                clamp01(m0 + aEMode * E + aXMode * o2 + aGMode * L + aVMode * V + aWMode * wheel);
            const Lanes bandPass = clamp01(fp[2] * p0 + aXBp * o2 + aGBp * L + aVBp * V + aWBp * wheel);
            tiny = negate(tiny);
            // A trace of noise grows with the square of the resonance and shrinks as the cutoff
            // rises. The tiny offset changes sign every sample, so it adds no constant level.
            put[0] = mix + (all(0.5f) - fc) * noise * all(0.0001f) * resonance * resonance + tiny;
            put[1] = fc;
            put[2] = resonance;
            put[3] = mode;
            put[4] = bandPass;
            put[5] = fp[3];
            put[6] = eA;
            if (anyPan)
            {
                // A lane pans while its count is above 0, so a count of 3 adds exactly three
                // steps. This differs from the glide, which still runs at 0.
                const __m128i panning = _mm_cmpgt_epi32(pCount, _mm_setzero_si128());
                pNow = pick(_mm_castsi128_ps(panning), pNow + pStep, pNow);
                pCount = _mm_add_epi32(pCount, panning);
            }
            put[7] = clamp01((anyPan ? keyPan + pNow : panBase) + aGPan * L + aVPan * V);
            lastSub = oSub;
            lastNoise = noise;
        }
        for (int64_t f = start; f < end; ++f)
        {
            const Lanes* get = stretch[f - start];
            const Lanes y = runFilter(fs1, fs2, fs3, fs4, get[0], get[1], get[2], get[3], get[4], get[5]);
            const Lanes a = y * gain * get[6];
            const Lanes pos = get[7];
            // Polynomial pan law: position 0 sends everything left, 1 everything right, and 0.5
            // gives both sides 0.6875, a little under the 0.707 of equal power.
            l = a * (all(1.0f) - (all(3.0f) - pos) * pos * pos * all(0.5f));
            r = a * (all(3.0f) - pos * pos) * pos * all(0.5f);
            // Added in voice order, as one voice after another would.
            l.store(outL);
            r.store(outR);
            float sumL = left[f], sumR = right[f];
            for (int32_t k = 0; k < count; ++k)
            {
                sumL += outL[k];
                sumR += outR[k];
            }
            left[f] = sumL;
            right[f] = sumR;
        }

        // Puts the smoothed values and masks back into the arrays, where the next refresh, the
        // next stretch or the final write-back picks them up.
        for (int32_t j = 0; j < 4; ++j)
        {
            lev[j].store(levels[j]);
            fp[j].store(filterParameters[j]);
        }
        pf1.store(pitchFactors[0]);
        pf2.store(pitchFactors[1]);
        _mm_store_ps(reinterpret_cast<float*>(levelsMoving), levMoving.v);
        _mm_store_ps(reinterpret_cast<float*>(filterMoving), fpMoving.v);
        _mm_store_ps(reinterpret_cast<float*>(pitchMoving), pfMoving.v);
    }

    alignas(16) float store[32][4];
    alignas(16) int32_t counts[2][4];
    int32_t at = 0;
    // Appends one row per call, so the order of the calls below defines the row numbers read back
    // afterwards. A value inserted in the middle shifts every later index.
    auto put = [&](Lanes x) { x.store(store[at++]); };
    put(wheel);
    put(gRatio);
    put(gSemis);
    put(dx);
    put(dy);
    put(dz);
    put(prev1);
    put(prev2);
    put(lastSub);
    put(lastNoise);
    put(osc1.phase);
    put(osc2.phase);
    put(sub.phase);
    put(osc1.integrator);
    put(osc2.integrator);
    put(sub.integrator);
    put(osc1.pendingSaw);
    put(osc1.pendingPulse);
    put(fs1);
    put(fs2);
    put(fs3);
    put(fs4);
    put(tiny);
    put(pNow);
    put(lastCutoff);
    put(l);
    put(r);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts[0]), gCount);
    _mm_store_si128(reinterpret_cast<__m128i*>(counts[1]), pCount);
    for (int32_t k = 0; k < count; ++k)
    {
        Voice& x = *v[k];
        writeSmoothed(k);
        // Turns the next refresh time into a counter for the following block. With refreshes at 0
        // and 64 in a block of 100, the next is due at 128, so the counter becomes 29 and the next
        // block refreshes at its sample 28.
        x.updateCounter = int32_t(nextRefresh[k] - n + 1);
        // With no frames the sample loop never ran, so values such as the last cutoff still hold
        // their zero start and must not overwrite the voice's state.
        if (n == 0)
        {
            x.lastLeft = x.lastRight = 0.0f;
            continue;
        }
        x.wheelSmooth = store[0][k];
        x.glideRatio = store[1][k];
        x.glideSemis = store[2][k];
        x.driftX = store[3][k];
        x.driftY = store[4][k];
        x.driftZ = store[5][k];
        x.previousOutputs[0] = store[6][k];
        x.previousOutputs[1] = store[7][k];
        x.previousOutputs[2] = store[8][k];
        x.previousOutputs[3] = store[9][k];
        x.oscillators.phase[0] = store[10][k];
        x.oscillators.phase[1] = store[11][k];
        x.oscillators.phase[2] = store[12][k];
        x.oscillators.integrator[0] = store[13][k];
        x.oscillators.integrator[1] = store[14][k];
        x.oscillators.integrator[2] = store[15][k];
        x.oscillators.pendingSaw[0] = store[16][k];
        x.oscillators.pendingPulse[0] = store[17][k];
        x.oscillators.synced = ((_mm_movemask_ps(osc1.synced.v) >> k) & 1) != 0;
        x.filter.s1 = store[18][k];
        x.filter.s2 = store[19][k];
        x.filter.s3 = store[20][k];
        x.filter.s4 = store[21][k];
        x.antiDenormal = store[22][k];
        x.panNow = store[23][k];
        x.lastCutoff = store[24][k];
        x.lastLeft = store[25][k];
        x.lastRight = store[26][k];
        x.glideCount = counts[0][k];
        x.panCount = counts[1][k];
    }
    // A separate pass, so that each voice's state is already written back when its block is
    // closed. It also runs for zero frames, where the loop above stops early for each voice.
    for (int32_t k = 0; k < count; ++k)
        v[k]->finishBlock();
}
} // namespace Duzar::Ruzave

/*
 * Renders one voice of the polysynth: note calls set up pitch, glide, envelopes and gate, then
 * render mixes the sounding voice into the output block by block. In each frame the four
 * oscillator lanes are summed with the engine's noise, run through a driven, saturating filter,
 * and scaled by a weighted mix of the two envelopes and the gate. The envelopes are written into
 * buffers owned by the engine and shared by its voices, so voices must render one after another.
 * Render also reads the engine's LFO and noise buffers, which must be filled beforehand. The voice
 * holding the engine's last note hands its current pitch back as the start of the next glide.
 */
#include "dsp/foundation/FourLanes.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/J106.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using Vuvazi::Dsp::FourLanes;

constexpr float pi = 3.14159265358979f;

FourLanes lessThan(FourLanes a, FourLanes b)
{
    return _mm_cmplt_ps(a.v, b.v);
}
FourLanes minimum(FourLanes a, FourLanes b)
{
    return _mm_min_ps(a.v, b.v);
}
FourLanes maximum(FourLanes a, FourLanes b)
{
    return _mm_max_ps(a.v, b.v);
}
FourLanes divide(FourLanes a, FourLanes b)
{
    return _mm_div_ps(a.v, b.v);
}
float sumOf(FourLanes x)
{
    // For lanes (1, 2, 3, 4) the upper half is added to the lower, giving 4 and 6, and the final
    // scalar addition returns 10.
    const __m128 high = _mm_movehl_ps(x.v, x.v);
    const __m128 pair = _mm_add_ps(x.v, high);
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
}

/** The polynomial step correction of a phase p near its wrap, for an increment d (1/d given):
    −(p/d − 1)² just after the wrap, (1 + (p − 1)/d)² just before it, 0 elsewhere. */
FourLanes correction(FourLanes p, FourLanes d, FourLanes inverseD)
{
    // With d = 0.01, a phase of 0.995 gives u = 0.5 and a correction of 0.25; a phase of 0.005
    // gives −0.25. The two zones must not overlap, which holds as long as d is at most 0.5.
    const FourLanes one = FourLanes::all(1.0f);
    const FourLanes low = lessThan(p, d);
    const FourLanes high = lessThan(one - d, p);
    // The arguments of select run mask, value where the mask is clear, value where it is set. The
    // region is therefore 1 just before the wrap, −1 just after it and 0 between, where the final
    // product vanishes.
    const FourLanes region =
        FourLanes::select(high, FourLanes::select(low, FourLanes::zero(), FourLanes::all(-1.0f)), one);
    const FourLanes u = region + (p - (one + region) * FourLanes::all(0.5f)) * inverseD;
    return region * u * u;
}

/** p − 1 where p is above 1. */
FourLanes wrapped(FourLanes p)
{
    // A single subtraction is enough because callers add at most 1 to a phase that is itself at
    // most 1. A phase of exactly 1 stays there; the corrected saw is 0 at phase 1 just as it is at
    // phase 0.
    const FourLanes one = FourLanes::all(1.0f);
    return FourLanes::select(lessThan(one, p), p, p - one);
}
} // namespace

// ---- envelope -----------------------------------------------------------------------------------

int64_t& J106::Envelope::lengthOf(int32_t s)
{
    if (s == stageAttack) return attackLength;
    if (s == stageDecay) return decayLength;
    return releaseLength;
}

// A running stage is re-aimed from its current level, so a length change while a note sounds makes
// no jump.
void J106::Envelope::setStageLength(int32_t s, int64_t frames)
{
    int64_t& length = lengthOf(s);
    if (stage == s)
    {
        // The frames already spent are kept: a 1000-frame stage with 400 left that becomes 1500
        // frames long has 900 left. The floor of 1 keeps the division valid when the new length is
        // already used up.
        const int64_t remaining = std::max<int64_t>(1, counter + frames - length);
        step = (target - level) / float(remaining);
        counter = remaining;
        // Tying the multiplier to the length keeps the curve alike for long stages: 200 frames
        // give about 0.995, and over the whole stage the step shrinks to roughly 37 % whatever the
        // length.
        multiplier = remaining <= 100 ? 0.99f : 1.0f - (100.0f / float(remaining)) * 0.00999999f;
    }
    length = frames;
}

// A decay in progress bends towards the new level within its remaining frames, while a settled
// sustain moves there in a straight line over 64 frames to avoid a click. In the other stages the
// value is just stored for the decay to pick up.
void J106::Envelope::setSustain(float s)
{
    sustain = s;
    if (stage == stageDecay)
    {
        target = s;
        if (counter <= 0)
        {
            level = s;
            step = 0.0f;
        }
        else
        {
            step = (s - level) / float(counter);
            multiplier = counter <= 100 ? 0.99f : 1.0f - (100.0f / float(counter)) * 0.00999999f;
        }
    }
    else if (stage == stageSustain)
    {
        target = s;
        step = (s - level) / 64.0f;
        counter = 64;
        multiplier = 1.0f;
    }
}

void J106::Envelope::start(const EnvelopeSettings& settings, bool legatoStart, float sampleRate)
{
    // Lengths and sustain are stored before the stage is switched. If an attack is already
    // running, this call rescales it, which is what lets the legato path below return without
    // touching it.
    setStageLength(stageAttack, int64_t(settings.attack * sampleRate));
    setStageLength(stageDecay, int64_t(settings.decay * sampleRate));
    setStageLength(stageRelease, int64_t(settings.release * sampleRate));
    setSustain(settings.sustain);
    // The constant is meant for 100 frames and is stretched for longer stages: 0.975 at 1000
    // frames becomes 0.9975, so the step still ends near 8 % of its starting size.
    auto curve = [](int64_t length, float constant)
    { return length <= 100 ? constant : 1.0f - (100.0f / float(length)) * (1.0f - constant); };
    attackCurve = curve(attackLength, settings.attackCurve);
    decayCurve = curve(decayLength, settings.decayCurve);
    releaseCurve = curve(releaseLength, settings.releaseCurve);
    active = true;
    finished = false;
    if (!legatoStart)
    {
        level = 0.0f;
        target = 1.0f;
        stage = stageAttack;
        counter = attackLength;
        step = attackLength > 0 ? 1.0f / float(attackLength) : 0.0f;
        // With no attack the counter is 0 and the step 0, so the first frame outputs the target 1
        // and moves straight on to the decay.
        if (attackLength <= 0) level = 1.0f;
        multiplier = attackCurve;
        return;
    }
    if (stage == stageAttack) return;
    stage = stageAttack;
    target = 1.0f;
    // A legato attack climbs from the present level and takes only the matching share of the time:
    // at level 0.75 a 1000-frame attack lasts 250 frames.
    const int64_t r = int64_t(float(attackLength) * (1.0f - level));
    counter = r;
    if (r > 0)
        step = (1.0f - level) / float(r);
    else
    {
        level = 1.0f;
        step = 0.0f;
    }
    multiplier = attackCurve;
}

void J106::Envelope::release()
{
    // The fall starts from whatever level was last output, in any stage, so level must be kept
    // current by next and write. A zero length outputs a single 0 and is then finished.
    stage = stageRelease;
    target = 0.0f;
    counter = releaseLength;
    if (counter > 0)
        step = -level / float(counter);
    else
    {
        level = 0.0f;
        step = 0.0f;
    }
    multiplier = releaseCurve;
    active = false;
}

void J106::Envelope::fastRelease(int64_t frames)
{
    stage = stageRelease;
    target = 0.0f;
    counter = frames;
    if (frames > 0)
        step = -level / float(frames);
    else
    {
        level = 0.0f;
        step = 0.0f;
    }
    // The fixed multiplier makes the fall steep early on: after 1000 frames the step is below 1 %
    // of its first value, so the voice is nearly silent well before a long count ends.
    multiplier = 0.995f;
    active = false;
}

// Runs after the frame with counter 0, whose output equals the target, so level already holds the
// end value from which the next stage's step is worked out.
void J106::Envelope::endStage()
{
    switch (stage)
    {
    case stageAttack:
        stage = stageDecay;
        target = sustain;
        counter = decayLength;
        if (counter > 0)
            step = (sustain - level) / float(counter);
        else
        {
            level = sustain;
            step = 0.0f;
        }
        multiplier = decayCurve;
        break;
    case stageDecay:
    case stageSustain:
        stage = stageSustain;
        target = sustain;
        // Sustain has no end of its own, so the count is only a large number that is renewed when
        // it runs out. Coming from a finished stage level equals sustain, the step is exactly 0,
        // and write can take its constant path.
        counter = 1000000000;
        step = (sustain - level) / 1e9f;
        multiplier = 1.0f;
        break;
    default:
        // A release that has not reached silence ends over a short linear tail.
        if (level < 1e-5f) finished = true;
        target = 0.0f;
        counter = 64;
        step = -level / 64.0f;
        multiplier = 1.0f;
        break;
    }
}

void J106::Envelope::write(float* out, int64_t frames)
{
    int64_t j = 0;
    while (j < frames && !finished)
    {
        // The frames before the stage can end run without the stage check; a level that does
        // not move (a settled sustain) is the same value throughout.
        const int64_t run = std::min(frames - j, counter);
        if (step == 0.0f)
        {
            std::fill_n(out + j, run, target);
            counter -= run;
        }
        else
        {
            float st = step;
            const float m = multiplier;
            const float t = target;
            int64_t n = counter;
            for (int64_t r = 0; r < run; ++r)
            {
                out[j + r] = t - float(n) * st;
                st *= m;
                --n;
            }
            step = st;
            counter = n;
        }
        j += run;
        // endStage, release and setSustain all start from level, so it has to follow the last
        // value written by the fast loops too.
        if (run > 0) level = out[j - 1];
        // The frame with counter 0 goes through next, which outputs the target and changes the
        // stage; the loop then carries on with the new stage inside the same block.
        if (j < frames) out[j++] = next();
    }
    for (; j < frames; ++j)
        out[j] = 0.0f;
}

// ---- voice --------------------------------------------------------------------------------------

void J106::Voice::takeNote(const TarnNoteOn& n, bool newPitch)
{
    key = n.key;
    velocity = float(n.velocity) / 127.0f;
    // Marks this voice as the one whose pitch render reports back for the next glide.
    engine->lastNote = n.key;
    // Without a new pitch the frequency stays, including its random detune, so a retriggered note
    // does not shift.
    if (!newPitch) return;
    // "Analog" detunes each note by up to 0.005 semitone.
    const float r = randomBipolar();
    // Note 69 is 440 Hz and 12 notes double it, so with pAnalog at 0 note 81 gives 880 Hz.
    frequency = 440.0f * std::exp2((r * engine->getParameter(pAnalog) * 0.005f + float(key) - 69.0f) / 12.0f);
}

// Needs key and frequency of the new note, so takeNote has to come first. With the flag set,
// legato mode glides only while more than one note is in the stack; with it clear, both glide
// modes glide.
void J106::Voice::setUpPortamento(bool whenLegatoOnlyWithChord)
{
    const J106& e = *engine;
    bool glide = false;
    // The glide frequency is 0 until a voice has rendered the last note, so the very first note
    // has nowhere to glide from.
    if (e.glideFrequency != 0.0f)
    {
        if (whenLegatoOnlyWithChord)
            glide = e.glideMode == glideAll || (e.glideMode == glideLegato && e.getNoteStack().size() > 1);
        else
            glide = e.glideMode == glideLegato || e.glideMode == glideAll;
    }
    if (!glide)
    {
        // A count of 0 still lets render run one glide step, which gives ratio 1 and offset 0.
        glideCountdown = 0;
        glideRatio = 1.0f;
        glideOffset = 0.0f;
        ratioStep = 0.0f;
        offsetStep = 0.0f;
        return;
    }
    const int32_t n = int32_t(e.glideTime * e.sampleRate);
    glideCountdown = n;
    // Pitch glides in a straight line in Hz, key tracking of the filter in semitones. From note 57
    // (220 Hz) to 69 (440 Hz) over 1000 frames the ratio starts at 0.5 with a step of 0.0005, and
    // the offset starts at −12 with a step of 0.012.
    glideRatio = e.glideFrequency / frequency;
    ratioStep = n > 0 ? (1.0f - glideRatio) / float(n) : 0.0f;
    glideOffset = e.glideNote - float(key);
    offsetStep = n > 0 ? -glideOffset / float(n) : 0.0f;
}

void J106::Voice::takeLfoDelay()
{
    lfoDelay = engine->lfoDelayFrames;
    lfoRamp = engine->lfoRampFrames;
    // The LFO is held at depth 0 for the delay, and only then does the ramp begin. Without a ramp
    // it enters at full depth at once.
    delayCountdown = lfoDelay;
    if (lfoRamp > 0)
    {
        fadeStep = 1.0f / float(lfoRamp);
        fadeLevel = 0.0f;
    }
    else
    {
        fadeLevel = 1.0f;
        fadeStep = 0.0f;
    }
}

void J106::Voice::refreshGlideTargets()
{
    const J106& e = *engine;
    filterGliding = false;
    for (int i = 0; i < 2; ++i)
    {
        const float next = e.filterTargets[i];
        const float jump = filterTarget[i] - next;
        const float jump2 = jump * jump;
        // The speed depends on how far the target moved since the last refresh: a jump of 1 gives
        // 1.0, a jump of 0.5 about 0.07, no jump about 0.01. The fast pace therefore lasts until
        // the next refresh.
        glideSpeed[i] = (jump2 * jump2 + 0.01f) * 0.990099f;
        filterTarget[i] = next;
        // The approach is exponential and would creep on indefinitely. Snapping lets the gliding
        // flag drop, and with it the recalculation of coefficients in every frame.
        if (std::fabs(filterCurrent[i] - next) < 1e-6f) filterCurrent[i] = next;
        filterGliding = filterGliding || filterCurrent[i] != filterTarget[i];
    }
    driveTarget = e.driveGain;
    if (std::fabs(driveCurrent - driveTarget) < 1e-6f) driveCurrent = driveTarget;
    driveGliding = driveCurrent != driveTarget;
}

void J106::Voice::start(const TarnNoteOn& n)
{
    takeNote(n, true);
    setUpPortamento(true);
    const float p = randomUnipolar() * 0.8f * engine->getParameter(pAnalog);
    // The sub-octave starts a quarter cycle ahead. With pAnalog at 0 it first flips when the saw
    // is half way through its cycle, so the two steps do not coincide.
    const float sub = p + 0.25f > 1.0f ? p + 0.25f - 1.0f : p + 0.25f;
    for (int l = 0; l < 4; ++l)
    {
        sawPhases[l] = p;
        pulsePhases[l] = p;
        subPhases[l] = sub;
    }
    A0 = A1 = A2 = A3 = Y = 0.0f;
    // No cutoff can be −1, as cutoffHertz returns at least 40, so the first frame is forced to
    // work out the coefficients.
    coefficientHertz = -1.0f;
    refreshGlideTargets();
    // A new note begins at the present cutoff, resonance and drive instead of gliding from what
    // the voice's previous note left. This must follow the refresh, which loads the targets.
    for (int i = 0; i < 2; ++i)
        filterCurrent[i] = filterTarget[i];
    driveCurrent = driveTarget;
    filterGliding = false;
    driveGliding = false;
    lastLeft = lastRight = 0.0f;
    const float rate = engine->sampleRate;
    envelope1.start(engine->env1Settings, false, rate);
    envelope2.start(engine->env2Settings, false, rate);
    gateLevel = 1.0f;
    gateMultiplier = 1.0f;
    takeLfoDelay();
    refreshCountdown = 1;
}

// Phases, filter state and frequency carry on, and the envelopes rise from their current level, so
// a sounding voice restarts without a click.
void J106::Voice::retrigger(const TarnNoteOn& n)
{
    takeNote(n, false);
    setUpPortamento(false);
    const float rate = engine->sampleRate;
    envelope1.start(engine->env1Settings, true, rate);
    envelope2.start(engine->env2Settings, true, rate);
    gateLevel = 1.0f;
    gateMultiplier = 1.0f;
    takeLfoDelay();
}

// Changes the pitch only: envelopes, gate and LFO delay run on as they were.
void J106::Voice::moveTo(const TarnNoteOn& n)
{
    takeNote(n, true);
    setUpPortamento(false);
}

void J106::Voice::release(const TarnNoteOn&)
{
    envelope1.release();
    envelope2.release();
    gateMultiplier = engine->gateRelease;
}

void J106::Voice::fastRelease()
{
    const int64_t frames = int64_t(0.05f * engine->sampleRate);
    envelope1.fastRelease(frames);
    envelope2.fastRelease(frames);
    gateMultiplier = engine->gateRelease;
}

bool J106::Voice::render(float* left, float* right, int64_t frames)
{
    J106& e = *engine;
    float* env1 = e.env1Buffer.data();
    float* env2 = e.env2Buffer.data();
    const float* lfoValues = e.lfoBuffer.data();
    const float* noise = e.noiseBuffer.data();
    // Both envelopes are written for the whole block before the loop because pulse width, cutoff
    // and amplitude read them frame by frame.
    envelope1.write(env1, frames);
    envelope2.write(env2, frames);

    const float rate = e.sampleRate;
    // The amount sets how much velocity matters: 0.5 at velocity 0.5 gives 0.75, while an amount
    // of 0 ignores velocity.
    const float gain =
        (1.0f - e.getParameter(pVcaVelocity) * (1.0f - velocity)) * e.getParameter(pVolume) * 0.25f;
    const float velocityFactor = 1.0f - e.getParameter(pVcfVelocity) * (1.0f - velocity);
    const float pitchDepth =
        std::clamp(e.getParameter(pWheelToDco) * e.modWheel + e.lfoPitchDepth, 0.0f, 1.0f);
    const float filterDepth =
        std::clamp(e.getParameter(pWheelToVcf) * e.modWheel + e.vcfLfoAmount, 0.0f, 1.0f);
    const float bendToFilter = e.getParameter(pBendToVcf) * e.bendAmount;
    const float* table = pitchTable();
    const float glideUnit = 1000.0f / rate;
    const float halfAngle = pi / (2.0f * rate);
    const float keyAmount = e.vcfKeyAmount / 133.62851f;
    // Key tracking pivots at 39.48682: with a positive amount, notes above it raise the cutoff
    // control and notes below it lower it.
    const float keyBase = float(key) - 39.48682f + e.bendSemitones;
    const float envAmount = e.vcfEnvAmount;
    const float bendFactor = e.bendFactor;
    const float noiseAmount = e.noiseAmount;
    const float limit = e.saturation;
    const float inverseLimit = e.saturationInverse;
    const bool held = keyHeld || sustained;
    const float weight1 = e.vcaWeights[0], weight2 = e.vcaWeights[1], weightGate = e.vcaWeights[2];
    const float pwm0 = e.pwmAmounts[0], pwm1 = e.pwmAmounts[1], pwm2 = e.pwmAmounts[2],
                pwm3 = e.pwmAmounts[3];

    const FourLanes ratios = FourLanes::load(e.laneRatios);
    const FourLanes gains = FourLanes::load(e.laneGains);
    const FourLanes sawOn = FourLanes::all(e.sawOn);
    const FourLanes pulseOn = FourLanes::all(e.pulseOn);
    const FourLanes subLevel = FourLanes::all(e.subLevel);
    const bool sawSounds = e.sawOn != 0.0f;
    const bool pulseSounds = e.pulseOn != 0.0f;
    const bool subSounds = e.subLevel != 0.0f;
    const FourLanes one = FourLanes::all(1.0f);
    const FourLanes two = FourLanes::all(2.0f);
    const FourLanes half = FourLanes::all(0.5f);
    // An increment never reaches 0, so 1/d stays finite (a lane's frequency is always positive).
    const FourLanes smallest = FourLanes::all(1e-7f);
    FourLanes saw = FourLanes::load(sawPhases);
    FourLanes pulse = FourLanes::load(pulsePhases);
    FourLanes sub = FourLanes::load(subPhases);

    // The per-frame state lives in locals: the output stores could otherwise alias every float
    // of the voice and force each one through memory in every frame.
    float s0 = A0, s1 = A1, s2 = A2, s3 = A3, feedback = Y;
    float ca = a, cb = b, cc = c;
    float hertz = coefficientHertz, resonance = coefficientResonance;
    float cutoff0 = filterCurrent[0], cutoff1 = filterCurrent[1];
    float drive = driveCurrent;
    float inverseDrive = 1.0f / drive;
    int32_t refresh = refreshCountdown;
    int32_t delay = delayCountdown;
    float fade = fadeLevel, fadeIncrement = fadeStep;
    int32_t glideLeft = glideCountdown;
    float offset = glideOffset, ratio = glideRatio;
    float lastControl = -1.0f;
    float h = lastCutoff;
    // The increment is positive, so −1 never matches and the first frame replaces the placeholder
    // values of d and its inverse.
    float lastBase = -1.0f;
    FourLanes d = half, inverseD = two, halfD = half, inverseHalfD = two;
    float amplifier = 0.0f;
    float out = 0.0f;
    double gate = gateLevel;
    const double gateFactor = gateMultiplier;
    const bool gateReleasing = gateFactor != 1.0 || gate != 1.0;

    // band = A2 + T2 regrouped as a part the states give before the input arrives plus
    // a·c·V: the feedback through the clip waits for two operations instead of seven.
    float onePlusB = 1.0f + cb, aa = ca * ca, ac = ca * cc;
    auto halfStep = [&](float v, float& band, float& low)
    {
        // The difference must be taken before the states change. The lambda reads the coefficients
        // and their products by reference, so onePlusB, aa and ac have to be renewed together with
        // ca, cb and cc.
        const float difference = s1 - s3;
        const float t1 = ca * s0 + cc * v;
        const float dd = t1 + difference;
        const float t2 = cb * s2 + ca * dd;
        const float t3 = ca * s2 + cc * dd;
        band = (s2 * onePlusB + ca * difference + aa * s0) + ac * v;
        low = s3 + t3;
        s0 += 2.0f * (cb * s0 + ca * v);
        s1 += 2.0f * t1;
        s2 += 2.0f * t2;
        s3 += 2.0f * t3;
    };

    for (int64_t j = 0; j < frames; ++j)
    {
        if (--refresh <= 0)
        {
            refresh = 64;
            // The refresh works on the members, so the local copies are written out first and read
            // back after it; otherwise the snap would act on stale values.
            filterCurrent[0] = cutoff0;
            filterCurrent[1] = cutoff1;
            driveCurrent = drive;
            refreshGlideTargets();
            cutoff0 = filterCurrent[0];
            cutoff1 = filterCurrent[1];
            if (driveCurrent != drive)
            {
                drive = driveCurrent;
                inverseDrive = 1.0f / drive;
            }
        }
        float depth = 0.0f;
        if (delay > 0)
            --delay;
        else
        {
            if (fadeIncrement != 0.0f)
            {
                fade += fadeIncrement;
                if (fade >= 1.0f)
                {
                    fade = 1.0f;
                    fadeIncrement = 0.0f;
                }
            }
            depth = fade;
        }
        const float l = lfoValues[j] * depth;
        const float e1 = env1[j];
        const float e2 = env2[j];
        // Once the key is up and not sustained the glide freezes, and the note dies away at the
        // pitch it had reached.
        if (held && glideLeft >= 0)
        {
            const float n = float(glideLeft);
            offset = -n * offsetStep;
            ratio = 1.0f - n * ratioStep;
            --glideLeft;
        }

        // Pitch factor 2^(l·depth) from the shared table; increments and their inverses only
        // when the pitch moved.
        float m = 1.0f; // the table's entry 488, exactly 2^0, where no LFO reaches the pitch
        if (pitchDepth != 0.0f)
        {
            // The middle entry means no shift: a product of 0.5 gives x = 732 and a factor of
            // 2^0.5, half an octave up. The index stops at 1022 so that its right-hand neighbour
            // still exists.
            const float x = (l * pitchDepth + 1.0f) * 0.5f * 976.0f;
            const int32_t i = std::clamp(int32_t(x), 0, pitchTableSize - 2);
            m = table[i] + (table[i + 1] - table[i]) * (x - float(i));
        }
        const float base = ratio * bendFactor * frequency * m;
        if (base != lastBase)
        {
            lastBase = base;
            // The engine's bend factor already contains the division by the sample rate, so base
            // is in cycles per frame. The ceiling of 0.5 keeps the correction zones apart.
            d = maximum(minimum(FourLanes::all(base) * ratios, half), smallest);
            inverseD = divide(one, d);
            halfD = d * half;
            inverseHalfD = inverseD * two;
        }

        // A waveform switched off adds nothing, so it is not worked out (the branches go the
        // same way for the whole block); its phase runs on all the same.
        FourLanes mix = FourLanes::zero();
        if (sawSounds) mix += (two * saw - one - correction(saw, d, inverseD)) * sawOn;
        if (pulseSounds)
        {
            // While the LFO delay runs l is 0, so an LFO amount of 1 rests at a width of 0.735
            // rather than 0.5.
            const float w = 0.5f + 0.47f * (pwm0 + pwm1 * (l + 1.0f) * 0.5f + pwm2 * e1 + pwm3 * e2);
            const FourLanes width = FourLanes::all(w);
            const FourLanes q = wrapped(pulse + width);
            const FourLanes pulseHigh =
                FourLanes::select(lessThan(pulse, one - width), two, FourLanes::zero());
            // Subtracting twice the width removes the constant offset: at 0.9 the wave is 0.2 for
            // 90 % of the cycle and −1.8 for the rest, averaging 0. The falling edge lies at the
            // phase wrap, the rising one where q wraps, hence the opposite signs.
            mix += (pulseHigh - two * width - correction(pulse, d, inverseD) + correction(q, d, inverseD)) *
                   pulseOn;
        }
        if (subSounds)
        {
            const FourLanes s = wrapped(sub + half);
            const FourLanes subSign = FourLanes::select(lessThan(sub, half), FourLanes::all(-1.0f), one);
            // The phase advances by half an increment, one octave down, so the corrections need
            // that increment too. The wave rises at the wrap and falls at one half.
            mix += (subSign + correction(sub, halfD, inverseHalfD) - correction(s, halfD, inverseHalfD)) *
                   subLevel;
        }
        saw = wrapped(saw + d);
        pulse = wrapped(pulse + d);
        sub = wrapped(sub + halfD);
        const float o = sumOf(mix * gains) + noise[j] * noiseAmount;

        if (filterGliding)
        {
            cutoff0 += (filterTarget[0] - cutoff0) * glideSpeed[0] * glideUnit;
            cutoff1 += (filterTarget[1] - cutoff1) * glideSpeed[1] * glideUnit;
        }
        const float control =
            ((keyBase + offset) * keyAmount + cutoff0 + envAmount * e1 + l * filterDepth + bendToFilter) *
            velocityFactor;
        // The table lookup and the coefficients below are redone only on a change, so a steady
        // note skips both.
        if (control != lastControl)
        {
            lastControl = control;
            h = cutoffHertz(control);
        }
        if (h != hertz || cutoff1 != resonance)
        {
            // Short series of sine and cosine of π·h/(2·rate), then the filter's coefficients.
            hertz = h;
            resonance = cutoff1;
            const float wc = halfAngle * h;
            const float w2 = wc * wc;
            const float sine = wc * (1.0f - w2 * (1.0f / 6.0f) *
                                                (1.0f - w2 * (1.0f / 20.0f) * (1.0f - w2 * (1.0f / 42.0f))));
            const float cosine =
                1.0f - w2 * 0.5f * (1.0f - w2 * (1.0f / 12.0f) * (1.0f - w2 * (1.0f / 30.0f)));
            // This is the sine of the full angle π·h/rate, the cutoff's angle per half step, since
            // the filter runs twice per frame.
            const float g = 2.0f * sine * cosine;
            // Damping falls from 2 to 0 as the resonance factor goes from 0 to 1.
            const float kk = 2.0f - 2.0f * cutoff1;
            const float norm = 1.0f / (kk * g + 2.0f);
            const float sine2 = 2.0f * sine * sine;
            ca = g * norm;
            cb = (-sine2 - kk * g) * norm;
            cc = sine2 * norm;
            onePlusB = 1.0f + cb;
            aa = ca * ca;
            ac = ca * cc;
        }

        if (driveGliding)
        {
            drive += (driveTarget - drive) * glideUnit;
            inverseDrive = 1.0f / drive;
        }
        // The filter: two half steps, each fed back through the soft clip.
        const float input = o * drive;
        float band1, low1, band2, low2;
        halfStep(input - s1 + clip(feedback, limit, inverseLimit), band1, low1);
        // The second half step reads s1 as the first one left it and takes its feedback from the
        // first band value; the order of the two calls matters.
        halfStep(input - s1 + clip(band1, limit, inverseLimit), band2, low2);
        feedback = band2;
        const float y = low2 * inverseDrive;

        amplifier = e1 * weight1 + e2 * weight2 + float(gate) * weightGate;
        out = y * amplifier * gain;
        // Adds to the buffers so that voices mix; they must hold valid values on entry.
        left[j] += out;
        right[j] += out;
        // A held gate (multiplier 1) stays at 1: 1 + 1e-24 is 1 in double precision.
        if (gateReleasing) gate = (gate + 1e-24) * gateFactor;
    }
    saw.store(sawPhases);
    pulse.store(pulsePhases);
    sub.store(subPhases);
    // Silent input lets the states decay into the denormal range; nothing audible is lost.
    auto flushed = [](float state) { return std::fabs(state) < 1e-20f ? 0.0f : state; };
    A0 = flushed(s0);
    A1 = flushed(s1);
    A2 = flushed(s2);
    A3 = flushed(s3);
    Y = flushed(feedback);
    a = ca;
    b = cb;
    c = cc;
    k = 2.0f - 2.0f * resonance;
    coefficientHertz = hertz;
    coefficientResonance = resonance;
    filterCurrent[0] = cutoff0;
    filterCurrent[1] = cutoff1;
    driveCurrent = drive;
    refreshCountdown = refresh;
    delayCountdown = delay;
    fadeLevel = fade;
    fadeStep = fadeIncrement;
    glideCountdown = glideLeft;
    glideOffset = offset;
    glideRatio = ratio;
    lastCutoff = h;
    gateLevel = float(gate);

    // A held key adds 1, so a held voice at 0.1 reports 1.1 and ranks above a released one at 0.9.
    stealLevel = amplifier + (keyHeld ? 1.0f : 0.0f);
    lastLeft = lastRight = frames > 0 ? out : 0.0f;
    if (key == int32_t(e.lastNote))
    {
        // The pitch reached so far is passed on, not the note's target: half way from 220 to 440
        // Hz the ratio 0.75 gives 330 Hz, and the next glide starts there.
        e.glideFrequency = glideRatio * frequency;
        e.glideNote = float(key) + glideOffset;
    }
    // The first amplitude source with a weight decides whether the voice lives on. In gate mode it
    // ends below 1e-6, which a multiplier of 0.999 reaches after about 13,800 frames.
    if (weight1 != 0.0f) return !envelope1.finished;
    if (weight2 != 0.0f) return !envelope2.finished;
    return gateLevel >= 1e-6f;
}
} // namespace Duzar::Ruzave

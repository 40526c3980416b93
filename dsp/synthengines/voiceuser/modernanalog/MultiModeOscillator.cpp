#include "dsp/synthengines/voiceuser/modernanalog/MultiModeOscillator.h"

#include "dsp/synthengines/voiceuser/modernanalog/WaveGenerators.h"

#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"

#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnEffect.h"

#include <cmath>
#include <cstring>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
// Polyphase half-band and quarter-band decimators, phase by phase, newest tap first.
constexpr float decimator2[8] = {0.219322115f,  0.390544087f,   -0.141169935f, 0.0296768975f,
                                 0.0131121986f, -0.0201215763f, 0.0208609272f, -0.00780596118f};
constexpr float decimator4At48k[24] = {
    0.171476275f,  0.126602694f, -0.0779556632f, 0.0389560089f,    -0.0162574351f, 0.00543948077f,
    0.110174522f,  0.199107781f, -0.0804643258f, 0.0308746491f,    -0.0103546465f, 0.00101312506f,
    0.0555173233f, 0.231975406f, -0.0398134068f, -0.000271322089f, 0.00620049192f, -0.00485978508f,
    0.0199856386f, 0.219073579f, 0.0370488316f,  -0.0437292568f,   0.0268044025f,  -0.0125242416f};
constexpr float decimator4[24] = {
    0.18970871f,   0.0999948308f, -0.0702128336f, 0.0390673615f,  -0.0197206847f,  0.00897057727f,
    0.125597551f,  0.186481029f,  -0.0908080041f, 0.0441486686f,  -0.0212776773f,  0.00708628213f,
    0.0649746731f, 0.23513706f,   -0.0657870322f, 0.0215018149f,  -0.00827715732f, 0.00175177457f,
    0.024108829f,  0.233532056f,  0.0048982189f,  -0.0236035772f, 0.0161025021f,   -0.00915677566f};

constexpr int32_t exponentSteps = 32768;
constexpr int32_t windowSteps = 1024;

/** 2^(20·i/32768 − 10): ±10 octaves of exponential FM; and the sweep layer's sin² window. */
struct OscillatorTables
{
    OscillatorTables()
    {
        for (int32_t i = 0; i <= exponentSteps; ++i)
            exponent[i] = float(std::exp2(20.0 * double(i) / double(exponentSteps) - 10.0));
        for (int32_t i = 0; i <= windowSteps; ++i)
        {
            const double s = std::sin(3.141592653589793 * double(i) / double(windowSteps));
            window[i] = float(s * s);
        }
    }
    float exponent[exponentSteps + 1];
    float window[windowSteps + 1];
};

const OscillatorTables tables;

const bool hasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

float clampFrequency(float f)
{
    return f > 1.0f ? (f < 20000.0f ? f : 20000.0f) : 1.0f;
}

float wrapUnit(float x)
{
    return x - std::floor(x);
}

float dcBlock(float& state, float coefficient, float x)
{
    state += (x - state) * coefficient;
    return x - state;
}
} // namespace

int32_t MultiModeOscillator::setup(int32_t requestedFactor, int32_t newShape, int32_t newSubShape,
                                   int32_t newFmMode, bool newNoiseOn, float rate, float initialPhase,
                                   float frequency, int32_t newNoiseColour, bool auxiliarySineOn)
{
    // The decimators exist for 2 and 4 only: any other request takes the factor below it.
    int32_t factorWanted = requestedFactor >= 4 ? 4 : (requestedFactor >= 2 ? 2 : 1);
    if (newShape < 0 || newShape >= shapes) newShape = 0;
    if (newShape == threeOpFm || newShape == formant)
        factorWanted = factorWanted > 1 ? factorWanted / 2 : 1;
    else if (newShape >= waveshaper)
        factorWanted = 1;
    twoOutputs =
        newShape >= waveshaper && SpecialOscillator::producesTwoOutputs(uint32_t(newShape - waveshaper));

    if (!initialised || rate != baseRate || factorWanted != oversampling || newNoiseColour != preparedColour)
    {
        baseRate = rate;
        oversampling = factorWanted;
        preparedColour = newNoiseColour;
        updateRateCoefficients();
        initialised = true;
    }

    dcNoiseState = violetState = 0.0f;
    pinkState[0] = pinkState[1] = pinkState[2] = 0.0f;
    blueState[0] = blueState[1] = blueState[2] = 0.0f;
    if (newShape < waveshaper)
    {
        run.dcState = dcMainState = dcRingState = sub.dcState = 0.0f;
        sub.state1 = sub.state2 = ringState = 0.0f;
        mainWave.reset();
        sweepWave.reset();
        sub.wave.reset();
        special = false;
    }
    else
    {
        special = true;
        specialRepeatsChangeNothing =
            SpecialOscillator::repeatsChangeNothing(uint32_t(newShape - waveshaper));
        specialOscillator.select(uint32_t(newShape - waveshaper), oversampledRate, initialPhase);
    }
    specialPending = special;
    stagesIdle = fastPath = false; // until the first parameter block has configured the stages

    fmMode = newFmMode;
    noiseOn = newNoiseOn;
    auxiliaryOn = auxiliarySineOn;
    noiseColour = newNoiseColour;
    startFrequency = frequency;
    run.phase = run.shapedPhase = auxiliaryPhase = initialPhase;
    sweepPhase = wrapUnit(sweepRatio * initialPhase);
    run.wrapped = true;
    shape = newShape;
    subShape = newSubShape;
    subSineStep = newSubShape == sineDown2 ? 0.25f : 0.5f;
    sub.sinePhase = 0.0f;
    sub.level = -1.0f;
    sub.wave.lastLevel = -1.0f;
    sub.crossings = 0;
    sub.measuring = false;
    sub.age = sub.fallIn = 0.0f;
    firstBlock = true;
    return oversampling;
}

void MultiModeOscillator::updateRateCoefficients()
{
    oversampledRate = baseRate * float(oversampling);
    inverseOversampledRate = 1.0f / oversampledRate;
    inverseFactor = 1.0f / float(oversampling);
    smoothingCoefficient = onePoleCoefficient(10.0f / baseRate);
    dcBaseCoefficient = onePoleCoefficient(20.0f / baseRate);
    dcOversampledCoefficient = onePoleCoefficient(20.0f / oversampledRate);
    violetCoefficient = onePoleCoefficient(20000.0f / baseRate);
    blueCoefficients[0] = onePoleCoefficient(10900.0f / baseRate);
    blueCoefficients[1] = onePoleCoefficient(2570.0f / baseRate);
    blueCoefficients[2] = onePoleCoefficient(414.0f / baseRate);
    if (oversampling == 2)
    {
        decimatorCoefficients = decimator2;
    }
    else if (oversampling == 4)
    {
        decimatorCoefficients = baseRate == 48000.0f ? decimator4At48k : decimator4;
    }
    else
    {
        decimatorCoefficients = nullptr;
    }
    runnerIndex = oversampling == 4 ? 2 : oversampling - 1;
    subLowpassFrequency = -1.0f;
    mainHistory = DecimatorHistory{};
    ringHistory = DecimatorHistory{};
}

void MultiModeOscillator::setChangedTarget(int32_t index, float x)
{
    if (special)
    {
        // A model that a repeated hand-over leaves as it is takes the values only when one changes.
        if (x != raw[index] || !specialRepeatsChangeNothing)
        {
            specialPending = true;
            fastPath = false;
        }
        raw[index] = x;
        return;
    }
    if (x != targets[index]) parametersSettled = fastPath = false;
    targets[index] = x;
    if (firstBlock) smoothed[index] = x;
}

void MultiModeOscillator::setSyncThreshold(float x)
{
    const float t = 1.0f - x;
    syncThreshold = (1.0f - t * t * t) * 0.995f;
}

void MultiModeOscillator::setChangedSubLowpass(float frequency)
{
    subLowpassFrequency = frequency;
    // Above 0.45 of the rate the design stops being a low-pass (and at the rate divides by 0).
    const float f = frequency > 1.0f ? (frequency < 0.45f * baseRate ? frequency : 0.45f * baseRate) : 1.0f;
    const float w = 6.2831855f * f / baseRate;
    const float alpha = std::sin(w) / 1.4f;
    const float c = std::cos(w);
    const float norm = 1.0f / (1.0f + alpha);
    subB0 = subB2 = 0.5f * (1.0f - c) * norm;
    subB1 = (1.0f - c) * norm;
    subA1 = -2.0f * c * norm;
    subA2 = (1.0f - alpha) * norm;
}

void MultiModeOscillator::setRingLowpass(float frequency)
{
    if (baseRate > 0.0f) ringCoefficient = onePoleCoefficient(frequency / baseRate);
}

void MultiModeOscillator::updateParameters()
{
    bool changed[6];
    parametersSettled = true;
    for (int32_t i = 0; i < 6; ++i)
    {
        changed[i] = firstBlock;
        if (smoothed[i] != targets[i])
        {
            parametersSettled = false;
            smoothed[i] += (targets[i] - smoothed[i]) * smoothingCoefficient;
            if (std::fabs(targets[i] - smoothed[i]) < 0.0001f) smoothed[i] = targets[i];
            changed[i] = true;
        }
    }
    if (changed[0])
    {
        waveShape.configure(shape, smoothed[0]);
        mainWave.pulseMultiplier = sweepWave.pulseMultiplier = waveShape.pulseMultiplier;
    }
    if (changed[1]) warp.configure(smoothed[1]);
    if (changed[2] || changed[3])
    {
        const float w = smoothed[2];
        sweepRatio = 31.0f * w * w + 1.0f;
        sweepLevel = 2.0f * smoothed[3] * (w < 0.2f ? 5.0f * w : 1.0f);
    }
    if (changed[4] || kneeChanged) clip.configure(smoothed[4], knee);
    kneeChanged = false;
    if (changed[5]) quantiser.configure(smoothed[5]);
    stagesIdle = fmMode == fmOff && warp.apply == PhaseWarp::off && clip.apply == TopClip::off &&
                 quantiser.apply == StepQuantiser::off && !(sweepLevel > 0.0f);
}

float MultiModeOscillator::modulatedFrequency(float frequency, const float* fm, int32_t j) const
{
    const float input = fmOffset + (fm ? fm[j] : 0.0f);
    float F = frequency;
    if (fmMode == fmLinear)
        F = frequency * (input * linearDepth + 1.0f);
    else if (fmMode == fmExponential)
    {
        const float x = (input * exponentialDepth + 10.0f) / 20.0f * float(exponentSteps);
        const int32_t i = x > 0.0f ? (x < float(exponentSteps) ? int32_t(x) : exponentSteps) : 0;
        F = frequency * tables.exponent[i];
    }
    return clampFrequency(F);
}

namespace
{
/** A phase-by-phase coefficient set laid out tap by tap (each tap's coefficients for the phases
    side by side), as the history keeps its slots. */
template <int32_t n, int32_t taps> struct TapMajor
{
    constexpr explicit TapMajor(const float* set)
    {
        for (int32_t t = 0; t < taps; ++t)
            for (int32_t p = 0; p < n; ++p)
                c[t][p] = set[p * taps + t];
    }
    alignas(16) float c[taps][n] = {};
};

constexpr TapMajor<2, 4> decimator2ByTap(decimator2);
constexpr TapMajor<4, 6> decimator4At48kByTap(decimator4At48k);
constexpr TapMajor<4, 6> decimator4ByTap(decimator4);

/** The four lanes' sum, as (0 + 2) + (1 + 3). */
[[gnu::always_inline]] inline float sumAcross(__m128 s)
{
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
}

/** The polyphase sum of four phases: the newest sub-samples x and the five older slots h[0 … 4]
    (newest first), taps side by side in lanes, in three pairs of taps and then across the lanes. */
[[gnu::always_inline]] inline float sumOfFour(const TapMajor<4, 6>& set, __m128 x, const __m128* h)
{
    const __m128 a =
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(set.c[0]), x), _mm_mul_ps(_mm_load_ps(set.c[1]), h[0]));
    const __m128 b =
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(set.c[2]), h[1]), _mm_mul_ps(_mm_load_ps(set.c[3]), h[2]));
    const __m128 c =
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(set.c[4]), h[3]), _mm_mul_ps(_mm_load_ps(set.c[5]), h[4]));
    return sumAcross(_mm_add_ps(_mm_add_ps(a, b), c));
}

/** The same for two phases: the newest pair and the three older pairs, two taps a vector. */
[[gnu::always_inline]] inline float sumOfTwo(const TapMajor<2, 4>& set, __m128 x, const __m128* h)
{
    const __m128 newer = _mm_movelh_ps(x, h[0]), older = _mm_movelh_ps(h[1], h[2]);
    return sumAcross(
        _mm_add_ps(_mm_mul_ps(_mm_load_ps(set.c[0]), newer), _mm_mul_ps(_mm_load_ps(set.c[2]), older)));
}

/** Two floats through the 64-bit type that may alias them (a load as double would let the compiler
    move it past the floats' stores). */
__m128 loadPair(const float* p)
{
    return _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
}

/** The polyphase sum over n sub-samples x (oldest first) with the history, which takes them in. */
template <int32_t n, int32_t taps>
float decimateWith(const TapMajor<n, taps>& set, const float* x,
                   MultiModeOscillator::DecimatorHistory& history)
{
    static_assert((n == 2 && taps == 4) || (n == 4 && taps == 6));
    const int32_t pos = history.position;
    float(*slots)[MultiModeOscillator::maximumFactor] = history.samples;
    __m128 h[taps - 1];
    __m128 newest;
    if constexpr (n == 4)
    {
        for (int32_t t = 1; t < taps; ++t)
            h[t - 1] = _mm_load_ps(slots[pos + 8 - t]);
        newest = _mm_loadu_ps(x);
        _mm_store_ps(slots[pos], newest);
        _mm_store_ps(slots[pos + 8], newest);
    }
    else
    {
        for (int32_t t = 1; t < taps; ++t)
            h[t - 1] = loadPair(slots[pos + 8 - t]);
        newest = loadPair(x);
        _mm_storel_pi(reinterpret_cast<__m64*>(slots[pos]), newest);
        _mm_storel_pi(reinterpret_cast<__m64*>(slots[pos + 8]), newest);
    }
    history.position = (pos + 1) & 7;
    if constexpr (n == 4)
        return sumOfFour(set, newest, h);
    else
        return sumOfTwo(set, newest, h);
}

/** A decimator's history held in registers through a stretch of samples, newest slot first. */
template <int32_t n> struct HeldHistory
{
    static constexpr int32_t older = n == 4 ? 5 : 3;
    explicit HeldHistory(const MultiModeOscillator::DecimatorHistory& history)
    {
        for (int32_t t = 1; t <= older; ++t)
            h[t - 1] = n == 4 ? _mm_load_ps(history.samples[history.position + 8 - t])
                              : loadPair(history.samples[history.position + 8 - t]);
    }
    /** Back into the ring as it would stand with position 0. */
    void storeTo(MultiModeOscillator::DecimatorHistory& history) const
    {
        history.position = 0;
        for (int32_t t = 1; t <= older; ++t)
        {
            _mm_store_ps(history.samples[8 - t], h[t - 1]);
            _mm_store_ps(history.samples[16 - t], h[t - 1]);
        }
    }
    void push(__m128 x)
    {
        for (int32_t t = older - 1; t > 0; --t)
            h[t] = h[t - 1];
        h[0] = x;
    }
    __m128 h[older];
};
} // namespace

template <typename Sub>
[[gnu::always_inline]] inline float MultiModeOscillator::renderSub(Sub& state, const SubSettings& settings,
                                                                   float phase, int32_t crossing,
                                                                   bool wrapped)
{
    auto moveSub = [&](float level, float f)
    {
        if (level == state.level) return;
        state.wave.addJump(level - state.level, f);
        state.level = state.wave.lastLevel = level;
    };
    // A crossing's distance back from the end of the sample (read only where there is one).
    const float fraction = crossing >= 0 ? 1.0f - float(crossing) * settings.inverseFactor : 0.0f;
    switch (settings.shape)
    {
    case sineDown1:
    case sineDown2:
        if (wrapped)
        {
            state.sinePhase += settings.sineStep;
            if (state.sinePhase > 0.9f) state.sinePhase = 0.0f;
        }
        return sineLikeAt(settings.sineStep * phase + state.sinePhase);
    case squareDown1:
    case squareDown2:
        if (crossing >= 0 && (settings.shape == squareDown1 || (++state.crossings & 1) == 0))
            moveSub(-state.level, fraction);
        break;
    default:
        if (crossing >= 0 && (settings.shape == pulseDown1 || (++state.crossings & 1) == 0))
        {
            if (!state.measuring)
            {
                state.measuring = true;
                state.age = fraction;
            }
            else
            {
                state.measuring = false;
                const float distance = state.age - fraction;
                moveSub(1.0f, fraction);
                state.fallIn = 0.5f * distance - fraction;
            }
        }
        if (state.level > 0.0f && state.fallIn <= 0.0f)
            moveSub(-1.0f, -state.fallIn < 1.0f ? -state.fallIn : 1.0f);
        state.age += 1.0f;
        state.fallIn -= 1.0f;
        break;
    }
    const float x = state.wave.advance();
    const float y = settings.b0 * x + state.state1;
    state.state1 = settings.b1 * x - settings.a1 * y + state.state2;
    state.state2 = settings.b2 * x - settings.a2 * y;
    return dcBlock(state.dcState, settings.dcCoefficient, y);
}

template <typename Sub>
[[gnu::noinline]] float MultiModeOscillator::renderSubApart(Sub& state, const SubSettings& settings,
                                                            float phase, int32_t crossing, bool wrapped)
{
    return renderSub(state, settings, phase, crossing, wrapped);
}

[[gnu::always_inline]] inline void MultiModeOscillator::advanceRun(float dp, float edge, int32_t j,
                                                                   bool slave, int32_t& syncIndex,
                                                                   float& syncPhase, int32_t& crossing,
                                                                   bool& wrapped)
{
    run.wrapped = false;
    const float before = run.phase;
    run.phase += dp;
    if (crossing < 0 && ((before < edge && run.phase >= edge) || run.phase - 1.0f >= edge)) crossing = j;
    if (run.phase >= 1.0f)
    {
        run.phase = wrapUnit(run.phase);
        run.wrapped = wrapped = true;
        sweepPhase = wrapUnit(sweepRatio * run.phase);
        if (!slave)
        {
            syncIndex = j;
            syncPhase = run.phase;
        }
    }
}

template <int32_t n>
void MultiModeOscillator::renderStages(float frequency, const float* fm, int32_t syncIndexIn,
                                       float syncPhaseIn, int32_t& syncIndex, float& syncPhase,
                                       int32_t& crossing, bool& wrapped)
{
    const bool slave = syncIndexIn >= 0;
    const float edge = waveShape.subEdgePhase;
    // Stages that are off are skipped here rather than called.
    const bool warping = warp.apply != PhaseWarp::off;
    const bool clipping = clip.apply != TopClip::off;
    const bool quantising = quantiser.apply != StepQuantiser::off;
    const bool sweeping = sweepLevel > 0.0f;
    const float unmodulated = clampFrequency(frequency);
    for (int32_t j = 0; j < n; ++j)
    {
        const float F = fmMode == fmOff ? unmodulated : modulatedFrequency(frequency, fm, j);
        const float dp = F * inverseOversampledRate;
        float shaped = run.phase;
        if (warping)
        {
            shaped = warp(run.phase);
            if (shaped < run.shapedPhase && !run.wrapped) shaped = run.shapedPhase;
        }
        run.shapedPhase = shaped;
        float x = waveShape.generator(mainWave, waveShape.values, shaped, dp);
        if (clipping) clip(x);
        if (sweeping)
        {
            const float weight = sweepLevel * tables.window[int32_t(float(windowSteps) * run.phase)];
            const float sweepIncrement = sweepRatio * dp;
            x += weight * waveShape.plain(sweepWave, waveShape.values, sweepPhase, sweepIncrement);
            sweepPhase = wrapUnit(sweepPhase + sweepIncrement);
        }
        if (quantising) quantiser(x);
        advanceRun(dp, edge, j, slave, syncIndex, syncPhase, crossing, wrapped);
        if (slave && j == syncIndexIn && run.phase >= syncThreshold)
        {
            run.phase = syncPhaseIn;
            run.wrapped = wrapped = true;
            sweepPhase = wrapUnit(sweepRatio * run.phase);
        }
        run.out[j] = dcBlock(run.dcState, dcOversampledCoefficient, x);
    }
}

template <int32_t n>
[[gnu::always_inline]] inline void
MultiModeOscillator::renderSpecial(float frequency, const float* fm, bool slave, int32_t& syncIndex,
                                   float& syncPhase, int32_t& crossing, bool& wrapped, float& left,
                                   float& right)
{
    constexpr float edge = 0.5f;
    const float unmodulated = clampFrequency(frequency);
    for (int32_t j = 0; j < n; ++j)
    {
        const float F = fmMode == fmOff ? unmodulated : modulatedFrequency(frequency, fm, j);
        const float dp = F * inverseOversampledRate;
        const float x = specialOscillator.render(F, &left, &right);
        advanceRun(dp, edge, j, slave, syncIndex, syncPhase, crossing, wrapped);
        run.out[j] = dcBlock(run.dcState, dcOversampledCoefficient, x);
    }
}

[[gnu::always_inline]] inline void
MultiModeOscillator::finishSample(int32_t n, float frequency, int32_t crossing, bool wrapped, float left,
                                  float right, const float* otherSubSamples, Output& out)
{
    float main = run.out[0];
    float ring = 0.0f;
    if (n == 1)
    {
        if (otherSubSamples)
        {
            ringState += (run.out[0] * otherSubSamples[0] - ringState) * ringCoefficient;
            ring = ringState;
        }
    }
    else
    {
        main = n == 2 ? 2.0f * decimateWith(decimator2ByTap, run.out, mainHistory)
                      : decimateWith4(run.out, mainHistory);
        if (otherSubSamples)
        {
            float products[maximumFactor];
            for (int32_t j = 0; j < n; ++j)
                products[j] = run.out[j] * otherSubSamples[j];
            const float decimated = n == 2 ? 2.0f * decimateWith(decimator2ByTap, products, ringHistory)
                                           : decimateWith4(products, ringHistory);
            ringState += (decimated - ringState) * ringCoefficient;
            ring = ringState;
        }
    }

    out.sub = renderSub(sub, subSettings(), run.phase, crossing, wrapped);

    if (auxiliaryOn)
    {
        out.sine = sineLikeAt(auxiliaryPhase);
        auxiliaryPhase = wrapUnit(auxiliaryPhase + frequency / baseRate);
        if (!(auxiliaryPhase >= 0.0f)) auxiliaryPhase = 0.0f; // a frequency that was not a number
    }
    else
        out.sine = 0.0f;
    out.noise = noiseOn ? dcBlock(dcNoiseState, dcBaseCoefficient, renderNoise()) : 0.0f;

    out.main = dcBlock(dcMainState, dcBaseCoefficient, main);
    out.ring = otherSubSamples || dcRingState != 0.0f ? dcBlock(dcRingState, dcBaseCoefficient, ring) : 0.0f;
    if (twoOutputs)
    {
        out.left = left;
        out.right = right;
    }
    else
    {
        out.left = out.main;
        out.right = -out.main;
    }
}

namespace
{
/** A wave's state held in locals through a stretch of samples, its ring left in place. */
struct HeldWave
{
    explicit HeldWave(BandLimitedWave& w)
        : ring(w.ring), writeIndex(w.writeIndex), previousPhase(w.previousPhase), lastLevel(w.lastLevel),
          integral(w.integral), pulseState(w.pulseState), pulsePhase(w.pulsePhase),
          pulseMultiplier(w.pulseMultiplier)
    {
    }
    void storeTo(BandLimitedWave& w) const
    {
        w.writeIndex = writeIndex;
        w.previousPhase = previousPhase;
        w.lastLevel = lastLevel;
        w.integral = integral;
        w.pulseState = pulseState;
        w.pulsePhase = pulsePhase;
    }
    float insertJump(float jump, float fraction)
    {
        return BandLimitedWave::insertJumpInto(ring, writeIndex, jump, fraction);
    }
    void addJump(float jump, float fraction)
    {
        BandLimitedWave::addJumpInto(ring, writeIndex, jump, fraction);
    }
    void moveTo(float level)
    {
        ring[(writeIndex + BandLimitedWave::centreTap) & (BandLimitedWave::ringSize - 1)] +=
            level - lastLevel;
        lastLevel = level;
    }
    float advance()
    {
        const float y = ring[writeIndex];
        ring[writeIndex] = 0.0f;
        writeIndex = (writeIndex + 1) & (BandLimitedWave::ringSize - 1);
        integral += y;
        return integral;
    }

    float* ring;
    int32_t writeIndex;
    float previousPhase, lastLevel, integral, pulseState, pulsePhase, pulseMultiplier;
};
} // namespace

namespace
{
constexpr int32_t blockChunk = 32;

/** The sub oscillator's state as a stretch carries it, its wave held in locals. */
template <typename Held, typename Kept> [[gnu::always_inline]] inline Held heldSubOf(Kept& sub)
{
    return Held{HeldWave(sub.wave), sub.level,     sub.crossings, sub.measuring, sub.age,
                sub.fallIn,         sub.sinePhase, sub.state1,    sub.state2,    sub.dcState};
}

/** What a stretch carried of the sub oscillator from sample to sample, but its wave, back into
    the oscillator's own state. */
template <typename Held, typename Kept>
[[gnu::always_inline]] inline void keepSubValues(const Held& s, Kept& sub)
{
    sub.level = s.level;
    sub.crossings = s.crossings;
    sub.measuring = s.measuring;
    sub.age = s.age;
    sub.fallIn = s.fallIn;
    sub.sinePhase = s.sinePhase;
    sub.state1 = s.state1;
    sub.state2 = s.state2;
    sub.dcState = s.dcState;
}

/** A wave's state held in locals through a chunk of samples, its ring laid out in reading order
    from at over a buffer as long as the chunk's sub-samples and one ring more. */
struct LinearWave
{
    LinearWave(const BandLimitedWave& w, float* buffer)
        : at(buffer), previousPhase(w.previousPhase), lastLevel(w.lastLevel), integral(w.integral),
          pulseState(w.pulseState), pulsePhase(w.pulsePhase), pulseMultiplier(w.pulseMultiplier)
    {
        if (w.writeIndex == 0)
            copyRing(buffer, w.ring);
        else
            for (int32_t t = 0; t < BandLimitedWave::ringSize; ++t)
                buffer[t] = w.ring[(w.writeIndex + t) & (BandLimitedWave::ringSize - 1)];
    }
    /** Back into w, its ring read from slot 0 on. */
    void storeTo(BandLimitedWave& w) const
    {
        copyRing(w.ring, at);
        w.writeIndex = 0;
        w.previousPhase = previousPhase;
        w.lastLevel = lastLevel;
        w.integral = integral;
        w.pulseState = pulseState;
        w.pulsePhase = pulsePhase;
    }
    /** A ring's 16 slots four at a time (a call to copy so few costs more than the copy). */
    [[gnu::always_inline]] static void copyRing(float* to, const float* from)
    {
        static_assert(BandLimitedWave::ringSize == 16);
#pragma GCC unroll 4
        for (int32_t t = 0; t < BandLimitedWave::ringSize; t += 4)
            _mm_storeu_ps(to + t, _mm_loadu_ps(from + t));
    }
    float insertJump(float jump, float fraction)
    {
        return BandLimitedWave::insertJumpAt(at, jump, fraction);
    }
    void addJump(float jump, float fraction)
    {
        BandLimitedWave::addJumpAt(at, jump, fraction);
    }
    void moveTo(float level)
    {
        at[BandLimitedWave::centreTap] += level - lastLevel;
        lastLevel = level;
    }
    float advance()
    {
        integral += *at++;
        return integral;
    }

    float* at;
    float previousPhase, lastLevel, integral, pulseState, pulsePhase, pulseMultiplier;
    /** For the gapped square: its first edge above the previous phase (none known at first). */
    float nextEdge = -INFINITY;
    /** For the gated saws: the whole part of the previous phase times the pulse multiple (none
        known at first). */
    float pulseCycle = -INFINITY;
    /** For the gated saws' steady samples at 1x: 1 / pulseMultiplier. */
    float inverseMultiplier = 0.5f;
};
} // namespace

namespace
{
/** How long ago a ring read from writeIndex on last took an impulse, as the number of its slots
    after the last one that is not 0 (in reading order): slots or more where all are 0. */
[[gnu::always_inline]] inline int32_t samplesSinceImpulse(const float* ring, int32_t writeIndex)
{
    constexpr int32_t slots = BandLimitedWave::ringSize;
    static_assert(slots == 16);
    const __m128 zero = _mm_setzero_ps();
    uint32_t nonZero = 0;
#pragma GCC unroll 4
    for (int32_t t = 0; t < slots; t += 4)
        nonZero |= uint32_t(_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(ring + t), zero))) << t;
    if (nonZero == 0) return slots;
    // Bit t of the rotated mask is the slot read t samples on.
    const uint32_t w = uint32_t(writeIndex) & (slots - 1);
    const uint32_t inReadingOrder = ((nonZero >> w) | (nonZero << (slots - w))) & 0xFFFFu;
    return slots - 1 - (31 - __builtin_clz(inReadingOrder));
}
} // namespace

/** One chunk of a block's main wave as the passes after it read it. */
struct MultiModeOscillator::BlockChunk
{
    alignas(16) float subSamples[blockChunk][maximumFactor];
    int32_t wraps[blockChunk];
    float wrapPhases[blockChunk];
    /** For a pulse or sine sub oscillator, which takes a pass of its own: each sample's crossing
        and phase. */
    int32_t crossings[blockChunk];
    float phases[blockChunk];
    /** The decimated main output before its DC block, where that runs beside such a sub. */
    float decimated[blockChunk];
    /** The main output (at 1×; else filled beside the decimation) and the sub oscillator. */
    float mains[blockChunk], subs[blockChunk];
};

/** The square sub oscillator through a block beside the main wave's pass, what its recursions
    carry in locals: between its edges inline, at an edge out of line with the state handed over
    in memory, so that the chains of the loop around keep their registers. */
struct MultiModeOscillator::SubPass
{
    static constexpr int32_t slots = BandLimitedWave::ringSize;
    using State = SubStateOf<HeldWave>;

    SubPass(const SubSettings& s, float dcCoefficient, State& state)
        : settings(s), square(s.shape == squareDown1 || s.shape == squareDown2), g(dcCoefficient), b0(s.b0),
          b1(s.b1), b2(s.b2), a1(s.a1), a2(s.a2), state1(state.state1), state2(state.state2),
          dcState(state.dcState), level(state.wave.integral), ring(state.wave.ring),
          write(state.wave.writeIndex)
    {
        // Between crossings the square's ring empties within its 16 slots; once it holds only
        // zeros the wave stands at its integral and only the low-pass and the DC block move.
        if (square) quiet = samplesSinceImpulse(ring, write);
        terms();
    }
    /** The sample once the main phase has moved to phase (for the square only). */
    [[gnu::always_inline]] float step(State& state, float phase, int32_t crossing, bool wrapped)
    {
        if (crossing < 0)
        {
            if (quiet < slots)
            {
                const float y = ring[write];
                ring[write] = 0.0f;
                level += y;
                ++quiet;
                terms();
            }
            write = (write + 1) & (slots - 1);
            const float y = x0 + state1;
            state1 = x1 - a1 * y + state2;
            state2 = x2 - a2 * y;
            return dcBlock(dcState, g, y);
        }
        storeTo(state);
        const float y = renderSubApart(state, settings, phase, crossing, wrapped);
        state1 = state.state1;
        state2 = state.state2;
        dcState = state.dcState;
        level = state.wave.integral;
        write = state.wave.writeIndex;
        terms();
        quiet = 1;
        return y;
    }
    void storeTo(State& state) const
    {
        state.state1 = state1;
        state.state2 = state2;
        state.dcState = dcState;
        state.wave.writeIndex = write;
        state.wave.integral = level;
    }
    /** The low-pass's input terms for the integral as it stands. */
    void terms()
    {
        x0 = b0 * level;
        x1 = b1 * level;
        x2 = b2 * level;
    }

    const SubSettings& settings;
    const bool square;
    const float g, b0, b1, b2, a1, a2;
    float state1, state2, dcState, level;
    float x0 = 0.0f, x1 = 0.0f, x2 = 0.0f;
    float* const ring;
    int32_t write;
    /** Samples since the square's ring last took an impulse (slots or more: none left in it). */
    int32_t quiet = slots;
};

template <int32_t n, auto generate, bool square>
[[gnu::always_inline]] inline void
MultiModeOscillator::renderOversampledStretch(float frequency, int32_t begin, int32_t end, const Block& b)
{
    // A chunk at a time in passes over local buffers: the main wave's sub-samples here, with the
    // generator inlined and a square sub oscillator beside it (their recursions are independent
    // chains, which overlap in one loop); then, the same for every generator, their decimation
    // beside the main output's DC block (or a pulse or sine sub oscillator beside that), the ring
    // product where there is one, and the outputs asked for. Each pass keeps what it carries in
    // locals (the waves' rings and the ring product's history excepted); each operation on the
    // state comes in the order of the sample-by-sample path.
    const float dp = clampFrequency(frequency) * inverseOversampledRate;
    const float g = dcOversampledCoefficient;
    const float edge = waveShape.subEdgePhase;
    const float values[4] = {waveShape.values[0], waveShape.values[1], waveShape.values[2],
                             waveShape.values[3]};
    const SubSettings subSet = subSettings();
    auto s = heldSubOf<SubStateOf<HeldWave>>(sub);
    SubPass subPass(subSet, dcBaseCoefficient, s);
    BlockChunk c;
    bool anyWrap = false;
    float lastWrapPhase = 0.0f;
    for (int32_t start = begin; start < end; start += blockChunk)
    {
        const int32_t count = end - start < blockChunk ? end - start : blockChunk;
        alignas(16) float slots[blockChunk * n + BandLimitedWave::ringSize];
        for (int32_t t = BandLimitedWave::ringSize; t < BandLimitedWave::ringSize + count * n; ++t)
            slots[t] = 0.0f;
        LinearWave wave(mainWave, slots);
        WaveRun r = run;
        for (int32_t i = 0; i < count; ++i)
        {
            WaveGeneratorsOf<LinearWave>::template renderRun<generate, n>(wave, values, r, dp, g, edge);
            for (int32_t j = 0; j < n; ++j)
                c.subSamples[i][j] = r.out[j];
            c.wraps[i] = r.wrapIndex;
            c.wrapPhases[i] = r.wrapPhase;
            if (r.wrapIndex >= 0)
            {
                anyWrap = true;
                lastWrapPhase = r.wrapPhase;
            }
            if constexpr (square)
                c.subs[i] = subPass.step(s, r.phase, r.crossing, r.wrapIndex >= 0);
            else
            {
                c.crossings[i] = r.crossing;
                c.phases[i] = r.phase;
            }
        }
        wave.storeTo(mainWave);
        run = r;
        decimateChunk<n>(count, c, square);
        if constexpr (!square)
        {
            // The pulse and the sine sub oscillators, which have more to carry, in a pass of their
            // own, with the main output's DC block beside them.
            float dcMain = dcMainState;
            for (int32_t i = 0; i < count; ++i)
            {
                c.subs[i] = renderSub(s, subSet, c.phases[i], c.crossings[i], c.wraps[i] >= 0);
                c.mains[i] = dcBlock(dcMain, dcBaseCoefficient, c.decimated[i]);
            }
            dcMainState = dcMain;
        }
        finishChunk<n>(start, count, c, b);
    }
    if constexpr (square) subPass.storeTo(s);
    s.wave.storeTo(sub.wave);
    keepSubValues(s, sub);
    // The sweep layer's phase follows the last wrap only.
    if (anyWrap) sweepPhase = wrapUnit(sweepRatio * lastWrapPhase);
    finishStretch(frequency, begin, end, b);
}

template <int32_t n, auto generate, bool square>
void MultiModeOscillator::renderOversampledAnywhere(float frequency, int32_t begin, int32_t end,
                                                    const Block& b)
{
    renderOversampledStretch<n, generate, square>(frequency, begin, end, b);
}

// As at 1x: three operands spare the copies, no fused multiply-add, the same roundings.
template <int32_t n, auto generate, bool square>
[[gnu::target("avx")]] void MultiModeOscillator::renderOversampledWithAvx(float frequency, int32_t begin,
                                                                          int32_t end, const Block& b)
{
    renderOversampledStretch<n, generate, square>(frequency, begin, end, b);
}

template <int32_t n, auto generate, bool avx>
void MultiModeOscillator::renderPlainBlock(float frequency, int32_t begin, int32_t end, const Block& b)
{
    static_assert(n > 1, "1x blocks go through renderSingleRateBlock");
    const bool square = subShape == squareDown1 || subShape == squareDown2;
    if constexpr (avx)
    {
        if (square)
            renderOversampledWithAvx<n, generate, true>(frequency, begin, end, b);
        else
            renderOversampledWithAvx<n, generate, false>(frequency, begin, end, b);
    }
    else if (square)
        renderOversampledAnywhere<n, generate, true>(frequency, begin, end, b);
    else
        renderOversampledAnywhere<n, generate, false>(frequency, begin, end, b);
}

namespace
{
/** A LinearWave whose jumps render inline: at 1x, where a call would cost the loop its registers
    (every vector register is the caller's to keep). */
struct SingleRateWave : LinearWave
{
    using LinearWave::LinearWave;
    [[gnu::always_inline]] float insertJump(float jump, float fraction)
    {
        return eightTaps ? ImpulseJumps::insertAtEight(rows, at, jump, fraction)
                         : ImpulseJumps::insertAt(rows, at, jump, fraction);
    }
    /** The same without the sum (inlined, the unused sum drops out). */
    [[gnu::always_inline]] void addJump(float jump, float fraction) { insertJump(jump, fraction); }

    const float* rows = impulseRows;
    /** Set where the code is built for AVX (a constant there, which leaves one of the two). */
    bool eightTaps = false;
    /** The rows' address, fixed at load: a call for it would cost the loop's registers as well. */
    static const float* const impulseRows;
};

const float* const SingleRateWave::impulseRows = BandLimitedWave::impulseRows();

/** What a generator does at a sample where none of its events happens (no wrap since the sample
    before, no edge), and, from its state and the phase it was last given, the phase short of
    which its next event surely lies (until; a value that is not a number: none known). step
    does what the generator does there and nothing more. */
template <auto generate> struct SteadyForm;

/** What a generator keeps on its wave beyond the wave's own state, recovered at a chunk's start
    from the wave where that is sure to change nothing: most keep nothing. */
template <typename Form> [[gnu::always_inline]] inline void resumeOn(SingleRateWave& w, const float* value)
{
    if constexpr (requires { Form::resume(w, value); }) Form::resume(w, value);
}

/** What a generator's steady step leaves to the end of a run of them (the last phase it was
    given is the wave's previous phase): most leave nothing. */
template <typename Form> [[gnu::always_inline]] inline void afterSteadyRun(SingleRateWave& w)
{
    if constexpr (requires { Form::afterRun(w); }) Form::afterRun(w);
}

using Linear = WaveGeneratorsOf<SingleRateWave>;
constexpr float noEvent = 2.0f;

[[gnu::always_inline]] inline float steadyFinish(SingleRateWave& w, float a)
{
    w.previousPhase = a;
    return w.advance();
}

template <> struct SteadyForm<&Linear::plainSaw>
{
    static float until(const SingleRateWave&, const float*, float) { return noEvent; }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        w.moveTo(2.0f * a - 1.0f);
        return steadyFinish(w, a);
    }
};

template <> struct SteadyForm<&Linear::gappedSaw>
{
    static float until(const SingleRateWave&, const float*, float) { return noEvent; }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float* value, float a)
    {
        w.moveTo(Linear::gappedSawLevel(value[0], a));
        return steadyFinish(w, a);
    }
};

template <> struct SteadyForm<&Linear::plainSquare>
{
    static float until(const SingleRateWave&, const float*, float a) { return a < 0.5f ? 0.5f : noEvent; }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        return steadyFinish(w, a);
    }
};

template <> struct SteadyForm<&Linear::gappedSquare>
{
    // Short of its next edge the gapped square passes a sample at once.
    static float until(const SingleRateWave& w, const float*, float) { return w.nextEdge; }
    /** The next edge follows from the last phase alone, as the generator finds it (a width that is
        not a number leaves it unknown). */
    static void resume(SingleRateWave& w, const float* value)
    {
        const float width = value[0], a = w.previousPhase;
        if (width == width)
            w.nextEdge = a < width ? width : (a < 0.5f ? 0.5f : (a < 0.5f + width ? 0.5f + width : 2.0f));
    }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        return steadyFinish(w, a);
    }
};

template <> struct SteadyForm<&Linear::pulse>
{
    static float until(const SingleRateWave&, const float* value, float a)
    {
        return value[0] > 0.001f && a < value[0] ? value[0] : noEvent;
    }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float* value, float a)
    {
        const float c = value[0];
        if (c > 0.001f) w.moveTo(a < c ? -1.0f : 1.0f);
        return steadyFinish(w, a);
    }
};

template <> struct SteadyForm<&Linear::sawPlusPulse>
{
    static float until(const SingleRateWave&, const float* value, float a)
    {
        return value[0] > 0.001f && a < value[0] ? value[0] : noEvent;
    }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        w.moveTo(2.0f * a - 1.0f + w.pulseState);
        return 0.5f * steadyFinish(w, a);
    }
    /** The pulse phase of the run's last sample, as its step would have left it. */
    [[gnu::always_inline]] static void afterRun(SingleRateWave& w) { w.pulsePhase = w.previousPhase; }
};

template <> struct SteadyForm<&Linear::gatedSaw>
{
    // Within the pulse cycle it knows (none at first), and short of the pulse's switching on
    // where it is off.
    static float until(const SingleRateWave& w, const float* value, float)
    {
        // The reciprocal's rounding moves these phases by far less than the steady samples' margin.
        const float cycleEnd = (w.pulseCycle + 1.0f) * w.inverseMultiplier;
        if (w.pulseState != 0.0f) return cycleEnd;
        const float on = (w.pulseCycle + value[0]) * w.inverseMultiplier;
        return on < cycleEnd ? on : cycleEnd;
    }
    /** The pulse cycle of the last phase, where the pulse phase is the one the generator made of
        it: from there a sample within the cycle comes out as the generator's full test would have
        it (the scaled phase only grows, so the pulse phase does not fall). */
    static void resume(SingleRateWave& w, const float*)
    {
        w.inverseMultiplier = 1.0f / w.pulseMultiplier;
        const float scaled = w.pulseMultiplier * w.previousPhase;
        const float cycle =
            scaled > 0.0f && scaled < 8388608.0f ? float(int32_t(scaled)) : std::floor(scaled);
        if (scaled - cycle == w.pulsePhase) w.pulseCycle = cycle;
    }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        w.moveTo((2.0f * a - 1.0f) * w.pulseState);
        return steadyFinish(w, a);
    }
    /** The pulse phase of the run's last sample, as its step would have left it. */
    [[gnu::always_inline]] static void afterRun(SingleRateWave& w)
    {
        w.pulsePhase = w.pulseMultiplier * w.previousPhase - w.pulseCycle;
    }
};

/** The shapes without an event (not even at the wrap): the generator itself. */
template <auto generate> struct EventlessForm
{
    static float until(const SingleRateWave&, const float*, float) { return noEvent; }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float* value, float a)
    {
        return generate(w, value, a, 0.0f);
    }
};

template <> struct SteadyForm<&Linear::plainTriangle> : EventlessForm<&Linear::plainTriangle>
{
};
template <> struct SteadyForm<&Linear::flattenedTriangle> : EventlessForm<&Linear::flattenedTriangle>
{
};
template <> struct SteadyForm<&Linear::tableSine> : EventlessForm<&Linear::tableSine>
{
};
template <> struct SteadyForm<&Linear::hardenedSine> : EventlessForm<&Linear::hardenedSine>
{
};
template <> struct SteadyForm<&Linear::silence>
{
    static float until(const SingleRateWave&, const float*, float) { return noEvent; }
    [[gnu::always_inline]] static float step(SingleRateWave& w, const float*, float a)
    {
        return steadyFinish(w, a);
    }
};

/** A jump's taps a whole sample back (a jump at fraction 1, before its scaling), twice over so
    that slot s of a ring read from w on takes entry (s − w) mod 16 and the three after it in
    one run: interpolated between the impulse's last two columns as a jump there is, each tap
    read from the table itself (its rows are another file's, made at load in an order this file
    cannot count on). No entry is near the range the processor may flush, so they come out the
    same however it is set. */
struct WholeSampleTaps
{
    WholeSampleTaps()
    {
        constexpr int32_t taps = BandLimitedWave::ringSize, phases = bandLimitedImpulsePhases;
        for (int32_t j = 0; j < 2 * taps; ++j)
        {
            const float below = bandLimitedImpulseTable[phases * (j % taps) + phases - 1];
            const float above = bandLimitedImpulseTable[phases * (j % taps) + phases];
            values[j] = (below + (above - below) * 1.0f) * 1.0f;
        }
    }
    alignas(16) float values[2 * BandLimitedWave::ringSize];
};

const WholeSampleTaps wholeSampleTaps;

/** How many samples from phase on at increment dp (1 / dp: inverseDp) surely start below until and
    end below eventAt (at most limit). Each step's rounding moves a phase below 1 by at most 2^-25,
    32 steps (and the reciprocal's rounding) by less than the margin; a phase below 0 or a bound
    that is not a number gives none. */
[[gnu::always_inline]] inline int32_t steadySamples(float until, float eventAt, float phase, float inverseDp,
                                                    int32_t limit)
{
    constexpr float margin = 1.0f / 65536.0f;
    const float toEvent = (eventAt - margin - phase) * inverseDp;
    // The samples that start below until: the first, and one more for each increment below it.
    const float toUntil = (until - margin - phase) * inverseDp + 1.0f;
    const float q = toEvent < toUntil ? toEvent : toUntil;
    if (!(q >= 1.0f) || !(phase >= 0.0f)) return 0;
    return q < float(limit) ? int32_t(q) : limit;
}
} // namespace

// GCC packs the low-pass's two states into one vector, which puts shuffles on its chain, and
// clears a chunk's few slots with a string store, which starts slower than the stores it
// replaces: both off for the 1x block.
#if defined(__GNUC__) && !defined(__clang__)
#define SINGLE_RATE_CODE [[gnu::optimize("no-tree-slp-vectorize", "no-tree-loop-distribute-patterns")]]
#else
#define SINGLE_RATE_CODE
#endif
template <auto generate, bool square, bool avx>
[[gnu::always_inline]] SINGLE_RATE_CODE inline void
MultiModeOscillator::renderSingleRateStretch(float frequency, int32_t begin, int32_t end, const Block& b)
{
    // Without decimation the main wave, the main output's DC block and the sub oscillator share
    // one pass: their recursions are independent chains, which overlap in one loop where in
    // passes of their own each would wait on itself. The sub oscillator's state stays in locals
    // for the whole block; each operation on the state comes in the order of the sample-by-sample
    // path. The sub oscillator's steps are SubPass's, written out here: with that many chains in
    // one loop the helper's members cost registers the loop needs. Most samples meet no event:
    // no edge, no wrap, nothing the generator tests for. Those go in runs through the generator's
    // steady step with none of the tests (and, while the square's ring is empty, without it);
    // a sample that may meet one goes through the generator itself, which finds out.
    constexpr int32_t slots = BandLimitedWave::ringSize;
    using Steady = SteadyForm<generate>;
    const float dp = clampFrequency(frequency) * inverseOversampledRate;
    const float inverseDp = 1.0f / dp;
    // At the rate itself the three DC blocks (main wave, main output, sub oscillator) share one
    // coefficient, g(20 / rate): one register for the three.
    const float g = dcOversampledCoefficient;
    const float edge = waveShape.subEdgePhase;
    const float values[4] = {waveShape.values[0], waveShape.values[1], waveShape.values[2],
                             waveShape.values[3]};
    const SubSettings subSet = subSettings();
    // The square's steps carry what they change in locals below and hand it over at a crossing:
    // its state stays in the oscillator's own. The others' steps keep theirs in a copy.
    auto heldSub = [&]() -> decltype(auto)
    {
        if constexpr (square)
            return (sub);
        else
            return heldSubOf<SubStateOf<HeldWave>>(sub);
    };
    decltype(auto) s = heldSub();
    // Between crossings the square's ring empties within its 16 slots; once it holds only zeros
    // the wave stands at its integral and only the low-pass and the DC block move. quiet counts
    // the samples since the ring last took an impulse (slots or more: none left in it).
    int32_t quiet = slots;
    if constexpr (square) quiet = samplesSinceImpulse(s.wave.ring, s.wave.writeIndex);
    float dcMain = dcMainState;
    const float b0 = subSet.b0, b1 = subSet.b1, b2 = subSet.b2, a1 = subSet.a1, a2 = subSet.a2;
    float state1 = s.state1, state2 = s.state2, subDcState = s.dcState, subLevel = s.wave.integral;
    // The low-pass's input terms, for the integral as it stands.
    float x0 = b0 * subLevel, x1 = b1 * subLevel, x2 = b2 * subLevel;
    float* const subRing = s.wave.ring;
    int32_t subWrite = s.wave.writeIndex;
    BlockChunk c;
    bool anyWrap = false;
    float lastWrapPhase = 0.0f;
    for (int32_t start = begin; start < end; start += blockChunk)
    {
        const int32_t count = end - start < blockChunk ? end - start : blockChunk;
        alignas(16) float ringSlots[blockChunk + slots];
        // Slots and wraps for a whole chunk, however long this one: a fixed count of stores.
#pragma GCC unroll 8
        for (int32_t t = slots; t < slots + blockChunk; t += 4)
            _mm_store_ps(ringSlots + t, _mm_setzero_ps());
        SingleRateWave wave(mainWave, ringSlots);
        wave.eightTaps = avx;
        float phase = run.phase, shaped = run.shapedPhase, dc = run.dcState, wrapPhase = run.wrapPhase;
        bool lastWrapped = run.wrapped;
        int32_t crossing = run.crossing, wrapIndex = run.wrapIndex;
        // The wraps are read for the sync outputs and by the pulse and sine sub oscillators.
        if (!square || b.syncIndex || b.syncPhase)
        {
#pragma GCC unroll 8
            for (int32_t i = 0; i < blockChunk; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(c.wraps + i), _mm_set1_epi32(-1));
        }
        // Below the edge the next thing to happen is reaching it; above it, the wrap. Short of
        // that a sample neither crosses nor wraps.
        float eventAt = phase < edge ? edge : 1.0f;
        // The main wave's DC block and the main output's.
        auto settle = [&](int32_t i, float x)
        {
            dc += (x - dc) * g;
            const float out = x - dc;
            c.subSamples[i][0] = out;
            if constexpr (square) c.mains[i] = dcBlock(dcMain, g, out);
        };
        // The square between its edges: its ring empties into the integral (once empty, the
        // integral stands), and the low-pass and the DC block move.
        // A slot of the square's ring taken into its level, and the step of its low-pass and DC
        // block that follows each sample.
        auto takeSubSlot = [&]
        {
            const float y = subRing[subWrite];
            subRing[subWrite] = 0.0f;
            subLevel += y;
            x0 = b0 * subLevel;
            x1 = b1 * subLevel;
            x2 = b2 * subLevel;
        };
        auto stepSub = [&](int32_t i)
        {
            subWrite = (subWrite + 1) & (slots - 1);
            const float y = x0 + state1;
            state1 = x1 - a1 * y + state2;
            state2 = x2 - a2 * y;
            c.subs[i] = dcBlock(subDcState, g, y);
        };
        auto squareBetweenEdges = [&](int32_t i)
        {
            if (quiet < slots)
            {
                takeSubSlot();
                ++quiet;
            }
            stepSub(i);
        };
        // The chunk starts with steady samples where the last sample neither wrapped nor left the
        // generator's phase above the phase.
        resumeOn<Steady>(wave, values);
        int32_t i = 0;
        int32_t steady = !lastWrapped && phase >= wave.previousPhase
                             ? steadySamples(Steady::until(wave, values, wave.previousPhase), eventAt, phase,
                                             inverseDp, count)
                             : 0;
        for (;;)
        {
            if (steady > 0)
            {
                crossing = -1;
                wrapIndex = -1;
                const int32_t stop = i + steady;
                if constexpr (square)
                {
                    // The samples while the square's ring still holds impulses, each emptying a
                    // slot, then those with the ring empty.
                    if (quiet < slots)
                    {
                        const int32_t draining = slots - quiet < stop - i ? i + (slots - quiet) : stop;
                        quiet += draining - i;
                        for (; i < draining; ++i)
                        {
                            settle(i, Steady::step(wave, values, phase));
                            phase += dp;
                            takeSubSlot();
                            stepSub(i);
                        }
                    }
                    if (quiet >= slots)
                    {
                        // The square's ring is empty throughout: only its low-pass and DC block move,
                        // and its read point a slot a sample.
                        subWrite = (subWrite + (stop - i)) & (slots - 1);
                        for (; i < stop; ++i)
                        {
                            settle(i, Steady::step(wave, values, phase));
                            phase += dp;
                            const float y = x0 + state1;
                            state1 = x1 - a1 * y + state2;
                            state2 = x2 - a2 * y;
                            c.subs[i] = dcBlock(subDcState, g, y);
                        }
                    }
                }
                else
                    for (; i < stop; ++i)
                    {
                        settle(i, Steady::step(wave, values, phase));
                        phase += dp;
                        c.crossings[i] = -1;
                        c.phases[i] = phase;
                    }
                afterSteadyRun<Steady>(wave);
            }
            if (i >= count) break;
            // A sample through the generator itself, which tests for each of its events.
            const float x = generate(wave, values, phase, dp);
            float next = phase + dp;
            crossing = -1;
            lastWrapped = false;
            wrapIndex = -1;
            if (next >= eventAt)
            {
                crossing = (phase < edge && next >= edge) || next - 1.0f >= edge ? 0 : -1;
                lastWrapped = next >= 1.0f;
                if (lastWrapped)
                {
                    next -= std::floor(next);
                    wrapIndex = 0;
                    wrapPhase = next;
                    anyWrap = true;
                    lastWrapPhase = next;
                    c.wraps[i] = 0;
                    c.wrapPhases[i] = next;
                }
                eventAt = next < edge ? edge : 1.0f;
            }
            phase = next;
            settle(i, x);
            if constexpr (!square)
            {
                c.crossings[i] = crossing;
                c.phases[i] = phase;
            }
            else if (crossing < 0)
                squareBetweenEdges(i);
            else
            {
                // The square turns over (every crossing, or every second one): at 1x its jump lies
                // a whole sample back, so its taps are the fixed ones scaled by the jump. Then the
                // sample as between edges, its ring no longer empty.
                if (subSet.shape == squareDown1 || (++s.crossings & 1) == 0)
                {
                    const float level = -s.level;
                    if (level != s.level)
                    {
                        const __m128 jumpV = _mm_set1_ps(level - s.level);
#pragma GCC unroll 4
                        for (int32_t slot = 0; slot < slots; slot += 4)
                        {
                            const __m128 v = _mm_mul_ps(
                                _mm_loadu_ps(wholeSampleTaps.values + ((slot - subWrite) & (slots - 1))),
                                jumpV);
                            _mm_storeu_ps(subRing + slot, _mm_add_ps(_mm_loadu_ps(subRing + slot), v));
                        }
                        s.level = s.wave.lastLevel = level;
                    }
                }
                takeSubSlot();
                stepSub(i);
                quiet = 1;
            }
            ++i;
            // Then the samples that surely meet neither the edge, a wrap nor an event of the
            // generator, through its steady step alone.
            steady = lastWrapped ? 0
                                 : steadySamples(Steady::until(wave, values, wave.previousPhase), eventAt,
                                                 phase, inverseDp, count - i);
        }
        shaped = wave.previousPhase;
        // The pulse and the sine sub oscillators, which have more to carry, in a pass of their own,
        // with the main output's DC block beside them.
        if constexpr (!square)
            for (int32_t i = 0; i < count; ++i)
            {
                c.subs[i] = renderSub(s, subSet, c.phases[i], c.crossings[i], c.wraps[i] >= 0);
                c.mains[i] = dcBlock(dcMain, g, c.subSamples[i][0]);
            }
        wave.storeTo(mainWave);
        run.keep(phase, shaped, dc, lastWrapped, crossing, wrapIndex, wrapPhase);
        if constexpr (avx)
            finishSingleRateChunkWithAvx(start, count, c, b);
        else
            finishChunk<1>(start, count, c, b);
    }
    dcMainState = dcMain;
    if constexpr (square)
    {
        s.state1 = state1;
        s.state2 = state2;
        s.dcState = subDcState;
        s.wave.writeIndex = subWrite;
        s.wave.integral = subLevel;
    }
    else
    {
        s.wave.storeTo(sub.wave);
        keepSubValues(s, sub);
    }
    if (anyWrap) sweepPhase = wrapUnit(sweepRatio * lastWrapPhase);
    // Without the auxiliary sine and the noise, and with neither asked for, that pass has
    // nothing to do.
    if (auxiliaryOn || noiseOn || b.sine || b.noise) finishStretch(frequency, begin, end, b);
}

template <auto generate, bool square>
SINGLE_RATE_CODE void MultiModeOscillator::renderSingleRateAnywhere(float frequency, int32_t begin,
                                                                    int32_t end, const Block& b)
{
    renderSingleRateStretch<generate, square, false>(frequency, begin, end, b);
}

// With three operands an operation need not copy the register it overwrites first: the loop's
// chains take a fifth fewer instructions. No fused multiply-add: every operation rounds as above.
template <auto generate, bool square>
SINGLE_RATE_CODE [[gnu::target("avx")]] void
MultiModeOscillator::renderSingleRateWithAvx(float frequency, int32_t begin, int32_t end, const Block& b)
{
    renderSingleRateStretch<generate, square, true>(frequency, begin, end, b);
}
#undef SINGLE_RATE_CODE

template <auto generate, bool avx>
void MultiModeOscillator::renderSingleRateBlock(float frequency, int32_t begin, int32_t end, const Block& b)
{
    const bool square = subShape == squareDown1 || subShape == squareDown2;
    if constexpr (avx)
    {
        if (square)
            renderSingleRateWithAvx<generate, true>(frequency, begin, end, b);
        else
            renderSingleRateWithAvx<generate, false>(frequency, begin, end, b);
    }
    else if (square)
        renderSingleRateAnywhere<generate, true>(frequency, begin, end, b);
    else
        renderSingleRateAnywhere<generate, false>(frequency, begin, end, b);
}

template <int32_t n> void MultiModeOscillator::decimateChunk(int32_t count, BlockChunk& c, bool withDcBlock)
{
    const TapMajor<4, 6>& set4 =
        decimatorCoefficients == decimator4At48k ? decimator4At48kByTap : decimator4ByTap;
    const float dcCoefficient = dcBaseCoefficient;
    float dcMain = dcMainState;
    HeldHistory<n> history(mainHistory);
    for (int32_t i = 0; i < count; ++i)
    {
        float main;
        __m128 x;
        if constexpr (n == 2)
        {
            x = loadPair(c.subSamples[i]);
            main = 2.0f * sumOfTwo(decimator2ByTap, x, history.h);
        }
        else
        {
            x = _mm_load_ps(c.subSamples[i]);
            main = sumOfFour(set4, x, history.h);
        }
        history.push(x);
        if (withDcBlock)
            c.mains[i] = dcBlock(dcMain, dcCoefficient, main);
        else
            c.decimated[i] = main;
    }
    history.storeTo(mainHistory);
    dcMainState = dcMain;
}

template <int32_t n, bool eightAtATime>
[[gnu::always_inline]] inline void MultiModeOscillator::finishChunkIn(int32_t start, int32_t count,
                                                                      BlockChunk& c, const Block& b)
{
    const float dcCoefficient = dcBaseCoefficient;
    const TapMajor<4, 6>& set4 =
        decimatorCoefficients == decimator4At48k ? decimator4At48kByTap : decimator4ByTap;
    const float* const other = b.otherSubSamples;
    auto& subSamples = c.subSamples;
    auto& wraps = c.wraps;
    auto& wrapPhases = c.wrapPhases;
    float* const mains = c.mains;
    float* const subs = c.subs;
    if constexpr (eightAtATime)
    {
        // The voice's usual chunk: the four outputs it mixes and nothing else (no ring input, its
        // DC block at rest), a whole chunk of them, eight at a time in AVX's single operations.
        using Eight = float __attribute__((vector_size(32)));
        if (count == blockChunk && b.main && b.left && b.right && b.sub && !b.syncPhase && !b.syncIndex &&
            !b.subSamples && !other && !b.ring && dcRingState == 0.0f)
        {
#pragma GCC unroll 4
            for (int32_t i = 0; i < blockChunk; i += 8)
            {
                Eight m, s;
                __builtin_memcpy(&m, mains + i, sizeof m);
                __builtin_memcpy(b.main + start + i, &m, sizeof m);
                __builtin_memcpy(b.left + start + i, &m, sizeof m);
                const Eight negated = -m;
                __builtin_memcpy(b.right + start + i, &negated, sizeof negated);
                __builtin_memcpy(&s, subs + i, sizeof s);
                __builtin_memcpy(b.sub + start + i, &s, sizeof s);
            }
            return;
        }
    }
    if (b.syncPhase)
        for (int32_t i = 0; i < count; ++i)
            if (wraps[i] >= 0) b.syncPhase[start + i] = wrapPhases[i];
    if (b.syncIndex)
        for (int32_t i = 0; i < count; ++i)
            b.syncIndex[start + i] = wraps[i];
    if (b.subSamples)
        for (int32_t i = 0; i < count; ++i)
            for (int32_t j = 0; j < n; ++j)
                b.subSamples[maximumFactor * (start + i) + j] = subSamples[i][j];
    if (other)
    {
        float ringLevel = ringState, dcRing = dcRingState;
        const float ringGain = ringCoefficient;
        for (int32_t i = 0; i < count; ++i)
        {
            const float* o = other + maximumFactor * (start + i);
            if constexpr (n == 1)
                ringLevel += (subSamples[i][0] * o[0] - ringLevel) * ringGain;
            else
            {
                float products[maximumFactor];
                for (int32_t j = 0; j < n; ++j)
                    products[j] = subSamples[i][j] * o[j];
                const float decimated = n == 2 ? 2.0f * decimateWith(decimator2ByTap, products, ringHistory)
                                               : decimateWith(set4, products, ringHistory);
                ringLevel += (decimated - ringLevel) * ringGain;
            }
            const float ring = dcBlock(dcRing, dcCoefficient, ringLevel);
            if (b.ring) b.ring[start + i] = ring;
        }
        ringState = ringLevel;
        dcRingState = dcRing;
    }
    else if (dcRingState != 0.0f || b.ring)
    {
        // Without a ring input the ring's DC block fades to 0 and then stays there.
        float dcRing = dcRingState;
        for (int32_t i = 0; i < count; ++i)
        {
            const float ring = dcRing != 0.0f ? dcBlock(dcRing, dcCoefficient, 0.0f) : 0.0f;
            if (b.ring) b.ring[start + i] = ring;
        }
        dcRingState = dcRing;
    }
    // The outputs four samples at a time (a call to copy so few costs more than the copy).
    float* const main = b.main ? b.main + start : nullptr;
    float* const left = b.left ? b.left + start : nullptr;
    float* const right = b.right ? b.right + start : nullptr;
    float* const subOut = b.sub ? b.sub + start : nullptr;
    int32_t i = 0;
    if constexpr (eightAtATime)
    {
        // Eight at a time where the code is built for AVX, which moves them in one operation.
        using Eight = float __attribute__((vector_size(32)));
        if (main && left && right && subOut)
            for (; i + 8 <= count; i += 8)
            {
                Eight m, s;
                __builtin_memcpy(&m, mains + i, sizeof m);
                __builtin_memcpy(main + i, &m, sizeof m);
                __builtin_memcpy(left + i, &m, sizeof m);
                const Eight negated = -m;
                __builtin_memcpy(right + i, &negated, sizeof negated);
                __builtin_memcpy(&s, subs + i, sizeof s);
                __builtin_memcpy(subOut + i, &s, sizeof s);
            }
    }
    if (main && left && right && subOut)
        for (; i + 4 <= count; i += 4)
        {
            const __m128 m = _mm_loadu_ps(mains + i);
            _mm_storeu_ps(main + i, m);
            _mm_storeu_ps(left + i, m);
            _mm_storeu_ps(right + i, _mm_xor_ps(m, _mm_set1_ps(-0.0f)));
            _mm_storeu_ps(subOut + i, _mm_loadu_ps(subs + i));
        }
    for (; i + 4 <= count; i += 4)
    {
        const __m128 m = _mm_loadu_ps(mains + i);
        if (main) _mm_storeu_ps(main + i, m);
        if (left) _mm_storeu_ps(left + i, m);
        if (right) _mm_storeu_ps(right + i, _mm_xor_ps(m, _mm_set1_ps(-0.0f)));
        if (subOut) _mm_storeu_ps(subOut + i, _mm_loadu_ps(subs + i));
    }
    for (; i < count; ++i)
    {
        if (main) main[i] = mains[i];
        if (left) left[i] = mains[i];
        if (right) right[i] = -mains[i];
        if (subOut) subOut[i] = subs[i];
    }
}

template <int32_t n>
void MultiModeOscillator::finishChunk(int32_t start, int32_t count, BlockChunk& c, const Block& b)
{
    finishChunkIn<n, false>(start, count, c, b);
}

[[gnu::target("avx")]] void MultiModeOscillator::finishSingleRateChunkWithAvx(int32_t start, int32_t count,
                                                                              BlockChunk& c, const Block& b)
{
    finishChunkIn<1, true>(start, count, c, b);
}

void MultiModeOscillator::finishStretch(float frequency, int32_t begin, int32_t end, const Block& b)
{
    const float dcCoefficient = dcBaseCoefficient;
    // The stages that depend on nothing above run on their own, or not at all where they are off.
    if (auxiliaryOn)
    {
        const float step = frequency / baseRate;
        float phase = auxiliaryPhase;
        for (int32_t i = begin; i < end; ++i)
        {
            const float sine = sineLikeAt(phase);
            phase = wrapUnit(phase + step);
            if (!(phase >= 0.0f)) phase = 0.0f; // a frequency that was not a number
            if (b.sine) b.sine[i] = sine;
        }
        auxiliaryPhase = phase;
    }
    else if (b.sine)
        for (int32_t i = begin; i < end; ++i)
            b.sine[i] = 0.0f;
    if (noiseOn)
        for (int32_t i = begin; i < end; ++i)
        {
            const float noise = dcBlock(dcNoiseState, dcCoefficient, renderNoise());
            if (b.noise) b.noise[i] = noise;
        }
    else if (b.noise)
        for (int32_t i = begin; i < end; ++i)
            b.noise[i] = 0.0f;
}

void MultiModeOscillator::renderPlainSample(float frequency, int32_t& syncIndex, float& syncPhase,
                                            const float* otherSubSamples, Output& out)
{
    // One increment and the generator alone, in one call.
    waveShape.runners[runnerIndex](mainWave, waveShape.values, run,
                                   clampFrequency(frequency) * inverseOversampledRate,
                                   dcOversampledCoefficient, waveShape.subEdgePhase);
    bool wrapped = false;
    if (run.wrapIndex >= 0)
    {
        wrapped = true;
        sweepPhase = wrapUnit(sweepRatio * run.wrapPhase);
        syncIndex = run.wrapIndex;
        syncPhase = run.wrapPhase;
    }
    finishSample(oversampling, frequency, run.crossing, wrapped, 0.0f, 0.0f, otherSubSamples, out);
}

void MultiModeOscillator::renderBlock(float frequency, int32_t count, const Block& b)
{
    // The common case, a settled basic shape that follows no master, goes to its stretch
    // renderer at once, before the loop below sets itself up.
    if (fastPath && blockRenderer && !b.syncIndexIn && count > 0)
        (this->*blockRenderer)(frequency, 0, count, b);
    else
        renderBlockInParts(frequency, count, b);
}

void MultiModeOscillator::renderBlockInParts(float frequency, int32_t count, const Block& b)
{
    int32_t i = 0;
    while (i < count)
    {
        if (fastPath && blockRenderer)
        {
            // A slave's stretch ends where the master wrapped.
            int32_t end = i;
            if (b.syncIndexIn)
                while (end < count && b.syncIndexIn[end] < 0)
                    ++end;
            else
                end = count;
            if (end > i)
            {
                (this->*blockRenderer)(frequency, i, end, b);
                i = end;
                continue;
            }
        }
        Output o;
        int32_t syncIndex = b.syncIndexIn ? b.syncIndexIn[i] : -1;
        float syncPhase = b.syncPhaseIn ? b.syncPhaseIn[i] : 0.0f;
        render(frequency, b.fm ? b.fm + maximumFactor * i : nullptr, syncIndex, syncPhase,
               b.otherSubSamples ? b.otherSubSamples + maximumFactor * i : nullptr, o);
        if (b.main) b.main[i] = o.main;
        if (b.left) b.left[i] = o.left;
        if (b.right) b.right[i] = o.right;
        if (b.ring) b.ring[i] = o.ring;
        if (b.sub) b.sub[i] = o.sub;
        if (b.noise) b.noise[i] = o.noise;
        if (b.sine) b.sine[i] = o.sine;
        if (b.syncIndex) b.syncIndex[i] = b.syncIndexIn ? -1 : syncIndex;
        if (b.syncPhase && !b.syncIndexIn && syncIndex >= 0) b.syncPhase[i] = syncPhase;
        if (b.subSamples)
            for (int32_t j = 0; j < oversampling; ++j)
                b.subSamples[maximumFactor * i + j] = run.out[j];
        ++i;
    }
}

template <int32_t n>
void MultiModeOscillator::renderSpecialSample(float frequency, int32_t& syncIndex, float& syncPhase,
                                              const float* otherSubSamples, Output& out)
{
    int32_t crossing = -1;
    bool wrapped = false;
    float left = 0.0f, right = 0.0f;
    renderSpecial<n>(frequency, nullptr, false, syncIndex, syncPhase, crossing, wrapped, left, right);
    finishSample(n, frequency, crossing, wrapped, left, right, otherSubSamples, out);
}

void MultiModeOscillator::choosePlainRenderer()
{
    using G = WaveGenerators;
    using H = WaveGeneratorsOf<LinearWave>;
    using S = WaveGeneratorsOf<SingleRateWave>;
    struct Entry
    {
        WaveGenerator generator;
        BlockRenderer renderers[3];
        BlockRenderer singleRateWithAvx, fourTimesWithAvx;
    };
#define PLAIN_RENDERERS(g)                                                                                   \
    {                                                                                                        \
        G::g,                                                                                                \
            {&MultiModeOscillator::renderSingleRateBlock<S::g, false>,                                       \
             &MultiModeOscillator::renderPlainBlock<2, H::g, false>,                                         \
             &MultiModeOscillator::renderPlainBlock<4, H::g, false>},                                        \
            &MultiModeOscillator::renderSingleRateBlock<S::g, true>,                                         \
            &MultiModeOscillator::renderPlainBlock<4, H::g, true>                                            \
    }
    static const Entry entries[] = {
        PLAIN_RENDERERS(plainSaw),     PLAIN_RENDERERS(gappedSaw),     PLAIN_RENDERERS(plainSquare),
        PLAIN_RENDERERS(gappedSquare), PLAIN_RENDERERS(pulse),         PLAIN_RENDERERS(sawPlusPulse),
        PLAIN_RENDERERS(gatedSaw),     PLAIN_RENDERERS(plainTriangle), PLAIN_RENDERERS(flattenedTriangle),
        PLAIN_RENDERERS(tableSine),    PLAIN_RENDERERS(hardenedSine),  PLAIN_RENDERERS(silence),
    };
#undef PLAIN_RENDERERS
    blockRenderer = nullptr;
    for (const Entry& e : entries)
        if (e.generator == waveShape.generator)
        {
            const bool withAvx = hasAvx && (runnerIndex == 0 || runnerIndex == 2);
            blockRenderer = withAvx ? (runnerIndex == 0 ? e.singleRateWithAvx : e.fourTimesWithAvx)
                                    : e.renderers[runnerIndex];
        }
    plainRenderer = blockRenderer ? &MultiModeOscillator::renderPlainSample : nullptr;
    plainGenerator = waveShape.generator;
    plainFactor = runnerIndex;
}

void MultiModeOscillator::renderGeneral(float frequency, const float* fm, int32_t& syncIndex,
                                        float& syncPhase, const float* otherSubSamples, Output& out)
{
    const int32_t n = oversampling;
    const int32_t syncIndexIn = syncIndex;
    const float syncPhaseIn = syncPhase;
    const bool slave = syncIndexIn >= 0;

    if (fmDepth != fmDepthTarget || firstBlock)
    {
        fmDepth += (fmDepthTarget - fmDepth) * smoothingCoefficient;
        if (std::fabs(fmDepthTarget - fmDepth) < 0.0001f) fmDepth = fmDepthTarget;
        exponentialDepth = 8.0f * fmDepth * fmDepth;
        linearDepth = 15.0f * fmDepth * fmDepth;
    }
    if (special)
    {
        if (specialPending)
        {
            specialOscillator.setParameters(firstBlock, raw, startFrequency);
            specialPending = false;
        }
    }
    else if (!parametersSettled || firstBlock)
        updateParameters();

    int32_t crossing = -1;
    bool wrapped = false;
    float left = 0.0f, right = 0.0f;
    if (special)
    {
        if (n == 1)
            renderSpecial<1>(frequency, fm, slave, syncIndex, syncPhase, crossing, wrapped, left, right);
        else
            renderSpecial<2>(frequency, fm, slave, syncIndex, syncPhase, crossing, wrapped, left, right);
    }
    else if (stagesIdle && !slave)
    {
        // The common case: one increment and the generator alone, in one call.
        waveShape.runners[runnerIndex](mainWave, waveShape.values, run,
                                       clampFrequency(frequency) * inverseOversampledRate,
                                       dcOversampledCoefficient, waveShape.subEdgePhase);
        crossing = run.crossing;
        if (run.wrapIndex >= 0)
        {
            wrapped = true;
            sweepPhase = wrapUnit(sweepRatio * run.wrapPhase);
            syncIndex = run.wrapIndex;
            syncPhase = run.wrapPhase;
        }
    }
    else if (n == 1)
        renderStages<1>(frequency, fm, syncIndexIn, syncPhaseIn, syncIndex, syncPhase, crossing, wrapped);
    else if (n == 2)
        renderStages<2>(frequency, fm, syncIndexIn, syncPhaseIn, syncIndex, syncPhase, crossing, wrapped);
    else
        renderStages<4>(frequency, fm, syncIndexIn, syncPhaseIn, syncIndex, syncPhase, crossing, wrapped);

    finishSample(n, frequency, crossing, wrapped, left, right, otherSubSamples, out);
    firstBlock = false;
    if (special)
    {
        // A model without FM and with nothing to hand over renders on its own the same way.
        fastPath = !specialPending && fmMode == fmOff && fmDepth == fmDepthTarget;
        plainRenderer = n == 1 ? &MultiModeOscillator::renderSpecialSample<1>
                               : &MultiModeOscillator::renderSpecialSample<2>;
        blockRenderer = nullptr;
        plainGenerator = nullptr;
        plainFactor = -1;
        return;
    }
    fastPath = stagesIdle && parametersSettled && fmDepth == fmDepthTarget;
    if (fastPath && (waveShape.generator != plainGenerator || runnerIndex != plainFactor))
        choosePlainRenderer();
    if (!plainRenderer) fastPath = false;
}

float MultiModeOscillator::decimateWith4(const float* x, DecimatorHistory& history) const
{
    return decimatorCoefficients == decimator4At48k ? decimateWith(decimator4At48kByTap, x, history)
                                                    : decimateWith(decimator4ByTap, x, history);
}

float MultiModeOscillator::decimate(const float* x, DecimatorHistory& history) const
{
    if (oversampling == 2) return 2.0f * decimateWith(decimator2ByTap, x, history);
    if (oversampling == 4)
        return decimatorCoefficients == decimator4At48k ? decimateWith(decimator4At48kByTap, x, history)
                                                        : decimateWith(decimator4ByTap, x, history);
    return x[0];
}

float MultiModeOscillator::renderNoise()
{
    const float w = randomBipolar();
    switch (noiseColour)
    {
    case white:
        return w;
    case blue:
        for (int32_t i = 0; i < 3; ++i)
            blueState[i] += (w - blueState[i]) * blueCoefficients[i];
        return 2.0808096f * (w - blueState[0]) + 0.34130466f * (w - blueState[1]) +
               0.16313572f * (w - blueState[2]) + 0.13530478f * w;
    case violet:
        violetState += (w - violetState) * violetCoefficient;
        return 5.8f * (w - violetState);
    default:
        pinkState[0] = 0.99765f * pinkState[0] + 0.099046f * w;
        pinkState[1] = 0.963f * pinkState[1] + 0.2965164f * w;
        pinkState[2] = 0.57f * pinkState[2] + 1.0526913f * w;
        return (pinkState[0] + pinkState[1] + pinkState[2] + 0.1848f * w) * 0.312f;
    }
}
} // namespace Duzar::Ruzave

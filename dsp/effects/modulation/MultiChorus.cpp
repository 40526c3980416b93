/*
 * Computes a stereo chorus from up to six delay reads steered by one LFO. setParameter() turns
 * normalised values into targets in samples, coefficients and gains; prepare() replays it for the
 * new sample rate and jumps to the results. While sounding, process() picks up a changed voice
 * layout, starts the block ramps and selects one of three render loops. Inside the loop
 * controlUpdate() runs once per control period, gliding the delays and aiming the voices, which
 * then move sample by sample. The lines are written downward, so older samples lie at higher
 * positions.
 */
#include "dsp/effects/modulation/MultiChorus.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/modulation/DoubleRead.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared delayType("%.2f", "ms", 0.0f, 24.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString voicesType("3|4|6", -1);
const vqParameterTypeString waveType("Triangle|Sine", -1);

// The rows stand in the order of the Parameter enum, which setParameter() switches on; the two
// have to change together.
const vqParameterDescriptor table[] = {
    {"Rate", "Rate", &sharedParameterTypes().lfoRate, nullptr, 0, 0, 0.5f, 0},
    {"Depth", "Depth", &delayType, nullptr, 1, 0, 0.5f, 0},
    {"PreDelay", "Delay", &delayType, nullptr, 2, 0, 0.5f, 0},
    {"Width", "Width", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequencyTabled, nullptr, 4, 0, 0.0f, 0},
    {"Mode", "Voices", &voicesType, nullptr, 5, 0, 0.5f, 0},
    {"LfoWave", "LFO Wave", &waveType, nullptr, 6, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 7, 0, 0.5f, 0},
};

// Has to exceed the longest aimed delay: 24 ms Delay, 24 ms Depth and the 5 ms extra of the
// triangle layouts make 53 ms.
constexpr float lineSeconds = 0.055f;
// Copies of the first positions kept behind the highest one, so that an interpolating read across
// the end needs no wrap of its own.
constexpr int32_t guardSamples = 4;
constexpr int32_t startDistance = 100;
constexpr float denormalGuard = 1e-8f;
constexpr float inversePeriod = 1.0f / float(MultiChorus::controlPeriod);
/** The shortest base delay, so that even Delay 0 reads behind the newest sample. */
constexpr float shortestDelay = 1.01f;
constexpr float cascadeFeed = 0.3535f;
// Shares of the full Depth for the inner voice pairs with the sine, about 0.87, 0.83 and 0.74, so
// that the pairs do not sweep equally far.
constexpr float depth20 = 20.0f / 23.0f;
constexpr float depth19 = 19.0f / 23.0f;
constexpr float depth17 = 17.0f / 23.0f;

/** The LFO's shape at a position x of −1 … 3 (two units per period): a triangle from 0 to 1, or
    its smoothed form. */
float shape(float x, bool sine)
{
    // One fold covers the whole range: 2.6 becomes 0.6, and 3 becomes 1.
    if (x > 1.0f) x -= 2.0f;
    float s = std::fabs(x);
    // Flattens the turning points and leaves 0, 0.5 and 1 in place; 0.25 becomes 0.156.
    if (sine) s = s * s * (3.0f - 2.0f * s);
    return s;
}
} // namespace

const vqParameterDescriptor* MultiChorus::descriptors()
{
    return table;
}

MultiChorus::MultiChorus(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

MultiChorus::~MultiChorus() = default;

void MultiChorus::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    const float x = unitRange(value);
    switch (index)
    {
    case rate:
        // Two phase units per period and 32 samples per update: 1 Hz at 44.1 kHz gives 64 / 44100,
        // about 0.00145. No block ramp depends on the rate, so this case returns without raising
        // parametersChanged.
        phaseIncrement = sharedParameterTypes().lfoRate.normalisedToValue(x) * float(controlPeriod * 2) *
                         inverseSampleRate;
        return;
    case depth:
        // Squared scale in samples: x = 0.5 is 6 ms, or 264.6 samples at 44.1 kHz.
        depthTarget = 24.0f * x * x * 0.001f * sampleRate;
        break;
    case preDelay:
        preDelayTarget = std::max(shortestDelay, 24.0f * x * x * 0.001f * sampleRate);
        break;
    case width:
        // Share of the left-right difference that is taken away: 0 at full width, 0.5 at zero
        // width, where both sides become the mean of the two.
        widthAmount.target = 0.5f - 0.5f * x;
        setParameter(mix, values[mix]); // the wet gain depends on Width
        break;
    case lowCut:
    {
        // The lowest setting tunes far below the scale's 20 Hz; above it the filter sits at twice
        // the shown frequency.
        const float frequency =
            x < 0.01f ? 5.0f : 2.0f * sharedParameterTypes().lowFrequencyTabled.normalisedToValue(x);
        lowCutTarget = onePoleCoefficient(frequency * inverseSampleRate);
        break;
    }
    case mode:
        voicesRequested = voicesType.normalisedToIndex(x);
        switch (voicesRequested)
        {
        case threeVoices:
            // In phase units, where 2 is a full period: 1/3 is 60 degrees, 0.5 is 90 and 1 is 180.
            // With an offset of 1 the triangle gives t1 = 1 − t0.
            voicePhaseOffset = sineShape ? 1.0f / 3.0f : 0.5f;
            // With three voices, voices 2 and 3 share one delay and form the centre voice, one on
            // each side, hence half the gain.
            centreVoiceGain = 0.5f;
            break;
        case fourVoices:
            voicePhaseOffset = sineShape ? 0.4f : 1.0f;
            centreVoiceGain = 1.0f;
            break;
        default:
            voicePhaseOffset = sineShape ? 2.0f / 7.0f : 1.0f;
            centreVoiceGain = 1.0f;
            break;
        }
        break;
    case lfoWave:
        sineShape = waveType.normalisedToIndex(x) != 0;
        // The phase offset depends on the wave as well as on the voice count, so the mode case has
        // to run again.
        setParameter(mode, values[mode]);
        break;
    case mix:
    {
        const float w = unitRange(values[width]);
        // The bulge makes the crossfade close to equal power: at x = 0.5, g is 0.207 and the dry
        // gain 0.707. It vanishes at both ends, leaving 1 and 0.
        const float g = 0.8284f * (x - x * x);
        dryGain.target = 1.0f - x + g;
        // Full width takes the wet gain down to 0.707 of its value at zero width.
        wetGain.target = (1.0f - 0.293f * w) * 0.33f * (x + g);
        break;
    }
    default:
        break;
    }
    parametersChanged = true;
}

bool MultiChorus::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    lineLength = std::max(int32_t(lineSeconds * sampleRate), 1);
    // The lines are allocated again only when their size changes; the clearing below happens in
    // both cases.
    if (!leftLine || positions + guardLength != lineLength + 1 + guardSamples)
    {
        leftLine = std::make_unique<float[]>(size_t(lineLength + 1 + guardSamples));
        rightLine = std::make_unique<float[]>(size_t(lineLength + 1 + guardSamples));
        positions = lineLength + 1;
        guardLength = guardSamples;
    }
    std::fill(leftLine.get(), leftLine.get() + positions + guardLength, 0.0f);
    std::fill(rightLine.get(), rightLine.get() + positions + guardLength, 0.0f);
    writeIndex = 0;
    for (auto& voice : voices)
        voice.reset(std::min(startDistance, lineLength));

    phase = 0.0f;
    controlCountdown = 1; // the first sample aims the voices
    // Per control period; at absurdly low rates it would overshoot and ring.
    controlSmoothing = std::min(float(controlPeriod) * rampStep, 1.0f);
    lowLeft = bandLeft = lowRight = bandRight = 0.0f;
    outputLeft.reset();
    outputRight.reset();
    emphasisCoefficient = 1.45f;

    // Targets hold samples and per-sample coefficients, so they are derived again after the base
    // class has taken the new rate. LfoWave comes after Mode and reruns it, so the phase offset
    // ends up matching the current wave.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    activeVoices = voicesRequested;
    activeSineShape = sineShape;
    depthSamples = depthTarget;
    preDelaySamples = preDelayTarget;
    lowCutCoefficient = lowCutTarget;
    widthAmount.jumpToTarget();
    dryGain.jumpToTarget();
    wetGain.jumpToTarget();
    inputFade.current = 0.0f; // the lines fill in from silence
    inputFade.target = 1.0f;
    // process() starts ramps only while this is set; without it inputFade would stay at 0 and
    // nothing would reach the lines.
    parametersChanged = true;
    return true;
}

void MultiChorus::advancePhase(float amount)
{
    phase += amount;
    // A loop, because a long skipped block can advance the phase by several periods. 1.2 becomes
    // −0.8.
    while (phase > 1.0f)
        phase -= 2.0f;
}

void MultiChorus::controlUpdate()
{
    // Gliding once per control period suffices, as the voices interpolate their delay in between.
    depthSamples += (depthTarget - depthSamples) * controlSmoothing;
    preDelaySamples += (preDelayTarget - preDelaySamples) * controlSmoothing;
    lowCutCoefficient += (lowCutTarget - lowCutCoefficient) * controlSmoothing;
    advancePhase(phaseIncrement);

    const bool sine = activeSineShape;
    const float p = phase, o = voicePhaseOffset, dp = depthSamples, dl = preDelaySamples;
    // An additional 5 ms that the triangle layouts with four and six voices use to spread their
    // delays; the sine gets none.
    const float q = sine ? 0.0f : 0.005f * sampleRate;
    // The phase is at most 1 and the offset at most 1, so the largest position is 3, the end of
    // what shape() accepts.
    const float t0 = shape(p, sine), t1 = shape(p + o, sine), t2 = shape(p + 2.0f * o, sine);
    float d[voiceCount];
    switch (activeVoices)
    {
    case threeVoices:
        d[0] = dl + dp * t0;
        d[1] = dl + dp * t2;
        d[2] = d[3] = dl + dp * t1;
        break;
    case fourVoices:
        if (sine)
        {
            d[0] = dl + depth20 * dp * t0;
            // Voices 0 and 1 use t and 1 − t, so the left delay grows while the right one shrinks.
            // The other pairs work the same way.
            d[1] = dl + depth20 * dp * (1.0f - t0);
            d[2] = dl + dp * t1;
            d[3] = dl + dp * (1.0f - t1);
        }
        else
        {
            d[0] = dl + dp * t0;
            d[1] = dl + dp * (1.0f - t0);
            d[2] = 0.5f * dl + q + dp * t1;
            d[3] = 0.5f * dl + q + dp * (1.0f - t1);
        }
        break;
    default:
        if (sine)
        {
            d[0] = dl + dp * t0;
            d[1] = dl + dp * (1.0f - t0);
            d[2] = dl + depth19 * dp * t1;
            d[3] = dl + depth19 * dp * (1.0f - t1);
        }
        else
        {
            d[0] = dl + dp * t0;
            d[1] = dl + q + dp * (1.0f - t0);
            // Half the Delay setting could fall below one sample; the added 1 keeps this read
            // behind the newest sample.
            d[2] = 0.5f * dl + 1.0f + dp * t1;
            d[3] = 0.5f * dl + q + dp * (1.0f - t1);
        }
        break;
    }
    // Voices 4 and 5 are heard only with six voices; they are aimed as six voices would aim them.
    if (sine)
    {
        d[4] = dl + depth17 * dp * t2;
        d[5] = dl + depth17 * dp * (1.0f - t2);
    }
    else
    {
        d[4] = q + 0.5f * dp * t2;
        d[5] = q + 0.5f * dp * (1.0f - t2);
    }
    for (int32_t v = 0; v < voiceCount; ++v)
        voices[v].aim(d[v], writeIndex, lineLength, 1, inversePeriod);
}

inline float MultiChorus::lowCutStep(float input, float& low, float& band, float coefficient) const
{
    // A state-variable filter with damping 2, which has no resonance peak. It returns the
    // high-pass part and leaves the low-pass part in low, which render() needs for the dry path.
    const float h = input - 2.0f * band - low + denormalGuard;
    band += coefficient * h;
    low += coefficient * band;
    return h;
}

int64_t MultiChorus::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    // The count runs while a change ramps too, so input heard meanwhile restarts the tail.
    if (!SilenceProtocol::blockRuns(flagWord, parametersChanged, frames, tailCountdown, tailLength))
    {
        // The LFO runs on through the skipped block.
        advancePhase(float(frames / controlPeriod) * phaseIncrement);
        return 0;
    }
    flagWord &= ~flagOutputSilent;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr || !leftLine) return 0;

    if (voicesRequested != activeVoices || sineShape != activeSineShape)
    {
        // A new voice layout starts with the wet part silent and fades it back in.
        activeVoices = voicesRequested;
        activeSineShape = sineShape;
        wetGain.current = 0.0f;
        // Needed for the ramp below to start; the wet gain would otherwise remain at the 0 just
        // set.
        parametersChanged = true;
    }
    bool ramping = false;
    if (parametersChanged)
    {
        ramping = inputFade.startBlock(rampStep);
        // Joined with |= rather than ||, so that startBlock() runs for each ramp even after an
        // earlier one has reported movement.
        ramping |= widthAmount.startBlock(rampStep);
        ramping |= dryGain.startBlock(rampStep);
        ramping |= wetGain.startBlock(rampStep);
        // Stays set until a block finds no ramp moving; from then on the loops without ramp code
        // run.
        parametersChanged = ramping;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Three voices use the four-voice loop too; the shared centre delay and the half gain make the
    // difference.
    const Form form = activeVoices != sixVoices ? fourVoiceForm
                      : activeSineShape         ? sixVoiceForm
                                                : cascadeForm;
    switch (form)
    {
    case fourVoiceForm:
        ramping ? render<true, fourVoiceForm>(inL, inR, outL, outR, frames)
                : render<false, fourVoiceForm>(inL, inR, outL, outR, frames);
        break;
    case sixVoiceForm:
        ramping ? render<true, sixVoiceForm>(inL, inR, outL, outR, frames)
                : render<false, sixVoiceForm>(inL, inR, outL, outR, frames);
        break;
    case cascadeForm:
        ramping ? render<true, cascadeForm>(inL, inR, outL, outR, frames)
                : render<false, cascadeForm>(inL, inR, outL, outR, frames);
        break;
    }
    return 0;
}

template <bool ramping, MultiChorus::Form form>
void MultiChorus::render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames)
{
    float* left = leftLine.get();
    float* right = rightLine.get();
    const int32_t highest = lineLength;
    const float k = emphasisCoefficient;
    const float centre = centreVoiceGain;

    auto writeStep = [&]
    {
        // Position 0 has just been written, so the guard copies are refreshed here, once per pass,
        // before writing goes on at the top.
        if (writeIndex < 1)
        {
            for (int32_t g = 0; g < guardSamples; ++g)
            {
                left[highest + 1 + g] = left[g];
                right[highest + 1 + g] = right[g];
            }
            writeIndex = highest;
        }
        else
            --writeIndex;
    };
    auto voice = [&](int32_t v, const float* line)
    {
        voices[v].advance(highest);
        return doubleRead(line, voices[v].index, voices[v].fraction);
    };

    for (int64_t i = 0; i < frames; ++i)
    {
        // Both inputs are read before either output is written, so a block can be processed in
        // place.
        const float l = inL[i], r = inR[i];
        if constexpr (ramping)
        {
            inputFade.advance();
            widthAmount.advance();
            dryGain.advance();
            wetGain.advance();
        }
        if (--controlCountdown <= 0)
        {
            // Runs before the sample is written, so the voices are aimed relative to the position
            // about to be filled.
            controlUpdate();
            controlCountdown = controlPeriod;
        }
        const float c = lowCutCoefficient;
        float accL, accR;
        if constexpr (form == cascadeForm)
        {
            const float hL = lowCutStep(l, lowLeft, bandLeft, c);
            const float hR = lowCutStep(r, lowRight, bandRight, c);
            left[writeIndex] = inputFade.current * 0.5f * (hL + hR);
            // Read before the write position steps, since the right line needs both voices for
            // this same sample.
            const float v4 = voice(4, left);
            const float v5 = voice(5, left);
            // The right line carries the mono input plus two delayed copies. Voices 0 to 3 read
            // this sum, so each of them delivers three differently delayed signals.
            right[writeIndex] = inputFade.current * cascadeFeed * (hL + hR + v4 + v5);
            writeStep();
            accL = voice(0, right) + voice(2, right);
            accR = voice(1, right) + voice(3, right);
        }
        else
        {
            left[writeIndex] = inputFade.current * lowCutStep(l, lowLeft, bandLeft, c);
            right[writeIndex] = inputFade.current * lowCutStep(r, lowRight, bandRight, c);
            writeStep();
            const float v0 = voice(0, left), v1 = voice(1, right);
            const float v2 = voice(2, left), v3 = voice(3, right);
            accL = v0 + centre * v2;
            accR = v1 + centre * v3;
            if constexpr (form == sixVoiceForm)
            {
                accL += voice(4, left);
                accR += voice(5, right);
            }
        }
        const float wetL = outputLeft.process(accL + denormalGuard, k);
        const float wetR = outputRight.process(accR + denormalGuard, k);
        // With widthAmount at 0.5, wetL − m and wetR + m both equal (wetL + wetR) / 2.
        const float m = (wetL - wetR) * widthAmount.current;
        // The dry gain applies above the low cut, and the low part is added back at gain 1, so Mix
        // leaves the bass level alone.
        outL[i] = (wetL - m) * wetGain.current + (l - lowLeft) * dryGain.current + lowLeft;
        outR[i] = (wetR + m) * wetGain.current + (r - lowRight) * dryGain.current + lowRight;
    }
}
} // namespace Duzar::Ruzave

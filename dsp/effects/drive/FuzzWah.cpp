/*
 * Runs a mono fuzz and a stereo resonant filter in either order and mixes the result with the dry
 * input. setParameter turns settings into targets, process works out per-sample steps towards them
 * for the block, and fuzzSample and the wah loop advance the values as they go. While the wah is
 * active, modulationTick runs once per 32 samples and moves the filter from the pedal position
 * plus an LFO or an envelope of the input. prepare must come first, since it replays the settings
 * at the current sample rate and then snaps the running values to them.
 */
#include "dsp/effects/drive/FuzzWah.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/LoopCoefficient.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/common/TailCountdown.h"
#include "dsp/effects/drive/OutputChunk.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString orderType("Fuzz>Wah|Wah>Fuzz", -1);
const vqParameterTypeFloat driveType("%.0f", "dB", 0.0f, 40.0f);
const vqParameterTypeExp toneType("Hz", nullptr, 1000.0f, 10000.0f);
const vqParameterTypedB outputType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeExp frequencyType("Hz", nullptr, 50.0f, 4000.0f);
const vqParameterTypeString filterType("Lowpass|Bandpass|Highpass", -1);
const vqParameterTypeString modeType("LFO|Env", -1);
const vqParameterTypeString divisionType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);

// Entries line up with the names in divisionType, so both lists must change together: "4" is one
// cycle per beat, "4/4" a quarter of a cycle and "16" four cycles.
constexpr float cyclesPerBeatTable[16] = {
    1.0f / 8.0f, 1.0f / 6.0f, 1.0f / 5.0f, 1.0f / 4.0f, 1.0f / 3.0f, 3.0f / 8.0f, 1.0f / 2.0f, 2.0f / 3.0f,
    3.0f / 4.0f, 1.0f,        4.0f / 3.0f, 3.0f / 2.0f, 2.0f,        8.0f / 3.0f, 3.0f,        4.0f};
// The lookup reads entry i + 1 with i up to 10, so the twelfth entry is needed as the upper
// neighbour at the very end of the range.
constexpr float bandGains[12] = {0.34f, 0.30f, 0.29f, 0.25f, 0.25f, 0.34f,
                                 0.53f, 0.94f, 1.14f, 1.32f, 1.32f, 1.32f};

const vqParameterDescriptor table[FuzzWah::parameterCount] = {
    {"Mix", "Mix", &percentType, nullptr, 0, 0, 1.0f, 0},
    {"Order", "Order", &orderType, nullptr, 1, 0, 0.0f, 0},
    {"Fuzz", "Fuzz", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"FuzzMix", "Fuzz Mix", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"Drive", "Drive", &driveType, nullptr, 4, 0, 0.5f, 0},
    {"Tone", "Tone", &toneType, nullptr, 5, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 6, 0, 1.0f, 0},
    {"Wah", "Wah", &onOffType, nullptr, 7, 0, 1.0f, 0},
    {"WahMix", "Wah Mix", &percentType, nullptr, 8, 0, 1.0f, 0},
    {"Pedal", "Pedal", &percentType, nullptr, 9, 0, 0.5f, 0},
    {"MinFreq", "Min Freq", &frequencyType, nullptr, 10, 0, 0.49f, 0},
    {"MaxFreq", "Max Freq", &frequencyType, nullptr, 11, 0, 0.85f, 0},
    {"MinReso", "Min Reso", &percentType, nullptr, 12, 0, 0.55f, 0},
    {"MaxReso", "Max Reso", &percentType, nullptr, 13, 0, 0.33f, 0},
    {"FilterMode", "Filter Mode", &filterType, nullptr, 14, 0, 0.5f, 0},
    {"ModMode", "Mod Mode", &modeType, nullptr, 15, 0, 0.0f, 0},
    {"ModRate", "Rate", &divisionType, nullptr, 16, 0, 0.75f, 0},
    {"ModDepth", "Depth", &biPercentType, nullptr, 17, 0, 0.5f, 0},
};

/** The warped one-pole-style coefficient of a wah frequency. */
float warped(float hz, float inverseRate)
{
    // Frequencies are held at a quarter of the sample rate, where the result is about 1.28. At 48
    // kHz, 1000 Hz gives about 0.131.
    const float f = std::min(hz * inverseRate, 0.25f);
    return (1.0f - 3.0f * f * f) * 6.283f * f;
}
} // namespace

const vqParameterDescriptor* FuzzWah::descriptors()
{
    return table;
}

FuzzWah::FuzzWah(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), rateDescriptor(table[modRate], &divisionType, &percentType)
{
    setParameterTable(table, parameterCount, parameterCount);
}

FuzzWah::~FuzzWah() = default;

// The rate is shown as a note division or as a percentage depending on modMode, so its descriptor
// comes from rateDescriptor and not from the fixed table.
const vqParameterDescriptor* FuzzWah::getParameterDescriptor(int64_t index) const
{
    if (index == modRate) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool FuzzWah::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("PTCC")) return false;
    // Going through setParameter also switches the rate descriptor and notifies the observer,
    // which setting envMode directly would skip.
    setParameter(modMode, 1.0f);
    return true;
}

void FuzzWah::updateRate()
{
    const float r = values[modRate];
    slowWeight = 1.0f - r;
    envDecay = std::exp(-std::exp(3.0f * r * r + 2.5f) * inverseSampleRate);
    // In LFO mode this is 32 times the per-sample smoothing, matching a tick of 32 samples. In
    // envelope mode the rate setting scales it from 2 to 32.
    tickSmoothing = (envMode ? 30.0f * r + 2.0f : 32.0f) * 40.0f * inverseSampleRate;
    cyclesPerBeat = cyclesPerBeatTable[std::clamp(divisionType.normalisedToIndex(r), 0, 15)];
    const double bps = streamInfo != nullptr ? streamInfo->beatsPerSample : 0.0;
    // One tick covers 32 samples and one cycle spans 2 units of phase, hence the 64. At 120 beats
    // per minute, 48 kHz and one cycle per beat, the step is about 0.00267, so a cycle takes 750
    // ticks or 24000 samples. Without a usable tempo the LFO does not advance within a block.
    lfoIncrement = std::isfinite(bps) && bps > 0.0 ? float(bps) * 64.0f * cyclesPerBeat : 0.0f;
    beatsPerCycle = 1.0f / cyclesPerBeat;
}

void FuzzWah::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    case mixParameter:
        mixTarget = v;
        break;
    case order:
        fuzzFirst = orderType.normalisedToIndex(v) == 0;
        break;
    case fuzz:
        fuzzOn = onOffType.normalisedToIndex(v) != 0;
        break;
    case fuzzMixParameter:
        fuzzMixSetting = v;
        break;
    case driveParameter:
        // The drive is added to a direct path of gain 1 in fuzzSample, so it may be negative: 0
        // gives -0.5, 0.5 gives about 1.66 and 1 gives about 98.
        driveTarget = std::exp(4.6f * v * v) - 1.5f;
        // The two branches meet at -0.125 when v squared is 0.5, and the bias then shrinks to 0 at
        // full drive.
        biasTarget = v * v > 0.5f ? 0.25f * v * v - 0.25f : -0.125f;
        cubic = 2.37037f;
        break;
    case toneParameter:
        toneTarget = onePoleCoefficient(std::min(toneType.normalisedToValue(v) * inverseSampleRate, 0.49f));
        break;
    case outputParameter:
        outputTarget = v * v;
        break;
    case wah:
        wahOn = onOffType.normalisedToIndex(v) != 0;
        break;
    case wahMixParameter:
        wahMixSetting = v;
        break;
    case pedalParameter:
        pedal = v;
        break;
    case minFreq:
    case maxFreq:
        // Both ends are recomputed together because logRange is the logarithm of their ratio:
        // minCoefficient times exp(logRange * p) reaches the maximum at p = 1. A maximum below the
        // minimum gives a negative range, and the sweep runs downwards.
        minCoefficient = warped(frequencyType.normalisedToValue(values[minFreq]), inverseSampleRate);
        logRange = std::log(warped(frequencyType.normalisedToValue(values[maxFreq]), inverseSampleRate) /
                            minCoefficient);
        break;
    case minReso:
        minDamping = 0.95f * (1.0f - v) * (1.0f - v) * (1.0f - v) + 0.05f;
        break;
    case maxReso:
        maxDamping = 0.95f * (1.0f - v) * (1.0f - v) * (1.0f - v) + 0.05f;
        break;
    case filterMode:
    {
        const int32_t m = filterType.normalisedToIndex(v);
        // modulationTick recognises the bandpass by a modeGain below 0.2, so these two values must
        // stay on either side of that limit.
        modeGain = m == 1 ? 0.178f : 0.5f;
        dcCoefficient = (m == 0 ? 100.0f : 2000.0f) * inverseSampleRate;
        highPassMode = m == 2;
        break;
    }
    case modMode:
    {
        const bool wasEnv = envMode;
        envMode = modeType.normalisedToIndex(v) != 0;
        rateDescriptor.choose(envMode);
        // The smoothing and the meaning of the rate depend on envMode, so the stored rate is
        // applied again after the mode changes.
        setParameter(modRate, values[modRate]);
        if (wasEnv != envMode && observer)
            observer->notify(this, vqObserver::kindDescriptor, modRate, 0, 0, 0.0f);
        break;
    }
    case modRate:
        updateRate();
        break;
    case modDepthParameter:
        // Squaring with the sign kept gives finer control near the centre: 0.5 is no modulation,
        // 0.75 gives 0.375 and 1 gives 1.5.
        modDepth = 6.0f * (v - 0.5f) * std::fabs(v - 0.5f);
        break;
    default:
        break;
    }
}

void FuzzWah::tempoChanged(int32_t flags, float unused)
{
    updateRate();
}

void FuzzWah::settleFromPedal()
{
    // Damping is settled first because the coefficient is limited according to it.
    damping = minDamping + (maxDamping - minDamping) * pedal;
    coefficientTarget = minCoefficient * std::exp(logRange * pedal);
    coefficient = stableLoopCoefficient(coefficientTarget, damping);
}

// Skips the glides, so sound that starts after prepare or after a spent tail begins at the present
// settings. The targets must be up to date before the call.
void FuzzWah::settleToSettings()
{
    levelState = peak = env = slowEnv = 0.0f;
    mix = mixTarget;
    drive = driveTarget;
    bias = biasTarget;
    tone = toneTarget;
    output = outputTarget;
    fuzzActive = fuzzOn;
    fuzzMix = fuzzOn ? fuzzMixSetting : 0.0f;
    wahActive = wahOn;
    wahMix = wahOn ? wahMixSetting : 0.0f;
    settleFromPedal();
}

bool FuzzWah::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    sampleSmoothing = 40.0f * inverseSampleRate;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    settleToSettings();
    polarity = 1.0f;
    previousClipInput = 0.0f;
    toneBand = toneLow = emphasisState = fuzzDcState = 0.0f;
    bandGain = bandGainTarget = bandGainStep = 0.0f;
    // A count of zero makes the first sample of an active wah run modulationTick, which sets the
    // band and bypass gains before the filter uses them.
    tickCount = 0;
    lfoPhase = 0.0f;
    for (WahState& s : wahStates)
        s = WahState{};
    detectorBand = detectorLow = 0.0f;
    emphasisCoefficient = 1250.0f * inverseSampleRate;
    levelCoefficient = 315.0f * inverseSampleRate;
    detectorCoefficient = std::min(14000.0f * inverseSampleRate, 1.0f);
    sweepPosition = pedal;
    return true;
}

float FuzzWah::fuzzSample(float x0)
{
    emphasisState += (x0 - emphasisState) * emphasisCoefficient;
    drive += driveStep;
    bias += biasStep;
    float x = x0 + drive * (x0 - emphasisState);
    levelState += (std::fabs(x) - levelState) * levelCoefficient;
    if (levelState > 1.0f) x /= levelState;
    x += bias;
    constexpr float L = clipLevel;
    float y = polarity * x;
    float p = previousClipInput;
    if (y < 0.0f)
    {
        polarity = -polarity;
        // The previous input is mirrored along with the sign. It is held at -L because the linear
        // branch below would otherwise average values beyond the clipped range.
        p = p > L ? -L : -p;
        y = polarity * x;
    }
    float c;
    // Each branch is the mean of the clip between p and y. For p = 0 and y = 2L the third gives L
    // - L * L / 4L, or 0.75L. The divisors cannot be zero, since p and y lie on different sides of
    // L there.
    if (y < L && p < L)
        c = 0.5f * (p + y);
    else if (y < L)
        c = L - (L - y) * (L - y) / (2.0f * (p - y));
    else if (p < L)
        c = L - (L - p) * (L - p) / (2.0f * (y - p));
    else
        c = L;
    previousClipInput = y;
    const float result = polarity * c;
    // The bias is taken off again, so the filter receives the clipped signal without its resting
    // offset.
    toneBand += tone * (result - bias - toneBand - toneLow);
    toneLow += tone * toneBand;
    tone += toneStep;
    // With cubic at 2.37037 the curve peaks at 0.25 for an input of 0.375 and bends back down
    // beyond it.
    const float z = toneLow - cubic * toneLow * toneLow * toneLow;
    fuzzDcState += (z - fuzzDcState) * levelCoefficient;
    const float f = (z - fuzzDcState) * output;
    output += outputStep;
    return f;
}

void FuzzWah::modulationTick()
{
    float m;
    if (envMode)
    {
        const float e = 10.0f * peak;
        // A nearly silent tick decays the envelope here and usually again on the next line, so it
        // releases about twice as fast.
        if (peak < 0.001f) env *= envDecay;
        env = e > env ? e : env * envDecay;
        // slowEnv creeps up towards env and drops with it at once. Subtracting it below removes a
        // sustained level and leaves the attacks, most strongly at low rates.
        slowEnv = slowEnv > env ? env : env + (slowEnv - env) * envDecay;
        m = env - slowEnv * slowWeight;
    }
    else
    {
        lfoPhase += lfoIncrement;
        if (lfoPhase > 2.0f) lfoPhase -= 2.0f;
        const float t = lfoPhase > 1.0f ? 2.0f - lfoPhase : lfoPhase;
        // The folded phase t becomes a smooth curve from -1 at t = 0 through 0 at 0.5 to 1 at 1.
        m = (6.0f - 4.0f * t) * t * t - 1.0f;
    }
    // An envelope driven past the float range by a runaway input must not steer the sweep off
    // its table.
    if (!std::isfinite(env) || !std::isfinite(slowEnv)) env = slowEnv = 0.0f;
    float p = m * modDepth + pedal;
    p = unitRange(p);
    sweepPosition = p;
    damping += (minDamping + (maxDamping - minDamping) * p - damping) * tickSmoothing;
    coefficientTarget += (minCoefficient * std::exp(logRange * p) - coefficientTarget) * tickSmoothing;
    // The wah's loop turns unstable once its coefficient passes √(d² + 4) − d: at the lowest rates
    // a high frequency (held at a quarter of the rate) with the least resonance passes it, and the
    // glides of both carry a setting's loop into the next one's.
    coefficient =
        stableLoopCoefficient(coefficient + (coefficientTarget - coefficient) * tickSmoothing, damping);
    if (modeGain < 0.2f)
    {
        // The sweep is looked up by normalised frequency, not by p. With limits of 0.49 and 0.85
        // and p = 0.5 the position is 6.7, which gives 0.53 + 0.7 * 0.41, about 0.82.
        const float position = 10.0f * (values[minFreq] + p * (values[maxFreq] - values[minFreq]));
        const float clamped = std::clamp(position, 0.0f, 10.0f);
        const int32_t i = int32_t(clamped);
        bandGainTarget = bandGains[i] + (clamped - float(i)) * (bandGains[i + 1] - bandGains[i]);
        bypassGain = 2.0f * coefficient * coefficient;
    }
    else
    {
        bandGainTarget = 1e-8f;
        bypassGain = highPassMode ? 0.5f : 0.0f;
    }
    // The step is applied per sample until the next tick, covering about 2.7 % of the distance in
    // 32 samples at 48 kHz.
    bandGainStep = (bandGainTarget - bandGain) * sampleSmoothing;
    peak = 1e-6f;
}

int64_t FuzzWah::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailIsSpent(flagWord, tailCountdown, tailLength, frames))
    {
        settleToSettings();
        return 0;
    }
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset)) return 0;

    if (streamInfo != nullptr)
    {
        double o = streamInfo->position - streamInfo->phaseOrigin;
        if (std::isfinite(o))
        {
            const double cycle = double(beatsPerCycle);
            // Each block takes the phase from the stream position, so the LFO follows jumps in the
            // song. Reducing to one cycle first keeps precision when the result becomes a float.
            // The offsets can put the phase above 2, which modulationTick then wraps.
            o -= std::floor(o / cycle) * cycle; // raised by whole cycles while negative, and wrapped
            lfoPhase = float((2.0 * o + 0.05) * double(cyclesPerBeat) + 0.6);
        }
    }

    const float mixStep = blockRampStep(mix, mixTarget, rampStep);
    driveStep = biasStep = toneStep = fuzzMixStep = 0.0f;
    if (fuzzOn || fuzzActive)
    {
        driveStep = blockRampStep(drive, driveTarget, rampStep);
        biasStep = blockRampStep(bias, biasTarget, rampStep);
        toneStep = blockRampStep(tone, toneTarget, rampStep);
        // Switching the fuzz off aims its mix at zero and keeps it running until the mix has faded
        // below 1e-6, which avoids a click.
        fuzzMixStep = blockRampStep(fuzzMix, fuzzOn ? fuzzMixSetting : 0.0f, rampStep);
        fuzzActive = fuzzOn || fuzzMix > 1e-6f;
    }
    float wahMixStep = 0.0f;
    if (wahOn || wahActive)
    {
        wahMixStep = blockRampStep(wahMix, wahOn ? wahMixSetting : 0.0f, rampStep);
        wahActive = wahOn || wahMix > 1e-6f;
    }
    outputStep = blockRampStep(output, outputTarget, rampStep);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    WahState ws[2] = {wahStates[0], wahStates[1]};
    float dBand = detectorBand, dLow = detectorLow, peakNow = peak;
    OutputChunk chunk(outputs, offset);
    for (int64_t i = 0; i < frames; ++i)
    {
        const float in[2] = {finiteOrZero(inL[i]), finiteOrZero(inR[i])};
        const float s = in[0] + in[1];
        float u[2] = {in[0], in[1]};
        const float h = s - dLow - dBand + 1e-8f;
        peakNow = std::max(peakNow, h);
        dBand += h * detectorCoefficient;
        dLow += dBand * detectorCoefficient;
        if (fuzzActive && fuzzFirst)
        {
            const float f = fuzzSample(s);
            u[0] += fuzzMix * (f - u[0]);
            u[1] += fuzzMix * (f - u[1]);
            fuzzMix += fuzzMixStep;
        }
        if (wahActive)
        {
            if (tickCount <= 0)
            {
                // The running peak lives in a local, so it is handed over for the tick and read
                // back after modulationTick has restarted it.
                peak = peakNow;
                modulationTick();
                peakNow = peak;
                tickCount = 32;
            }
            --tickCount;
            bandGain += bandGainStep;
            for (int c = 0; c < 2; ++c)
            {
                WahState& w = ws[c];
                // The filter is fed the sum of the current and previous input, which cancels
                // content at half the sample rate.
                const float hh = u[c] + w.previous - w.low - damping * w.band;
                w.band += coefficient * hh;
                w.low += coefficient * w.band + 1e-8f;
                w.average += dcCoefficient * (w.low - w.average);
                const float V = highPassMode ? hh : w.low - w.average;
                const float wet = modeGain * V + bandGain * w.band + bypassGain * (w.previous - u[c]);
                w.previous = u[c];
                u[c] += wahMix * (wet - u[c]);
            }
            wahMix += wahMixStep;
        }
        if (fuzzActive && !fuzzFirst)
        {
            const float f = fuzzSample(u[0] + u[1]);
            u[0] += fuzzMix * (f - u[0]);
            u[1] += fuzzMix * (f - u[1]);
            fuzzMix += fuzzMixStep;
        }
        chunk.samples[0][i & 63] = in[0] + (u[0] - in[0]) * mix;
        chunk.samples[1][i & 63] = in[1] + (u[1] - in[1]) * mix;
        chunk.flush(i, frames);
        mix += mixStep;
    }

    // The copies go back before the clean-up below; later, they would overwrite the cleared wah
    // states.
    wahStates[0] = ws[0];
    wahStates[1] = ws[1];
    detectorBand = dBand;
    detectorLow = dLow;
    peak = peakNow;
    if (fuzzActive)
    {
        // Tiny remainders are set to zero so that decaying states do not linger as denormal
        // numbers.
        if (levelState < 1e-8f) levelState = 0.0f;
        if (std::fabs(emphasisState) < 1e-8f) emphasisState = 0.0f;
        if (std::fabs(fuzzDcState) < 1e-8f) fuzzDcState = 0.0f;
        if (std::fabs(toneBand) + std::fabs(toneLow) < 1e-8f) toneBand = toneLow = 0.0f;
    }
    else
    {
        // An idle fuzz is emptied, so switching it on again fades in from a zero mix without
        // remains of earlier sound.
        levelState = fuzzMix = fuzzDcState = previousClipInput = toneBand = toneLow = emphasisState = 0.0f;
        drive = driveTarget;
    }
    if (!wahActive)
    {
        peak = env = slowEnv = detectorBand = detectorLow = wahMix = bandGainStep = 0.0f;
        for (WahState& w : wahStates)
            w = WahState{};
        // The idle filter waits at the pedal position, where the next activation picks it up
        // without a glide from an old sweep.
        settleFromPedal();
    }
    return 0;
}
} // namespace Duzar::Ruzave

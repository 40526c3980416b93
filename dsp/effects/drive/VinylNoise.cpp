/*
 * Mixes generated record noise, made of rumble, crackles, clicks, pops, hiss and hum, into the dry
 * stereo input. An envelope detector opens a gate whose product with the smoothed depth scales the
 * noise, and it also lets the input level raise or duck the result. setParameter mostly stores
 * settings; two timers in process apply depth, tone and rate with random variation. Clicks and
 * pops run on countdowns and share a random draw with the crackles. prepare must come first, as it
 * allocates the delay ring and sets the filters for the sample rate.
 */
#include "dsp/effects/drive/VinylNoise.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/common/TailCountdown.h"
#include "dsp/effects/drive/OutputChunk.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const VinylNoise::vqParameterTypeRelease releaseType;

const vqParameterDescriptor table[VinylNoise::parameterCount] = {
    {"NoiseDepth", "Vinyl Depth", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"NoiseVary", "Vinyl Vary", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"NoiseCrackleVol", "Vinyl Crackles", &levelType, nullptr, 2, 0, 0.5f, 0},
    {"NoiseClickVol", "Vinyl Clicks", &levelType, nullptr, 3, 0, 0.5f, 0},
    {"NoiseCrackleRate", "Vinyl Rates", &percentType, nullptr, 4, 0, 0.7f, 0},
    {"NoisePopsVol", "Vinyl Pops", &levelType, nullptr, 5, 0, 0.5f, 0},
    {"NoiseRumbleVol", "Vinyl Rumble", &levelType, nullptr, 6, 0, 0.5f, 0},
    {"NoiseWhiteNoise", "Vinyl Noise", &levelType, nullptr, 7, 0, 0.5f, 0},
    {"NoiseTone", "Vinyl Tone", &biPercentType, nullptr, 8, 0, 0.5f, 0},
    {"NoiseStereo", "Vinyl Stereo", &percentType, nullptr, 9, 0, 1.0f, 0},
    {"NoiseHumVol", "Vinyl Hum", &levelType, nullptr, 10, 0, 0.5f, 0},
    {"NoiseEnvFollow", "Vinyl Env", &biPercentType, nullptr, 11, 0, 0.7f, 0},
    {"NoiseRelease", "Vinyl Release", &releaseType, nullptr, 12, 0, 0.8f, 0},
    {"NoiseDepthOffset", "Vinyl Depth Offset", &percentType, nullptr, 13, 0, 1.0f, 0},
};

float coefficientFor(float hz, float inverseRate)
{
    // The cap stays just under half the sample rate, so a corner such as 8000 Hz remains usable at
    // low rates.
    return onePoleCoefficient(std::min(hz * inverseRate, 0.49f));
} /** Draws of the shared generator taken in runs: the noise needs six or more per sample, and one
     call per draw costs more than the rest of the sample. */
class DrawPool
{
public:
    float unipolar()
    {
        if (next == size)
        {
            fillRandomUnipolar(values, size);
            next = 0;
        }
        return values[next++];
    }
    float bipolar() { return 2.0f * unipolar() - 1.0f; }

private:
    static constexpr int size = 256;
    float values[size];
    // Starting at the end makes the first draw fill the array, which is uninitialised until then.
    // The pool lives for one process call, so unused draws are dropped with it.
    int next = size;
};
} // namespace

VinylNoise::vqParameterTypeRelease::vqParameterTypeRelease() : vqParameterTypeExp("s", nullptr, 0.01f, 10.0f)
{
}

void VinylNoise::vqParameterTypeRelease::valueToText(char* text, size_t size, float x) const
{
    // Uses the same limit as setParameter, where a setting above 0.99 stops the gate from
    // decaying.
    if (x > 0.99f)
    {
        if (size > 0) std::snprintf(text, size, "%s", "Inf");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

const vqParameterDescriptor* VinylNoise::descriptors()
{
    return table;
}

VinylNoise::VinylNoise(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleCount, parameterCount);
}

VinylNoise::~VinylNoise() = default;

bool VinylNoise::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == fourCharCode("redu"))
    {
        // Raises the level needed to open the gate; process then brings the factor back towards 1,
        // so the effect is temporary. With 20, the closed threshold of 0.008 begins at 0.16.
        thresholdScale = 20.0f;
        return true;
    }
    if (code == fourCharCode("red2"))
    {
        thresholdScale = 50.0f;
        return true;
    }
    return false;
}

void VinylNoise::applyRate(float a)
{
    // Switches crackles, clicks and pops together; rumble, hiss and hum carry on without it.
    cracklesOn = a > 0.005f;
    clickInterval = std::exp(1.69f - 4.69f * a);
    // Clicks get quieter as they get denser, down to 0.4 of their level at full rate.
    clickAmpFactor = 1.0f - 0.6f * a;
    crackleGain = 40.0f;
    crackleProbability = 0.003f + 0.097f * a;
    popIntervalFactor = 0.8f - 0.5f * a;
    clickSpread = a < 0.01f ? 0.0f : 0.22f;
}

void VinylNoise::applyTone(float t)
{
    // The setting is flat at 0.5. At 1 the high shelf gets 12 dB and the low shelf none, and at 0
    // the reverse; both shelves are then also given an output gain of -6 dB to offset the boost.
    const float highGain = t > 0.5f ? std::pow(10.0f, 24.0f * (t - 0.5f) / 20.0f) : 1.0f;
    const float lowGain = t < 0.5f ? std::pow(10.0f, 24.0f * (0.5f - t) / 20.0f) : 1.0f;
    const float outputGain = std::pow(10.0f, -6.0f * 2.0f * std::fabs(t - 0.5f) / 20.0f);
    highShelf[0].setHighShelf(false, 1500.0f, highGain, 0.2f, outputGain, sampleRate);
    lowShelf[0].setLowShelf(false, 1500.0f, lowGain, 0.2f, outputGain, sampleRate);
    // The second channel copies the coefficients instead of computing them again, so both sides
    // stay matched.
    highShelf[1].copyCoefficientsFrom(highShelf[0], false);
    lowShelf[1].copyCoefficientsFrom(lowShelf[0], false);
}

void VinylNoise::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    case depth:
        // Depth is scaled by the offset and then squared, so half depth at full offset gives a
        // target of 0.25.
        depthSetting = v * depthOffset;
        depthTarget = depthSetting * depthSetting;
        depthChanged = true;
        break;
    case vary:
        varyDepth = 0.3f * v;
        varyRate = 0.6f * v;
        varyTone = 0.05f * v;
        break;
    case crackleVol:
        crackleVolume = 0.05f * v * v;
        break;
    case clickVol:
        clickVolume = 2.5f * v * v;
        break;
    case popsVol:
        popVolume = 0.3f * v * v;
        break;
    case rumbleVol:
        rumbleVolume = 8.0f * v * v;
        break;
    case whiteNoise:
        whiteVolume = 0.015f * v * v;
        break;
    case humVol:
        humVolume = 1.2f * v * v;
        break;
    case crackleRateParameter:
        crackleRate = v;
        break;
    case tone:
        // Stored only; the filters take it up at the next depth tick in process, at most about 0.2
        // s later. The crackle rate waits for its own timer in the same way, up to about 0.35 s.
        toneSetting = v;
        break;
    case stereo:
        stereoWidth = v;
        break;
    case envFollowParameter:
    {
        const float a = 2.0f * v - 1.0f;
        // Bends the control so it acts quickly near the centre while still ending at -1 and 1. A
        // value of 0.7 gives a = 0.4 and a follow amount of 0.64.
        envFollow = a > 0.0f ? 1.0f - (1.0f - a) * (1.0f - a) : (a + 1.0f) * (a + 1.0f) - 1.0f;
        break;
    }
    case release:
        // A coefficient of exactly 1 holds the gate open for good once it has opened.
        releaseCoefficient = v > 0.99f ? 1.0f : std::exp(-std::exp(5.44f - 6.9077f * v) * inverseSampleRate);
        break;
    case depthOffsetParameter:
        depthOffset = v;
        // Depth is derived from the offset, so it is worked out again here. In prepare this also
        // corrects the depth pass, which runs before the offset has been set.
        setParameter(depth, values[depth]);
        break;
    default:
        break;
    }
}

bool VinylNoise::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The ring is replaced only when its length changes, and process itself does not allocate. It
    // holds 0.1 s, and the delay is kept below its length so that a single wrap is enough when
    // reading.
    if (info != nullptr || !crackleRing)
    {
        const int32_t n = std::max(int32_t(0.1f * sampleRate), 16);
        if (n != ringLength || !crackleRing)
        {
            crackleRing = std::make_unique<float[]>(size_t(n));
            ringLength = n;
            crackleDelay = std::clamp(int32_t(0.09f * sampleRate), 1, n - 1);
        }
    }
    std::fill(crackleRing.get(), crackleRing.get() + ringLength, 0.0f);
    crackleRingIndex = 0;
    clickCountdown = 0;
    clickLength = 0;
    clickValues[0] = clickValues[1] = 0.0f;
    // Both timers expire on the first sample, so tone and rate are applied at once rather than a
    // period later.
    depthTimer = rateTimer = 1;
    depthPeriod = std::max(int32_t(0.2f * sampleRate), 1);
    ratePeriod = std::max(int32_t(0.35f * sampleRate), 1);
    // Truncates to 1 at 48000 Hz and 3 at 96000 Hz, which keeps the click length roughly constant
    // in time.
    clickLengthBase = int32_t(sampleRate / 48000.0f * 6.0f * 0.33f);
    surfaceLevel = 0.25f * depthTarget;
    popCountdown = int32_t(randomUnipolar() * sampleRate);
    popRouted = 0.0f;
    popDecay = 32.0f * inverseSampleRate;
    secondKick = -1;
    popLevel = 0.0f;
    crackleSmooth[0] = crackleSmooth[1] = outputSmooth[0] = outputSmooth[1] = 0.0f;
    crackleCoefficient = coefficientFor(8000.0f, inverseSampleRate);
    clickResonance[0].setPeak(true, 2500.0f, 2.0f, 2.0f, 1.0f, sampleRate);
    clickResonance[1].copyCoefficientsFrom(clickResonance[0], true);
    rumbleFilter.setLowPass(true, 70.0f, 0.7f, 1.0f, sampleRate);
    crackleFilter.setLowPass(true, 500.0f, 0.7f, 1.0f, sampleRate);
    highShelf[0].setHighShelf(true, 1500.0f, 1.0f, 0.2f, 1.0f, sampleRate);
    lowShelf[0].setLowShelf(true, 1500.0f, 1.0f, 0.2f, 1.0f, sampleRate);
    highShelf[1].copyCoefficientsFrom(highShelf[0], true);
    lowShelf[1].copyCoefficientsFrom(lowShelf[0], true);
    clickCoefficient = coefficientFor(2500.0f, inverseSampleRate);
    colourFilter[0].setPeak(true, 2500.0f, std::pow(10.0f, 0.35f), 0.15f, 1.0f, sampleRate);
    colourFilter[1].copyCoefficientsFrom(colourFilter[0], true);
    humIncrement = 60.0f * inverseSampleRate;
    humPhase = humLow = 0.0f;
    humCoefficient = coefficientFor(400.0f, inverseSampleRate);
    rumbleLow = 0.0f;
    rumbleCoefficient = coefficientFor(20.0f, inverseSampleRate);
    detectorCoefficient = 1.0f - std::exp(-29.9641f * inverseSampleRate);
    envFast = envSlow = envLow = 0.0f;
    lowCoefficient = coefficientFor(50.0f, inverseSampleRate);
    gate = 0.0f;
    // Leaves about 0.8 % of a depth change after one second at any sample rate.
    depthCoefficient = 1.0f - std::pow(0.00822122f, inverseSampleRate);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Needed after the loop, because setParameter only stores the rate and the values derived from
    // it are set here.
    applyRate(crackleRate);
    // Starts at the target, so playback does not begin with a depth fade. It must follow the loop
    // that sets the target.
    depthSmoothed = depthTarget;
    threshold = 0.008f;
    // The gate is harder to open just after a start, by a factor of ten that fades in process.
    thresholdScale = 10.0f;
    thresholdCoefficient = coefficientFor(0.5f, inverseSampleRate);
    return true;
}

int64_t VinylNoise::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailIsSpent(flagWord, tailCountdown, tailLength, frames)) return 0;
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !crackleRing) return 0;

    // A depth change triggers a click on the next sample, but waits while crackles are off. A
    // countdown longer than the present interval is dropped as well.
    if ((cracklesOn && depthChanged) || float(clickCountdown) > clickInterval * sampleRate)
    {
        clickCountdown = 0;
        depthChanged = false;
    }
    // Pulls the surface level down when depth has been lowered, since the steps below raise it or
    // move it only at clicks.
    surfaceLevel = std::min(surfaceLevel, 0.4f * depthSmoothed);
    const float k = clickAmpFactor * clickVolume;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    OutputChunk chunk(outputs, offset);
    DrawPool draws;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = finiteOrZero(inL[i]) + 1e-8f, xR = finiteOrZero(inR[i]) + 1e-8f;
        if (--depthTimer <= 0)
        {
            depthTimer = depthPeriod;
            const float d = std::min(1.0f, (1.0f + varyDepth * draws.bipolar()) * depthSetting);
            // Goes halfway to a randomly varied depth at each tick, and the per-sample smoothing
            // below removes the steps.
            depthTarget += (d * d - depthTarget) * 0.5f;
            applyTone(std::min(1.0f, (1.0f + varyTone * draws.bipolar()) * toneSetting));
        }
        if (--rateTimer <= 0)
        {
            rateTimer = ratePeriod;
            applyRate(std::min(1.0f, (1.0f + varyRate * draws.bipolar()) * crackleRate));
        }
        depthSmoothed += (depthTarget - depthSmoothed) * depthCoefficient;

        const float e = 3.0f * std::fabs(xL) + std::fabs(xR) + 1e-8f;
        envLow += (e - envLow) * lowCoefficient;
        // Subtracting the slow average leaves the changes in level, so a steady offset does not
        // keep the gate open.
        const float h = e - envLow;
        // Rises at once and falls with a time constant of about 33 ms; envSlow then smooths the
        // peaks.
        envFast = h > envFast ? h : envFast + (h - envFast) * detectorCoefficient;
        envSlow += (envFast - envSlow) * detectorCoefficient;
        const float level = std::min(1.0f, envSlow);
        // With a follow amount of 0.64, silence gives 0.36 and full level gives 1. With -0.84 the
        // noise starts at 1 and ducks to 0.16 at full level.
        const float g = envFollow > 0.0f ? 1.0f - envFollow + level * envFollow : 1.0f + envFollow * level;

        thresholdScale += (1.0f - thresholdScale) * thresholdCoefficient;
        // The threshold halves once the gate opens and returns when the level drops below it,
        // which stops a signal near the limit from making it chatter.
        if (envSlow > thresholdScale * threshold)
        {
            gate = 1.0f;
            threshold = 0.004f;
            if (0.2f * depthSmoothed > surfaceLevel) surfaceLevel = 0.4f * depthSmoothed;
        }
        else
        {
            gate *= releaseCoefficient;
            threshold = 0.008f;
        }
        const float G = depthSmoothed * gate;

        float r = draws.unipolar();
        const float b1 = draws.bipolar(), b2 = draws.bipolar();
        if (cracklesOn)
        {
            const bool due = popCountdown <= 0;
            --popCountdown;
            // Works on the value after the decrement, so secondKick adds a pop up to 30 ms before
            // the next due one. Its odd or even value also picks the path, and -1 counts as odd.
            if (due || popCountdown == secondKick)
            {
                popLevel += (r - 0.5f) * 4.0f * popVolume * G;
                if (due) popCountdown = int32_t((r + 0.8f) * sampleRate * popIntervalFactor);
                r = draws.unipolar();
                secondKick = r > 0.75f ? -1 : int32_t(0.04f * sampleRate * r + 0.02f);
                popRouted = (secondKick & 1) != 0 ? 1.0f : 0.0f;
            }
        }
        // Runs even with crackles off, so a pop already sounding fades instead of hanging.
        popLevel += (1e-8f - popLevel) * popDecay;

        const float routedPop = 0.25f * popLevel * popRouted;
        const float y1 = rumbleFilter.processSample((b1 + routedPop) * surfaceLevel) * rumbleVolume;
        rumbleLow += (y1 - rumbleLow) * rumbleCoefficient;
        // Taking away the 20 Hz average removes offset and the slowest drift from the rumble.
        const float rumble = y1 - rumbleLow;

        const float y2 = crackleFilter.processSample((b2 + routedPop) * surfaceLevel);
        crackleRing[crackleRingIndex] = y2;
        crackleRingIndex = crackleRingIndex + 1 == ringLength ? 0 : crackleRingIndex + 1;
        // The index has already moved on, so this reads the value written crackleDelay - 1 samples
        // ago.
        int32_t back = crackleRingIndex - crackleDelay;
        if (back < 0) back += ringLength;
        const float q = crackleRing[back];

        float c[2] = {1e-8f, 1e-8f};
        if (cracklesOn && r < crackleProbability)
        {
            // Dividing by the probability spreads the weight over 0 to 40 at any rate, so a higher
            // rate adds crackles without changing their range. With a probability of 0.05, r =
            // 0.01 gives 8.
            const float w = crackleGain * r / crackleProbability;
            // The sum and the difference of the delayed and the present noise give the two sides
            // different crackles from one filter.
            c[0] = w * crackleVolume * (q + y2);
            c[1] = w * crackleVolume * (q - y2);
        }
        const float white = surfaceLevel * G * whiteVolume;
        c[0] += draws.bipolar() * white;
        c[1] += draws.bipolar() * white;
        for (int ch = 0; ch < 2; ++ch)
            crackleSmooth[ch] += (c[ch] - crackleSmooth[ch]) * crackleCoefficient;

        if (cracklesOn)
        {
            const bool due = clickCountdown <= 0;
            --clickCountdown;
            if (due)
            {
                // Each click moves this corner between 1950 and 2500 Hz when the spread is 0.22.
                // It also filters the final crackle, hiss and pop mix, so the whole surface
                // changes colour slightly.
                clickCoefficient =
                    coefficientFor(2500.0f * (1.0f + (r - 1.0f) * clickSpread), inverseSampleRate);
                clickResonance[0].setPeak(true, 500.0f + 3000.0f * r, 2.0f, 2.0f, 1.0f, sampleRate);
                clickResonance[1].copyCoefficientsFrom(clickResonance[0], true);
                surfaceLevel += (0.4f * G * r - surfaceLevel) * 0.33f;
                // The fourth power favours short gaps, and loud clicks, which use the same r, get
                // the longest ones.
                clickCountdown = int32_t(r * r * r * r * clickInterval * sampleRate);
                const float A = k * G * r * r;
                const float u1 = draws.unipolar(), u2 = draws.unipolar();
                clickValues[0] = A * u1 * u1;
                clickValues[1] = A * u2 * u2;
                // The click lasts clickLength + 1 samples, because the value is used on this
                // sample and the count only starts on the next. Quiet clicks truncate to 0 and
                // last a single sample.
                clickLength = int32_t(float(clickLengthBase) * A * A);
            }
            else if (clickLength != 0)
            {
                --clickLength;
            }
            else
            {
                clickValues[0] = clickValues[1] = 0.0f;
            }
        }
        // One draw roughens the ringing of both channels alike, which keeps the click's position.
        const float u = draws.unipolar();
        const float kL = clickResonance[0].processSample(clickValues[0]) * u;
        const float kR = clickResonance[1].processSample(clickValues[1]) * u;

        const float loosePop = (1.0f - popRouted) * popLevel;
        const float sL = colourFilter[0].processSample(kL + crackleSmooth[0] + loosePop);
        const float sR = colourFilter[1].processSample(kR + crackleSmooth[1] + loosePop);
        outputSmooth[0] += (sL - outputSmooth[0]) * clickCoefficient;
        outputSmooth[1] += (sR - outputSmooth[1]) * clickCoefficient;

        // A triangle that runs from -1 at phase 0 to 1 at 0.5 and back.
        const float tri = humPhase <= 0.5f ? 4.0f * humPhase - 1.0f : 1.0f - 4.0f * (humPhase - 0.5f);
        humLow += (tri - humLow) * humCoefficient;
        // Subtracting the 400 Hz low-pass thins out the 60 Hz fundamental and leaves mainly its
        // harmonics.
        const float hum = (tri - humLow) * G * (0.4f + 0.6f * surfaceLevel) * humVolume;
        humPhase += humIncrement;
        // Subtracting 1 instead of resetting keeps the fraction, so the pitch stays exact.
        if (humPhase > 1.0f) humPhase -= 1.0f;

        const float tL =
            highShelf[0].processSample(lowShelf[0].processSample(outputSmooth[0] + rumble + hum));
        const float tR =
            highShelf[1].processSample(lowShelf[1].processSample(outputSmooth[1] + rumble + hum));
        // At width 1 the outputs become 2 * tL and 2 * tR; at 0 both get tL + tR. Only the noise
        // is narrowed, as the dry input is added afterwards.
        const float sum = tL + tR, difference = stereoWidth * (tL - tR);
        chunk.samples[0][i & 63] = xL + g * (sum + difference);
        chunk.samples[1][i & 63] = xR + g * (sum - difference);
        chunk.flush(i, frames);
    }
    return 0;
}
} // namespace Duzar::Ruzave

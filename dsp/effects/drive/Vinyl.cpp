/*
 * Adds a driven filter signal and synthetic record noise to the dry input, sample by sample.
 * setParameter converts the controls to coefficients, and process uses one random draw per sample
 * to decide on crackles, clicks and pops. Input level sets gate, which scales clicks and pops
 * directly and limits surfaceLevel, the level of rumble and crackles. Countdowns carry the click
 * and pop timing from block to block. prepare must run first, since the coefficients depend on the
 * sample rate.
 */
#include "dsp/effects/drive/Vinyl.h"

#include "dsp/effects/common/TailCountdown.h"
#include "dsp/effects/drive/OutputChunk.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeExp freqType("Hz", nullptr, 50.0f, 5000.0f);
const vqParameterTypeExp toneType("Hz", nullptr, 3500.0f, 14000.0f);
const vqParameterTypeExp timeType("s", nullptr, 0.01f, 10.0f);

const vqParameterDescriptor table[Vinyl::parameterCount] = {
    {"Drive", "Drive", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"Freq", "Freq", &freqType, nullptr, 1, 0, 0.5f, 0},
    {"Reso", "Reso", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Saturation", "Saturation", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Wide", "Wide", &onOffType, nullptr, 4, 0, 1.0f, 0},
    {"Noise", "Noise Level", &percentType, nullptr, 5, 0, 0.5f, 0},
    {"Density", "Density", &percentType, nullptr, 6, 0, 0.5f, 0},
    {"Tone", "Tone", &toneType, nullptr, 7, 0, 1.0f, 0},
    {"Pops", "Pops", &percentType, nullptr, 8, 0, 0.33f, 0},
    {"Hold", "Hold", &timeType, nullptr, 9, 0, 0.334f, 0},
    {"Release", "Release", &timeType, nullptr, 10, 0, 0.667f, 0},
};
} // namespace

const vqParameterDescriptor* Vinyl::descriptors()
{
    return table;
}

Vinyl::Vinyl(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Vinyl::~Vinyl() = default;

bool Vinyl::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("Tnzz")) return false;
    holdSamples = std::min(holdSamples, int32_t(sampleRate));
    // 7.3 is close to the decay rate that Release gives at 0.5, so longer settings are cut to
    // about that one. The stored parameter stays as it was, and the next change to Release or a
    // prepare restores its own coefficient.
    if (values[release] > 0.5f) releaseCoefficient = std::exp(-7.3f * inverseSampleRate);
    return true;
}

void Vinyl::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    case drive:
    case reso:
        // Drive and Reso share this case, so both are read from values rather than from v.
        // Resonance lowers the gain: full Drive gives 16 without it and 11.2 at full Reso.
        filterDamping = 1.0f - 0.7f * values[reso];
        driveGain = (1.0f - 0.3f * values[reso]) * 16.0f * values[drive] * values[drive];
        break;
    case freq:
        // This is 2 pi f / rate. At 44100 Hz the top of 5000 Hz gives 0.71, so the cap matters
        // only at rates below about 31.4 kHz, where it keeps the filter stable.
        filterCoefficient = std::min(1.0f, freqType.normalisedToValue(v) * 6.2831855f * inverseSampleRate);
        break;
    case saturationParameter:
        saturation = 1.0f - v * v;
        break;
    case wide:
        wideSign = v < 0.5f ? 1.0f : -1.0f;
        break;
    case noise:
        // The two branches meet at 0.25 for v = 0.5, and the upper one rises to 2.75 at full
        // setting.
        noiseLevel = v < 0.5f ? v * v : 10.0f * (v - 0.5f) * (v - 0.5f) + 0.25f;
        noiseChanged = true;
        break;
    case density:
        // The longest gap between clicks in seconds: about 5.4 at 0, 0.52 at 0.5 and 0.05 at 1.
        clickInterval = std::exp(1.69f - 4.69f * v);
        crackleGain = 40.0f;
        crackleProbability = 0.07f * v + 0.01f;
        break;
    case tone:
    {
        toneSpread = 0.5f * v + 0.16f;
        toneDamping = 0.35f * v + 0.35f;
        // The cap of 0.4 limits the coefficient to 1.4. The filter is stable while c * c + 2 * c *
        // damping stays below 4, and with the highest damping of 0.7 this gives 3.92, so raising
        // the cap can make it run away.
        const float f = std::min(toneType.normalisedToValue(v) * inverseSampleRate, 0.4f);
        toneCoefficientBase = (6.7f - 8.0f * f) * f;
        noiseChanged = true;
        break;
    }
    case hold:
        // The limit keeps the conversion inside the int32_t range.
        holdSamples = int32_t(std::min(timeType.normalisedToValue(v) * sampleRate, 2.0e9f));
        break;
    case release:
        // The decay rate runs from about 230 to 0.23 per second, so the gate falls to a tenth in
        // 0.01 s at one end and in 10 s at the other.
        releaseCoefficient = std::exp(-std::exp(5.44f - 6.9077f * v) * inverseSampleRate);
        break;
    default:
        break;
    }
}

bool Vinyl::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int c = 0; c < 2; ++c)
        band[c] = low[c] = toneBand[c] = toneLow[c] = 0.0f;
    rumbleBand = rumbleLow = 0.0f;
    clickCountdown = 0;
    rumbleCoefficient = 500.0f * inverseSampleRate;
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    toneCoefficient = toneCoefficientBase;
    surfaceLevel = 0.25f * noiseLevel;
    gate = 0.0f;
    // A spent hold and a closed gate mean no noise sounds until input arrives.
    holdCounter = holdSamples;
    popCountdown = int32_t(randomUnipolar() * sampleRate);
    popRouted = 0.0f;
    popDecay = 32.0f * inverseSampleRate;
    secondKick = -1;
    popLevel = 0.0f;
    return true;
}

int64_t Vinyl::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                       int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailIsSpent(flagWord, tailCountdown, tailLength, frames))
    {
        // With the input's tail over, processing stops only once the gate has also faded; until
        // then the silent flag is cleared because noise is still written.
        if (gate < 1e-4f) return 0;
        // The noise runs out first.
        flagWord &= ~flagOutputSilent;
    }
    if (frames <= 0 || offset < 0 || inputs == nullptr || outputs == nullptr) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    // Forces a click on the first sample, since toneCoefficient and the random surface level are
    // renewed only at clicks. It also drops a countdown longer than a newly shortened interval
    // allows.
    if (noiseChanged || float(clickCountdown) > clickInterval * sampleRate)
    {
        clickCountdown = 0;
        noiseChanged = false;
    }
    surfaceLevel = std::min(surfaceLevel, 0.4f * gate);
    const float P = values[pops];
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    OutputChunk chunk(outputs, offset);
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x[2] = {finiteOrZero(inL[i]) + 1e-8f, finiteOrZero(inR[i]) + 1e-8f};
        if (std::fabs(x[0] + x[1]) > 0.003f)
        {
            holdCounter = 0;
            // gate carries the noise level itself, so it can exceed 1.
            gate = noiseLevel;
            // Lifts the surface level only when it is under half its full value, which leaves the
            // random movement made by clicks intact.
            if (0.2f * noiseLevel > surfaceLevel) surfaceLevel = 0.4f * noiseLevel;
        }
        else if (holdCounter < holdSamples)
        {
            ++holdCounter;
        }
        else
        {
            gate *= releaseCoefficient;
        }
        float d[2];
        for (int c = 0; c < 2; ++c)
        {
            const float h = x[c] - filterDamping * band[c] - low[c];
            band[c] += filterCoefficient * h;
            low[c] += filterCoefficient * band[c];
            const float a = std::fabs(h);
            // Blends full-wave rectification at saturation 0 with 4 * a * a at 1; the two curves
            // cross at a = 0.25.
            d[c] = driveGain * (a + saturation * (4.0f * a * a - a));
        }
        d[1] *= wideSign;

        float r = randomUnipolar();
        const bool popDue = popCountdown <= 0;
        --popCountdown;
        // popDue is read before the decrement and secondKick is compared after it, so an extra
        // kick lands shortly before the countdown ends. A secondKick of -1 can match only on a due
        // sample and thus adds none.
        if (popDue || popCountdown == secondKick)
        {
            popLevel += (r - 0.5f) * 4.0f * P * P * gate;
            if (popDue) popCountdown = int32_t((r + 0.8f) * sampleRate);
            // A fresh draw keeps the crackle and click choices below independent of the pop's
            // strength.
            r = randomUnipolar();
            secondKick = r > 0.75f ? -1 : int32_t(0.04f * sampleRate * r + 0.02f);
            // An odd count, -1 included, sends the pop through the rumble filter; an even one
            // sends it to the tone filter.
            popRouted = (secondKick & 1) != 0 ? 1.0f : 0.0f;
        }
        // Decays towards a tiny value rather than zero, which avoids slow denormal arithmetic.
        popLevel += (1e-8f - popLevel) * popDecay;

        const float n = ((r - 0.5f) + popLevel * popRouted) * surfaceLevel + 1e-8f;
        rumbleBand += rumbleCoefficient * (n - rumbleBand - rumbleLow);
        rumbleLow += rumbleCoefficient * rumbleBand;

        float c[2] = {1e-8f, 1e-8f};
        if (r < crackleProbability)
        {
            const float w = crackleGain * (r - crackleProbability);
            // Adding and subtracting the band part gives the channels different crackles from one
            // mono filter.
            c[0] = w * (rumbleLow + rumbleBand);
            c[1] = w * (rumbleLow - rumbleBand);
        }
        const bool clickDue = clickCountdown <= 0;
        --clickCountdown;
        if (clickDue)
        {
            toneCoefficient = (1.0f + (r - 1.0f) * toneSpread) * toneCoefficientBase;
            surfaceLevel += (0.4f * gate * r - surfaceLevel) * 0.33f;
            // The fourth power makes short gaps common: r = 0.5 waits a sixteenth of the interval.
            // The same r scales the click by r * r, so a loud click is followed by a long gap.
            clickCountdown = int32_t(std::min(r * r * r * r * clickInterval * sampleRate, 2.0e9f));
            const float u1 = randomUnipolar(), u2 = randomUnipolar();
            // Separate squared draws place each click at random between the channels and favour
            // quiet ones.
            c[0] = u1 * u1 * r * r * gate;
            c[1] = u2 * u2 * r * r * gate;
        }
        const float loosePop = (1.0f - popRouted) * popLevel;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float in = c[ch] + loosePop;
            toneBand[ch] += toneCoefficient * (in - toneDamping * toneBand[ch] - toneLow[ch]);
            toneLow[ch] += toneCoefficient * toneBand[ch];
            // The buffer index wraps after 64 samples, so flush has to be called on each pass
            // before slots are reused.
            chunk.samples[ch][i & 63] = x[ch] + d[ch] + rumbleLow + toneLow[ch];
        }
        chunk.flush(i, frames);
    }
    return 0;
}
} // namespace Duzar::Ruzave

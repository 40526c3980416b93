/*
 * Filters a stereo signal through two all-pole lattices whose gain and coefficients glide between
 * rows of a circular vowel table. setParameter turns unit-range values into scales and targets,
 * and prepare replays them once the rate-dependent members are known. process tracks the input
 * peak, runs each sample through the lattices and calls controlTick once per tickPeriod samples.
 * controlTick adds LFO, vowel and envelope into a position on the circle and moves the one
 * coefficient set meant for both channels. prepare has to run before process, because it sets up
 * the lattices and the tick timing.
 */
#include "dsp/effects/pitch/TalkBox.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/pitch/TalkBoxVowelTable.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
const TalkBox::vqParameterTypeVowel vowelType;
const vqParameterTypeFloat formantType("%.2f", nullptr, -12.0f, 12.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeString waveType("Sine|Tri|Saw|Square|S&H|Random", -1);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeExp envelopeType("s", "%.1f", 0.1f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
constexpr const char* vowelNames[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA",
                                        "EE", "EH", "ER", "UH", "OH", "OO"};

const vqParameterDescriptor table[TalkBox::parameterCount] = {
    {"Vowel", "Vowel", &vowelType, nullptr, 0, 0, 0.3f, 0},
    {"Formant", "Formant Shift", &formantType, nullptr, 1, 0, 0.5f, 0},
    {"LfoSync", "LFO Sync", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"LfoRate", "LFO Rate", &sharedParameterTypes().lfoRate, nullptr, 3, 0, 0.5f, 0},
    {"LfoWave", "LFO Wave", &waveType, nullptr, 4, 0, 0.0f, 0},
    {"LfoDepth", "LFO Depth", &biPercentType, nullptr, 5, 0, 0.5f, 0},
    {"EnvThresh", "Env Thresh", &thresholdType, nullptr, 6, 0, 0.5f, 0},
    {"EnvAttack", "Env Attack", &envelopeType, nullptr, 7, 0, 0.33f, 0},
    {"EnvRelease", "Env Release", &envelopeType, nullptr, 8, 0, 0.33f, 0},
    {"EnvDepth", "Env Depth", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"Mix", "Mix", &percentType, nullptr, 10, 0, 1.0f, 0},
};

} // namespace

TalkBox::vqParameterTypeVowel::vqParameterTypeVowel() : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 1.0f) {}

void TalkBox::vqParameterTypeVowel::valueToText(char* text, size_t size, float x) const
{
    if (size == 0) return;
    // The factor 12.9 gives the last index a share of the range: x = 0.3 gives 3.87 and so "AH",
    // while x = 1 gives 12, "OO" again, because the circle closes.
    const int32_t i = std::clamp(int32_t(12.9f * x), 0, 12);
    std::snprintf(text, size, "%s", vowelNames[i]);
}

const vqParameterDescriptor* TalkBox::descriptors()
{
    return table;
}

TalkBox::TalkBox(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : ControlTickEffect(parentSide, info, table[lfoRate],
                        {lfoSyncParameter, lfoRate, envAttackParameter, envReleaseParameter})
{
    setParameterTable(table, parameterCount, parameterCount);
    vowelPosition = values[vowelParameter];
    lfoSync = false;
}

TalkBox::~TalkBox() = default;

const void* TalkBox::getProperty(uint32_t code, size_t* size)
{
    if (code != propertyVowelPosition)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    if (size != nullptr) *size = sizeof vowelPosition;
    // This is the address of the live member, which controlTick keeps rewriting, so the value can
    // change between reads and the pointer must not outlive the effect.
    return &vowelPosition;
}

void TalkBox::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index))
    {
        vqDSP::setParameter(index, value);
        return;
    }
    const float v = unitRange(value);
    vqDSP::setParameter(index, v);
    switch (index)
    {
    case vowelParameter:
        vowel = vowelPosition = v;
        break;
    case formant:
        // The scale runs from 0.67 through 1.0 at v = 0.5 to 1.33. The factor 0.91875 is
        // 44100/48000, so highRate must be settled before this runs.
        formantScale = (0.66f * v + 0.67f) * (highRate ? 0.91875f : 1.0f);
        break;
    case lfoWave:
    {
        // S&H and Random are the oscillator's held and gliding random shapes.
        const int32_t wave = std::clamp(waveType.normalisedToIndex(v), 0, 5);
        lfo.setShape(wave < 4    ? ControlLfo::Shape(wave)
                     : wave == 4 ? ControlLfo::randomHold
                                 : ControlLfo::randomGlide);
        setParameter(lfoRate, values[lfoRate]);
        break;
    }
    case lfoDepthParameter:
        // A square that keeps its sign: 0.5 gives 0, 0.75 gives 0.25 and 0 gives −1, which leaves
        // finer control near the centre.
        lfoDepth = 4.0f * (v - 0.5f) * std::fabs(v - 0.5f);
        break;
    case envThresh:
        // exp(−6.9) is about 0.001, so v = 0 gives −60 dB and v = 1 gives full scale.
        envThreshold = std::exp((v - 1.0f) * 6.9f);
        break;
    case envDepthParameter:
        envDepth = std::fabs(v - 0.5f) < 1e-8f ? 1e-8f : v - 0.5f;
        break;
    case mixParameter:
        mixTarget = 2.0f * v - v * v;
        break;
    default:
        setSharedParameter(index, v);
        break;
    }
}

bool TalkBox::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    stateRows = 3;
    // Rates above 64 kHz are halved until they fit: 96000 Hz ends at 48000 with 6 rows and
    // highRate set, 88200 Hz at 44100 with 6 rows and highRate clear.
    float f = sampleRate;
    while (f > 64000.0f)
    {
        f *= 0.5f;
        stateRows *= 2;
    }
    highRate = f > 46000.0f;
    random.setSeed(9999);
    coefficientSmoothing = std::min(1000.0f * inverseSampleRate, 1.0f);
    tickPeriod = std::max(int32_t(0.00073f * sampleRate), 1);
    tickCountdown = 1;
    peakHold = envelope = 0.0f;
    // The replay has to follow highRate, which formantScale uses, and precede the reads of vowel
    // and mixTarget below.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Starting on the set vowel's own row avoids a glide from old coefficients. A vowel of 1 gives
    // 42, which wraps to row 0.
    int32_t row = int32_t(42.0f * vowel);
    if (row >= 42) row = 0;
    latticeGain = talkBoxVowels[row][0];
    std::copy(talkBoxVowels[row] + 1, talkBoxVowels[row] + 21, latticeCoefficients);
    for (LatticeFilter& lattice : lattices)
    {
        lattice.setup(latticeCoefficients, 20, &latticeGain, stateRows);
        lattice.clear();
    }
    mix = mixTarget;
    return true;
}

void TalkBox::controlTick()
{
    // The envelope works downwards: a peak over the threshold pulls it toward almost zero, and
    // quiet input lets it settle at envDepth. Peaks below 0.25 attack more slowly; a peak of 0.1
    // uses 0.4 of envAttack.
    if (peakHold > envThreshold)
        envelope += std::min(envAttack, 4.0f * peakHold * envAttack) * (1e-8f - envelope);
    else
        envelope += envRelease * (envDepth - envelope);
    peakHold *= 0.9f;
    const float position = lfo.next() * lfoDepth + vowel + envelope + 8.0f;
    vowelPosition = position - std::floor(position);
    // Written as a negated range test so that NaN, which fails every comparison, also becomes 0
    // before the conversion to an integer.
    if (!(vowelPosition >= 0.0f && vowelPosition < 1.0f)) vowelPosition = 0.0f;
    const float p = 42.0f * vowelPosition;
    const int32_t w = std::clamp(int32_t(p), 0, 41);
    const float f = p - float(w);
    // A position of 0.3 gives p = 12.6, so row 13 is picked when the random value is below 0.6 and
    // row 12 otherwise. The smoothing below averages these picks into a blend.
    int32_t row = f > random.nextUnipolar() ? w + 1 : w;
    if (row >= 42) row = 0;
    const float* r = talkBoxVowels[row];
    latticeGain += (r[0] - latticeGain) * coefficientSmoothing;
    for (int c = 0; c < 20; ++c)
    {
        // Coefficient c is read from the row at c times the scale: at 1.33, c = 10 reads 13.3,
        // which is r[14] plus 0.3 of the step to r[15]. Past the end the last coefficient is held.
        const float e = float(c) * formantScale;
        const int32_t j = int32_t(e);
        const float target = j < 19 ? r[j + 1] + (e - float(j)) * (r[j + 2] - r[j + 1]) : r[20];
        latticeCoefficients[c] += (target - latticeCoefficients[c]) * coefficientSmoothing;
    }
}

int64_t TalkBox::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    if (!beginBlock(inputs, outputs, frames, flags, offset)) return 0;

    const float mixStep = blockRampStep(mix, mixTarget, rampStep);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float xL = finiteOrZero(inL[i]) + 1e-8f, xR = finiteOrZero(inR[i]) + 1e-8f;
        // The detector takes the sum of both channels, not their mean, so equal channels reach the
        // threshold at half its level.
        peakHold = std::max(peakHold, std::fabs(xL + xR));
        if (--tickCountdown <= 0)
        {
            tickCountdown = tickPeriod;
            controlTick();
        }
        float yL = xL, yR = xR;
        lattices[0].processAllPole(&yL, 1, 1);
        lattices[1].processAllPole(&yR, 1, 1);
        mix += mixStep;
        // xL and xR were both read before either output is written, so processing in place works.
        outL[i] = xL + (yL - xL) * mix;
        outR[i] = xR + (yR - xR) * mix;
    }
    return 0;
}
} // namespace Duzar::Ruzave

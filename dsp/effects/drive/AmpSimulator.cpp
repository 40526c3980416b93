/*
 * Simulates a guitar amplifier and its loudspeaker cabinet, sample by sample, on two channels.
 * setParameter turns normalised values into gains and filter coefficients; process then runs both
 * lanes through two tube stages, a power stage, a tone stack and the cabinet filters, with one
 * comb ring shared between the lanes. Six settings glide to their targets in linear steps, the
 * bias follows its target through a one-pole, and the tone and cabinet coefficients change at
 * once. prepare must run before process, because it allocates the ring, derives the rate-dependent
 * coefficients and replays the stored parameters.
 */
#include "dsp/effects/drive/AmpSimulator.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/LoopCoefficient.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace Duzar::Ruzave
{
namespace
{
// The types give the displayed ranges and units. The sound is computed from the 0 to 1 values in
// setParameter, where the two list types also turn a value into an index.
const vqParameterTypeFloat driveType("%.1f", "", 0.0f, 11.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat decibelType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeExp midFrequencyType("Hz", nullptr, 250.0f, 4000.0f);
const vqParameterTypeString
    cabinetType("D.I.|Brit|1x8\"|1x12\"|2x10\"|2x12\"|4x10\"|4x12\"|1x15\" Bass|4x10\" Bass|Radio", -1);
const vqParameterTypeString modeType("Mono|Stereo", -1);

// Rows follow the order of the Parameter enum. The constructor passes 11 as the visible count, so
// the rows from LowF on are the hidden cabinet values that a Cab Model change overwrites.
const vqParameterDescriptor table[AmpSimulator::parameterCount] = {
    {"Drive", "Drive", &driveType, nullptr, 0, 0, 0.0f, 0},
    {"SoftClip", "Soft Clip", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"TopBoost", "Top Boost", &percentType, nullptr, 2, 0, 0.0f, 0},
    {"Bias", "Bias", &percentType, "Adjust dc bias for asymmetric clipping", 3, 0, 0.0f, 0},
    {"Bass", "Bass", &decibelType, nullptr, 4, 0, 0.5f, 0},
    {"Mid", "Mid", &decibelType, nullptr, 5, 0, 0.5f, 0},
    {"MidFreq", "Mid Freq", &midFrequencyType, nullptr, 6, 0, 0.5f, 0},
    {"Treble", "Treble", &decibelType, nullptr, 7, 0, 0.5f, 0},
    {"Output", "Output", &decibelType, nullptr, 8, 0, 0.5f, 0},
    {"CabModel", "Cab Model", &cabinetType, nullptr, 9, 0, 0.1f, 0},
    {"Stereo", "Mode", &modeType, nullptr, 10, 0, 1.0f, 0},
    {"LowF", "Low Freq", &percentType, nullptr, 11, 0, 0.25f, 0},
    {"LowQ", "Low Q", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"MidF", "Mid Freq", &percentType, nullptr, 13, 0, 0.5f, 0},
    {"MidQ", "Mid Q", &percentType, nullptr, 14, 0, 0.5f, 0},
    {"MidG", "Mid Gain", &decibelType, nullptr, 15, 0, 0.5f, 0},
    {"MidShelf", "Mid Shelf", &decibelType, nullptr, 16, 0, 0.5f, 0},
    {"Comb1", "Comb 1", &percentType, nullptr, 17, 0, 1.0f, 0},
    {"Comb2", "Comb 2", &percentType, nullptr, 18, 0, 1.0f, 0},
    {"CombMix", "Comb Mix", &decibelType, nullptr, 19, 0, 0.5f, 0},
    {"HighF", "High Freq", &percentType, nullptr, 20, 0, 0.5f, 0},
    {"HighQ", "High Q", &percentType, nullptr, 21, 0, 0.5f, 0},
    {"Trim", "Trim", &decibelType, nullptr, 22, 0, 0.5f, 0},
};

/** The two-state section: band += k (in − low − q band), low += k band. */
inline void section(float& band, float& low, float in, float k, float q)
{
    band += k * (in - low - q * band);
    // Using the band just updated keeps the loop from growing: with both updates taken from old
    // values, an undamped section (q = 0) would gain energy on each step.
    low += k * band;
}

/** One glide per block; false once the value has landed on its target. */
bool startGlide(float& value, float target, float& step, float rampStep)
{
    step = blockRampStep(value, target, rampStep);
    return step != 0.0f;
}
} // namespace

// Rows are in the order of the names in cabinetType, columns in the order of the enum from lowF to
// trim. The values are normalised and pass through setParameter: CombMix 0.5 in the first row, for
// instance, becomes a combMixGain of 0 and silences the comb taps.
const float AmpSimulator::cabinetPresets[cabinetCount][cabinetValueCount] = {
    {0.0f, 0.5f, 1.0f, 0.0f, 0.477f, 0.758f, 1.0f, 1.0f, 0.5f, 0.697f, 0.636f, 0.386f},
    {0.152f, 0.47f, 0.455f, 0.106f, 0.492f, 0.515f, 0.303f, 0.886f, 0.621f, 0.394f, 0.4f, 0.5f},
    {0.235f, 0.886f, 0.318f, 0.409f, 0.0f, 0.477f, 0.735f, 0.705f, 0.697f, 0.477f, 0.697f, 0.55f},
    {0.212f, 0.818f, 0.477f, 0.348f, 0.076f, 0.53f, 0.614f, 0.258f, 0.333f, 0.402f, 0.652f, 0.5f},
    {0.242f, 0.886f, 0.591f, 0.894f, 0.439f, 0.5f, 0.848f, 0.818f, 0.833f, 0.5f, 0.303f, 0.5f},
    {0.205f, 0.689f, 0.455f, 0.0f, 0.379f, 0.561f, 0.697f, 0.598f, 0.697f, 0.5f, 0.303f, 0.5f},
    {0.167f, 0.886f, 0.227f, 0.545f, 0.515f, 0.47f, 0.629f, 0.826f, 0.379f, 0.5f, 0.879f, 0.5f},
    {0.333f, 0.886f, 0.477f, 0.455f, 0.371f, 0.515f, 0.735f, 0.75f, 0.735f, 0.402f, 0.78f, 0.5f},
    {0.212f, 0.6f, 0.045f, 0.523f, 0.53f, 0.386f, 0.659f, 0.326f, 0.53f, 0.417f, 0.182f, 1.0f},
    {0.288f, 0.386f, 0.045f, 0.523f, 0.53f, 0.386f, 0.644f, 0.242f, 0.545f, 0.0f, 0.0f, 1.0f},
    {0.947f, 0.545f, 0.318f, 0.409f, 0.485f, 0.477f, 0.682f, 0.652f, 0.402f, 0.5f, 0.553f, 0.5f},
};

const vqParameterDescriptor* AmpSimulator::parameterTable()
{
    return table;
}

AmpSimulator::AmpSimulator(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

AmpSimulator::~AmpSimulator() = default;

float AmpSimulator::tunedCoefficient(float frequency, float q) const
{
    // Near Nyquist the tuned loop's band rings there, without bound as the corner reaches it (the
    // cabinets' 20 kHz at low rates): corners are held where 20 kHz lies at 44.1 kHz, and ring no
    // more than the cabinets do at that rate.
    const float held = std::min(frequency, NyquistBound::highestResonantFraction * sampleRate);
    const float w = 2.0f * std::numbers::pi_v<float> * held * inverseSampleRate;
    const float oneMinusCos = 1.0f - std::cos(w);
    const float a = q * oneMinusCos * 0.5f;
    // The positive root k of k² + 2ak = 2(1 − cos w), which for q = 0 is 2 sin(w/2). At 1 kHz,
    // 44.1 kHz and q = 1, w is 0.1425 and k about 0.137.
    return std::sqrt(a * a + 2.0f * oneMinusCos) - a;
}

// Soft Clip moves the drive from the power stage into the tubes. At full drive, s = 0 gives l = 0
// and m = 1: tube gain 0.25, tube low-pass 22 kHz, power gain 8.5. With s = 1, l = 1 and m = 0.5:
// tube gain 16.25, low-pass 4 kHz, power gain 2.5.
void AmpSimulator::updateDrive()
{
    const float d = values[drive], s = values[softClip];
    const float l = (2.0f * s - s * s) * d;
    driveGain.target = 16.0f * l * l + 0.25f;
    tubeLowpassCoefficient.target =
        onePoleCoefficient((18000.0f * (1.0f - l) * (1.0f - l) + 4000.0f) * inverseSampleRate);
    const float m = (1.0f - 0.5f * s) * d;
    powerLimit = m > limitThreshold ? 2.0f : 10000.0f;
    // At m = 1 the factor is about 1/12, so the slope of u − u³/12 reaches zero at u = ±2, just
    // where the clamp sits. A larger factor or a wider limit would let the curve fold back.
    powerCubic.target = 0.083333f * m;
    powerGain.target = 8.0f * m * m + 0.5f;
}

// The tighter limit wins during a glide: when the drive rises, powerLimit is already 2 while the
// cubic term is still small.
float AmpSimulator::limitWhileRamping() const
{
    // The wide limit only once the cubic term has ramped down with the drive: while it is still
    // above its floor, a sample clamped at 10000 would leave the cubic at -1e11.
    return powerCubic.value > 0.083333f * limitThreshold ? 2.0f : powerLimit;
}

void AmpSimulator::updateComb()
{
    const float c1 = values[comb1], c2 = values[comb2];
    const float t = sampleRate * 0.01f * (1.0f - c1) * (1.0f - c1);
    const float t2 = t - c2 * t;
    // Held within the ring, whatever the rate's rounding.
    const int32_t longest = std::max(1, combLength);
    combDelay1 = t > 1.5f ? std::min(longest, int32_t(t + 0.5f)) : 1;
    combDelay2 = t2 > 1.5f ? std::min(longest, int32_t(t2 + 0.5f)) : 1;
}

// The damping has to be set first, since the coefficient is tuned for it. High Freq spans 2 to 20
// kHz, and High Q lowers the damping from 1 to 0.2.
void AmpSimulator::updateHighCut()
{
    const float h = values[highF], hq = values[highQ];
    cabHighDamping = 1.0f - 0.8f * hq;
    cabHighCoefficient = tunedCoefficient(18000.0f * h * h + 2000.0f, cabHighDamping);
}

void AmpSimulator::updateOutput()
{
    // The exponential spans 0.25 to 4, that is ±12 dB, while Trim multiplies linearly, so a Trim
    // of 0 mutes the output.
    outputGain.target = std::exp((values[output] - 0.5f) * 2.7726f) * values[trim] * 0.087f;
}

void AmpSimulator::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    const float v = unitRange(value);
    // The update helpers below read values rather than v, so this call has to come before the
    // switch.
    vqDSP::setParameter(index, v);
    changed = true;
    switch (index)
    {
    case drive:
    case softClip:
        updateDrive();
        break;
    case topBoost:
        topBoostGain.target = 8.0f * v * v;
        break;
    case bias:
        biasValue.target = 0.9f * v + 0.1f;
        break;
    // Above the centre a 150 Hz low-pass is added with a gain from 0 to 3, which makes up to four
    // times the lows. At or below it the low-pass is subtracted whole, a low cut whose corner
    // rises from 20 Hz at 0.5 to 270 Hz at 0.
    case bass:
        if (v > 0.5f)
        {
            bassGain = 4.0f * v * v - 1.0f;
            bassCoefficient = onePoleCoefficient(150.0f * inverseSampleRate);
        }
        else
        {
            bassGain = -1.0f;
            bassCoefficient =
                onePoleCoefficient((1000.0f * (0.5f - v) * (0.5f - v) + 20.0f) * inverseSampleRate);
        }
        break;
    case mid:
        toneMidGain = 4.0f * v * v - 1.0f;
        break;
    case midFreq:
        // Covers 250 to 4000 Hz, the same span as midFrequencyType displays, with 1000 Hz at the
        // centre.
        toneMidCoefficient = tunedCoefficient(250.0f * std::pow(16.0f, v), 1.0f);
        break;
    case treble:
        trebleCoefficient = tunedCoefficient(5000.0f * v * v + 2000.0f, 1.0f);
        break;
    case output:
    case trim:
        updateOutput();
        break;
    case cabModel:
    {
        const int32_t row = std::clamp(cabinetType.normalisedToIndex(v), 0, cabinetCount - 1);
        // Recursion ends after one level, since none of these entries is cabModel. The sum lowF +
        // j ties the preset columns to the enum order.
        for (int32_t j = 0; j < cabinetValueCount; ++j)
            setParameter(lowF + j, cabinetPresets[row][j]);
        // The cabinet filters jump to the new preset, so the gain jumps with them instead of
        // gliding from the old cabinet's trim.
        outputGain.value = outputGain.target;
        break;
    }
    case stereo:
        stereoOn = modeType.normalisedToIndex(v) != 0;
        break;
    case lowF:
        cabLowCoefficient = onePoleCoefficient((1000.0f * v * v + 20.0f) * inverseSampleRate);
        break;
    case lowQ:
        cabLowDamping = 2.0f - 1.8f * v;
        break;
    case midF:
        // The loop's damping (Mid Q) reaches 2, where it holds the least.
        cabMidCoefficient =
            stableLoopCoefficient(onePoleCoefficient((6000.0f * v * v + 100.0f) * inverseSampleRate), 2.0f);
        break;
    case midQ:
        cabMidDamping = 2.0f - 1.8f * v;
        break;
    case midG:
        // Zero at 0.5, −2 at 0 and 6 at 1; Mid Shelf uses the same law.
        cabMidGain = 8.0f * v * v - 2.0f;
        break;
    case midShelf:
        cabMidShelf = 8.0f * v * v - 2.0f;
        break;
    case comb1:
    case comb2:
        updateComb();
        break;
    case combMix:
        combMixGain = v - 0.5f;
        break;
    case highF:
    case highQ:
        updateHighCut();
        break;
    default:
        break;
    }
}

void AmpSimulator::clearLanes()
{
    // A fresh Lane puts the tube states at their rest values rather than zero, so silence after a
    // clear stays silent at Bias 0.
    for (Lane& lane : lanes)
        lane = Lane{};
    combWrite = 0;
    if (combBuffer) std::memset(combBuffer.get(), 0, sizeof(float) * 2 * size_t(combSlots));
}

bool AmpSimulator::prepare(vqStreamInfo* info)
{
    // The base call comes first because the lines below depend on the sample rate.
    TarnEffect::prepare(info);
    dcCoefficient = onePoleCoefficient(60.0f * inverseSampleRate);
    boostCoefficient = onePoleCoefficient(5500.0f * inverseSampleRate);
    combLength = std::max(1, int32_t(0.01f * sampleRate));
    if (combLength + 1 != combSlots)
    {
        // The extra slot lets a delay of combLength read the oldest sample instead of the one just
        // written.
        combSlots = combLength + 1;
        combBuffer = std::make_unique<float[]>(2 * size_t(combSlots));
    }
    clearLanes();
    // The replay needs combLength, which bounds the comb delays. cabModel comes before the hidden
    // entries, so these are replayed with the preset's values.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Gains start on their targets, so the first block does not glide up from old values.
    for (Smoothed* s :
         {&driveGain, &topBoostGain, &powerGain, &powerCubic, &outputGain, &tubeLowpassCoefficient})
    {
        s->value = s->target;
        s->step = 0.0f;
    }
    // The bias starts at its Bias 0 value, which matches tube1Rest, and moves to the actual target
    // during process.
    biasValue.value = 0.1f;
    powerNormaliser = normaliserFor(driveGain.value);
    return true;
}

int64_t AmpSimulator::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!SilenceProtocol::blockRuns(flagWord, changed, frames, tailCountdown, tailLength)) return 0;
    if (combSlots == 0) return 0; // never prepared

    bool ramping = false;
    if (changed)
    {
        changed = false;
        for (Smoothed* s :
             {&driveGain, &topBoostGain, &powerGain, &powerCubic, &outputGain, &tubeLowpassCoefficient})
            ramping |= startGlide(s->value, s->target, s->step, rampStep);
        // The flag stays set through a gliding block, so the next block works out the steps again
        // and finds them zero once the targets are reached.
        changed = ramping;
    }

    // The read positions are derived anew for each block, which lets a changed comb delay take
    // effect. Both sums stay below twice combSlots, so one subtraction wraps them.
    int32_t r1 = combWrite + combDelay1;
    if (r1 >= combSlots) r1 -= combSlots;
    int32_t r2 = combWrite + combDelay2;
    if (r2 >= combSlots) r2 -= combSlots;

    const float* inL = inputs[0] + offset;
    const float* inR = (stereoOn ? inputs[1] : inputs[0]) + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float biasRate = 0.1f * rampStep;
    float* ring = combBuffer.get();
    float limit = limitWhileRamping();
    for (int64_t i = 0; i < frames; ++i)
    {
        if (ramping)
        {
            for (Smoothed* s :
                 {&driveGain, &topBoostGain, &powerGain, &powerCubic, &outputGain, &tubeLowpassCoefficient})
                s->value += s->step;
            // Both follow values that have just moved, so they are refreshed on each gliding
            // sample.
            powerNormaliser = normaliserFor(driveGain.value);
            limit = limitWhileRamping();
        }
        biasValue.value += biasRate * (biasValue.target - biasValue.value);
        const float p = driveGain.value, smoothing = tubeLowpassCoefficient.value, b = biasValue.value;
        // Both tube stages multiply by p, and the normaliser 16/p² takes that gain back out for p
        // up to 4. At p = 0.25 it is 256, at p = 4 it is 1, and it stays 1 above that.
        const float powerScale = powerGain.value * powerNormaliser;

        // The ring is written downwards, so a slot lying delay places above combWrite holds the
        // sample from that many steps ago.
        combWrite = combWrite == 0 ? combLength : combWrite - 1;
        r1 = r1 == 0 ? combLength : r1 - 1;
        r2 = r2 == 0 ? combLength : r2 - 1;

        float result[2];
        for (int32_t c = 0; c < 2; ++c)
        {
            Lane& s = lanes[c];
            float x = c == 0 ? inL[i] : inR[i];
            // A non-finite sample enters as silence: it would stick in every state below.
            if (!(std::fabs(x) <= 3.4e38f)) x = 0.0f;

            // The state feeds back into the curve's argument and slowly follows its output, so a
            // loud signal shifts the working point. At rest the curve returns tube1State itself
            // and y is 0.
            float y = tubeCurve(2.0f * x * p + s.tube1State - b * (s.tube1State + 2.0f)) - s.tube1State;
            s.tube1State += dcCoefficient * y;
            s.tube1Lowpass += (y - s.tube1Lowpass) * smoothing;

            section(s.boostBand, s.boostLow, s.tube1Lowpass, boostCoefficient, 1.0f);

            // Here the state does not feed back; it tracks the mean of the curve's output, which
            // removes the offset caused by the fixed −0.5.
            y = tubeCurve((topBoostGain.value * s.boostBand + s.tube1Lowpass) * p - 0.5f) - s.tube2State;
            s.tube2State += dcCoefficient * y;
            s.tube2Lowpass += (y - s.tube2Lowpass) * smoothing;

            // Clamping must precede the cubic, which would otherwise outgrow u and flip its sign
            // on peaks.
            float u = std::clamp(powerScale * s.tube2Lowpass, -limit, limit);
            u -= powerCubic.value * u * u * u;
            s.powerDc += (u - s.powerDc) * dcCoefficient;
            // The tiny offset keeps the following filter states from decaying into slow denormal
            // numbers.
            u = u - s.powerDc + 1e-8f;

            s.bassLowpass += (u - s.bassLowpass) * bassCoefficient;
            section(s.toneMidBand, s.toneMidLow, u, toneMidCoefficient, 1.0f);
            // Bass and mid are mixed in ahead of the treble section, whose low output is the
            // result, so Treble moves a low-pass corner between 2 and 7 kHz and is not a gain.
            section(s.trebleBand, s.trebleLow, u + bassGain * s.bassLowpass + toneMidGain * s.toneMidBand,
                    trebleCoefficient, 1.0f);
            const float t = s.trebleLow;

            // The same loop as section, written out because its high-pass part h also feeds the
            // shelf and the comb ring.
            const float h = t - s.cabMidLow - cabMidDamping * s.cabMidBand;
            s.cabMidBand += cabMidCoefficient * h;
            s.cabMidLow += cabMidCoefficient * s.cabMidBand;

            ring[2 * combWrite + c] = h;
            const float combed = t + cabMidGain * s.cabMidBand + cabMidShelf * h +
                                 combMixGain * (ring[2 * r1 + c] + ring[2 * r2 + c]);

            // Summing neighbouring samples cancels the signal at Nyquist and doubles it at low
            // frequencies.
            const float e = s.cabPrevious + combed;
            s.cabPrevious = combed;
            section(s.cabHighBand, s.cabHighLow, e, cabHighCoefficient, cabHighDamping);

            // The high-pass part of the last loop is the output, which makes this the cabinet's
            // low cut.
            const float g = s.cabHighLow - s.cabLowLow - cabLowDamping * s.cabLowBand;
            s.cabLowBand += cabLowCoefficient * g;
            s.cabLowLow += cabLowCoefficient * s.cabLowBand;
            result[c] = g * outputGain.value;
        }
        outL[i] = result[0];
        outR[i] = result[1];
    }
    // Anything that still ran away (an extreme setting) starts again from rest.
    for (int32_t c = 0; c < 2; ++c)
    {
        // One infinite or NaN state makes the sum non-finite. Both lanes and the ring are then
        // cleared together, so the other lane needs no check.
        const Lane& s = lanes[c];
        if (!std::isfinite(s.cabLowLow + s.cabLowBand + s.cabHighLow + s.cabHighBand + s.trebleLow +
                           s.powerDc))
        {
            clearLanes();
            break;
        }
    }
    return 0;
}
} // namespace Duzar::Ruzave

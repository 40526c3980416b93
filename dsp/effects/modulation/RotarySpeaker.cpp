/*
 * Drives the mono sum of the input through an overdrive, an optional cabinet filter and a
 * crossover, then recombines the two bands under moving levels and delays. setParameter turns
 * normalised values into targets and coefficients. process works towards them sample by sample and
 * calls controlTick every 16 samples to advance the rotors and set the steps for the next stretch.
 * prepare has to run first with a positive sample rate, because the coefficients, accelerations
 * and delay length are derived from it. Rotor phases, tap positions and filter states persist from
 * block to block.
 */
#include "dsp/effects/modulation/RotarySpeaker.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/LoopCoefficient.h"

#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
/** The balance reads as the drum share, then the horn share. */
class vqParameterTypeLoHiBal : public vqParameterTypeFloat
{
public:
    vqParameterTypeLoHiBal() : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 100.0f) {}
    // The normalised value is the horn share, so 0.3 reads "70:30".
    void valueToText(char* text, size_t size, float x) const override
    {
        if (text == nullptr || size == 0) return;
        std::snprintf(text, size, "%.0f:%.0f", double(100.0f - 100.0f * x), double(100.0f * x));
    }
};

// The order of the names is tied to the case labels in updateSpeedTargets: 0 is Slow, 2 is Fast,
// and Stop falls to the default branch.
const vqParameterTypeString speedType("Slow|Stop|Fast", -1);
const vqParameterTypeString modelType("A|B", -1);
// updateSpeedTargets repeats the scaling of both speed ranges in its own constants (0.5 + x here,
// 6·(x + 0.5) for Fast), so a range changed here needs a matching change there.
const vqParameterTypeFloat slowType("%.1f", "Hz", 0.5f, 1.5f);
const vqParameterTypeFloat fastType("%.1f", "Hz", 3.0f, 9.0f);
// The 1:4 span matches the factor e^1.386 ≈ 4 that setParameter applies over the full travel.
const vqParameterTypeExp crossoverType("Hz", nullptr, 400.0f, 1600.0f);
const vqParameterTypeLoHiBal balanceType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// Rows follow the order of the Parameter enum, whose values index the stored settings. The last
// three rows lie beyond visibleParameterCount.
const vqParameterDescriptor table[RotarySpeaker::parameterCount] = {
    {"Speed", "Speed", &speedType, nullptr, 0, 0, 1.0f, 0},
    {"Slow", "Slow Speed", &slowType, nullptr, 1, 0, 0.5f, 0},
    {"Fast", "Fast Speed", &fastType, nullptr, 2, 0, 0.5f, 0},
    {"Xover", "Crossover", &crossoverType, nullptr, 3, 0, 0.5f, 0},
    {"Balance", "Lo/Hi Balance", &balanceType, nullptr, 4, 0, 0.5f, 0},
    {"Drive", "Overdrive", &percentType, nullptr, 5, 0, 0.2f, 0},
    {"Width", "Width", &percentType, nullptr, 6, 0, 1.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 7, 0, 1.0f, 0},
    {"Model", "Model", &modelType, nullptr, 8, 0, 0.0f, 0},
    {"Chorus", "Chorus", &percentType, nullptr, 9, 0, 0.5f, 0},
    {"FlaDepth", "Fla Mix", &percentType, nullptr, 10, 0, 0.45f, 0},
    {"ChoDepth", "Cho Mix", &percentType, nullptr, 11, 0, 0.5f, 0},
};

// One turn of the horn in 16 positions, and the first again for the interpolation.
const float hornPattern[17] = {0.31f, 0.28f, 0.32f, 0.13f, 0.05f, 0.24f, 0.5f,  0.77f, 0.97f,
                               0.67f, 0.33f, 0.28f, 0.21f, 0.28f, 0.16f, 0.38f, 0.31f};

const float coefficients441[20] = {-0.486413f, 0.418845f, 0.190945f, 0.295647f,  0.014368f,
                                   0.232066f,  0.268487f, 0.156058f, 0.275748f,  0.212702f,
                                   0.108999f,  0.026464f, 0.236691f, 0.23234f,   -0.0814f,
                                   0.179234f,  0.069965f, 0.258535f, -0.078043f, 0.236505f};
const float coefficients48[20] = {-0.470516f, 0.273727f,  0.270388f,  0.210434f, 0.149565f,
                                  0.047009f,  0.272814f,  0.213043f,  0.108029f, 0.314345f,
                                  0.127739f,  0.153639f,  -0.043008f, 0.209059f, 0.216511f,
                                  0.004638f,  -0.030756f, 0.149969f,  0.039422f, 0.152509f};

// Triangle over one drum turn for y in 0 … 1: 0 at both ends and 0.5 in the middle.
float tri(float y)
{
    return y <= 0.5f ? y : 1.0f - y;
}
} // namespace

const vqParameterDescriptor* RotarySpeaker::parameterTable()
{
    return table;
}

RotarySpeaker::RotarySpeaker(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, visibleParameterCount, parameterCount);
}

RotarySpeaker::~RotarySpeaker() = default;

float RotarySpeaker::shape(float v)
{
    // A magnitude of 2 or more (an infinity too) is exactly 2; a NaN counts as 0.
    if (!(std::fabs(v) < 2.0f)) v = std::isnan(v) ? 0.0f : std::copysign(2.0f, v);
    // The slope 1 − v²/4 falls to 0 at ±2, so the curve meets the limit without a corner; an input
    // of 1 gives about 0.917.
    return v - v * v * v * 0.083333f;
}

// Speeds are in phase units per control tick: sixteenths of a turn for the horn, whole turns for
// the drum. With Slow at 0.5, r is 1 / sample rate, and sample rate / 16 ticks a second give the
// horn 217.6 / 16 = 13.6 positions, or 0.85 turns, per second.
void RotarySpeaker::updateSpeedTargets()
{
    if (!(sampleRate > 0.0f)) return;
    switch (speedType.normalisedToIndex(values[paramSpeed]))
    {
    case 0:
    {
        const float r = (values[paramSlow] + 0.5f) / sampleRate;
        hornSpeedTarget = 217.6f * r;
        drumSpeedTarget = 22.72f * r;
        break;
    }
    case 2:
    {
        const float r = (values[paramFast] + 0.5f) / sampleRate;
        hornSpeedTarget = 1669.12f * r;
        drumSpeedTarget = 92.32f * r;
        break;
    }
    default:
        hornSpeedTarget = 0.0f;
        drumSpeedTarget = 0.0f;
        break;
    }
}

// Without a valid sample rate no coefficient is derived; prepare passes every stored value through
// here again once the rate is known.
void RotarySpeaker::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index) || !(sampleRate > 0.0f)) return;
    switch (index)
    {
    case paramSpeed:
    case paramSlow:
    case paramFast:
        updateSpeedTargets();
        break;
    case paramXover:
        // The horn's loop shares the coefficient: held for its largest damping, 0.6, where it holds the
        // least.
        crossoverK = stableLoopCoefficient(std::exp(1.386f * x + 8.7f) / sampleRate, 0.6f);
        break;
    // Only the target changes here; controlTick glides balance towards it by 1 % of the remaining
    // distance per tick.
    case paramBalance:
        balanceTarget = x + 1e-8f;
        break;
    case paramDrive:
        // More drive raises the shaper's input gain, the bandwidth of the added distortion and its
        // share. At x = 0.2 the gain is 1.6 and the share 0.2 − 0.02 = 0.18.
        driveAmountTarget = 8.0f * x;
        driveCoefficient = (5000.0f * x * x + 3160.0f) / sampleRate;
        driveMixTarget = x - 0.5f * x * x;
        break;
    case paramWidth:
        // process adds this fraction of right − left to the left and takes it from the right. At x
        // = 0 the factor 0.5 makes both sides equal; at x = 1 it is −0.15 and widens the
        // difference 1.3 times.
        widthFactor = 0.5f - 0.65f * x;
        break;
    case paramMix:
        mixTarget = x;
        break;
    case paramModel:
        modelB = x >= 0.5f;
        break;
    case paramChorus:
        // Peak delay swing in samples: about 60 at 44.1 kHz with x = 1.
        chorusDepth = 0.00136f * sampleRate * x;
        break;
    case paramFlaDepth:
        // This control also sets the damping of model A's horn filter: a higher value lowers it
        // from 0.6 to 0.25 and sharpens the resonance. process reads the same value again as the
        // cross-feed level.
        hornDamping = 0.6f - 0.35f * x;
        break;
    default:
        break;
    }
}

bool RotarySpeaker::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (!(sampleRate > 0.0f)) return true;

    // Halves the rate until it is at most 64 kHz and doubles the rows each time, so the table fits
    // the reduced rate: 96 kHz becomes 48 kHz with 6 rows, 192 kHz becomes 48 kHz with 12.
    float reduced = sampleRate;
    int64_t rows = 3;
    while (reduced > 64000.0f)
    {
        reduced *= 0.5f;
        rows *= 2;
    }
    if (reduced > 46000.0f)
    {
        latticeCoefficients = coefficients48;
        latticeGain = 0.4028f;
    }
    else
    {
        latticeCoefficients = coefficients441;
        latticeGain = 0.3556f;
    }
    lattice.setup(latticeCoefficients, 20, &latticeGain, rows);
    lattice.clear();

    // A count of 1 makes the first processed sample run controlTick, so levels and tap steps are
    // set before they are used.
    controlCountdown = 1;
    writeIndex = tapIndexA = tapIndexB = 0;
    tapFractionA = tapFractionB = tapStepA = tapStepB = 0.0f;
    hornLevelA = hornLevelStepA = hornLevelB = hornLevelStepB = 0.0f;
    hornBand = hornLow = crossoverBand = crossoverLow = driveState = 0.0f;
    hornPhase = hornSpeed = drumPhase = drumSpeed = 0.0f;
    // Targets shrink with the sample rate while ticks come faster, hence the division by its
    // square: the run-up time is the same at any rate. Slow to Fast at middle settings takes the
    // horn about 1.06 s and the drum about 3.7 s.
    hornAcceleration = 22000.0f / (sampleRate * sampleRate);
    drumAcceleration = 300.0f / (sampleRate * sampleRate);
    baseDelay = 0.0004f * sampleRate + 1.0f;
    cabinetBand = cabinetLow = cabinetShelf = 0.0f;
    cabinetCoefficient = stableLoopCoefficient(20000.0f / sampleRate, 1.0f);
    cabinetShelfCoefficient = 1200.0f / sampleRate;
    drumLevelL = drumLevelR = 0.0f;
    drumTargetL = drumTargetR = 0.0f;

    delayLength = std::max<int64_t>(1, int64_t(0.05f * sampleRate));
    // The ring uses delayLength entries plus a copy of entry 0 at index delayLength, which
    // interpolation reads past the end.
    delayBuffer.request(int32_t(delayLength + 2));

    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);

    // Runs after the parameters are applied, because the glides land on the targets just computed.
    // The counter makes the first two processed blocks take the rotor speeds at once instead of
    // spinning up from rest.
    snapBlocks = 2;
    mix = mixTarget;
    driveAmount = driveAmountTarget;
    driveMix = driveMixTarget;
    balance = balanceTarget;
    return true;
}

// Runs once per 16 samples. b carries the horn gain: the level steps use the value passed in, and
// the one for the gliding balance is handed back at the end.
void RotarySpeaker::controlTick(float& b)
{
    // Moves by a fixed step whichever side of the target it is on, so at speed it hovers within
    // one step of it.
    hornSpeed += hornSpeed < hornSpeedTarget ? hornAcceleration : -hornAcceleration;
    hornPhase += hornSpeed;
    if (hornPhase >= 16.0f) hornPhase -= 16.0f;
    // A braking rotor may run backwards for a tick; the pattern position stays inside its table.
    const float position = std::clamp(hornPhase, 0.0f, 15.999999f);
    const int t = int(position);
    const float f = position - float(t);
    const float patternA = hornPattern[t] + (hornPattern[t + 1] - hornPattern[t]) * f;
    // Tap B reads the pattern 5 of 16 positions ahead, 112.5° round the horn. The mask keeps tb
    // within 15, so tb + 1 reaches at most the repeated last entry.
    const int tb = (t + 5) & 15;
    const float patternB = hornPattern[tb] + (hornPattern[tb + 1] - hornPattern[tb]) * f;

    // A sixteenth of the gap per sample brings the level to its target just as the next tick falls
    // due.
    hornLevelStepA = ((1.5f * patternA + 0.2f) * b - hornLevelA) * 0.0625f;
    hornLevelStepB = ((1.5f * patternB + 0.2f) * b - hornLevelB) * 0.0625f;

    const float targetA = baseDelay + chorusDepth * patternA;
    const float targetB = 1.25f * baseDelay + chorusDepth * patternB;
    const int64_t L = delayLength;
    // The write index runs downwards, so a tap's delay is its distance above it, modulo L. With L
    // = 2205, write index 2200 and tap 10, −2190 wraps to 15 samples.
    const float distA = float(((tapIndexA - writeIndex) % L + L) % L);
    const float distB = float(((tapIndexB - writeIndex) % L + L) % L);
    // A step of −1 keeps pace with the writer and holds the delay; the rest spreads the error over
    // 16 samples, so a delay 8 too short gives −0.5. The cap at 0 matters because process only
    // wraps fractions below 0; a longer jump therefore takes several ticks.
    tapStepA = std::min(0.0f, (targetA - tapFractionA - distA) * 0.0625f - 1.0f);
    tapStepB = std::min(0.0f, (targetB - tapFractionB - distB) * 0.0625f - 1.0f);

    drumSpeed += drumSpeed < drumSpeedTarget ? drumAcceleration : -drumAcceleration;
    drumPhase += drumSpeed;
    if (drumPhase > 1.0f) drumPhase -= 1.0f;

    balance += 0.01f * (balanceTarget - balance);
    const float p = drumPhase;
    // The left level runs a quarter turn ahead of the right: p = 0.8 wraps to 0.05.
    const float shifted = p > 0.75f ? p - 0.75f : p + 0.25f;
    drumTargetL = 0.7f * tri(shifted) * (1.0f - balance) + 0.05f;
    drumTargetR = 0.7f * tri(p) * (1.0f - balance) + 0.05f;
    b = 0.333f * balance;
}

// Returns without touching the outputs when there are no frames, no valid rate or no delay buffer,
// and also once the tail has run out.
int64_t RotarySpeaker::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || !(sampleRate > 0.0f) || delayBuffer.get() == nullptr) return 0;
    const float blockFraction = std::min(0.1f, float(frames) / sampleRate);

    if (tailRunOut(word, frames))
    {
        // The rotors keep turning in the background so that the sound resumes where they are.
        hornSpeed += (hornSpeedTarget - hornSpeed) * blockFraction;
        // One tick per 16 samples, hence frames · 0.0625 steps of hornSpeed; fmod keeps the sign,
        // so a negative result is lifted back into 0 … 16.
        hornPhase = std::fmod(hornPhase + float(frames) * 0.0625f * hornSpeed, 16.0f);
        if (hornPhase < 0.0f) hornPhase += 16.0f;
        mix = mixTarget;
        driveAmount = driveAmountTarget;
        driveMix = driveMixTarget;
        balance = balanceTarget;
        return 0;
    }

    const float mixStep = blockRampStep(mix, mixTarget, rampStep);
    const float driveAmountStep = blockRampStep(driveAmount, driveAmountTarget, rampStep);
    const float driveMixStep = blockRampStep(driveMix, driveMixTarget, rampStep);

    if (snapBlocks > 0)
    {
        --snapBlocks;
        hornSpeed = hornSpeedTarget;
        drumSpeed = drumSpeedTarget;
        if (hornSpeedTarget == 0.0f)
        {
            hornPhase = 2.2f;
            drumPhase = 0.33f;
        }
    }
    if (hornSpeedTarget == 0.0f)
    {
        // Eases towards the rest position 2.2. From beyond 2.3 the horn aims at 16.1 instead, so
        // it passes the wrap in controlTick and arrives going forwards rather than turning back.
        hornPhase += ((hornPhase <= 2.3f ? 2.2f : 16.1f) - hornPhase) * blockFraction;
        drumPhase += (0.33f - drumPhase) * blockFraction;
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* buffer = delayBuffer.get();
    const int64_t L = delayLength;
    const float k = crossoverK;
    const float g = 0.33f * k;
    const float flaDepth = values[paramFlaDepth];
    const float choDepth = values[paramChoDepth];
    float b = 0.333f * balance;

    for (int64_t i = 0; i < frames; ++i)
    {
        if (--controlCountdown <= 0)
        {
            controlTick(b);
            controlCountdown = 16;
        }
        const float l = inL[i], r = inR[i];
        const float u = 2.0f * (l + r);
        driveAmount += driveAmountStep;
        const float s = shape(driveAmount * u);
        // Low-passes only the difference between shaped and plain signal, so zero drive mix leaves
        // u untouched. The tiny constant here and in the filters below keeps decaying states out
        // of the denormal range.
        driveState += driveCoefficient * (s - u - driveState + 1e-8f);
        float w = u + driveMix * driveState;
        driveMix += driveMixStep;

        if (!modelB)
        {
            // A two-pole low-pass that settles at −w, so model A inverts the signal. The shelf
            // state adds its slow part again, giving steady input a gain of −2 and treble about
            // half that.
            cabinetBand -= cabinetCoefficient * (w + cabinetLow + cabinetBand + 1e-8f);
            cabinetLow += cabinetCoefficient * cabinetBand;
            cabinetShelf += cabinetShelfCoefficient * (cabinetLow - cabinetShelf);
            w = cabinetLow + cabinetShelf;
        }

        const float high = w - crossoverLow - crossoverBand;
        crossoverBand += g * high;
        crossoverLow += g * crossoverBand;
        const float drum = crossoverLow;

        float h;
        if (!modelB)
        {
            // Model A takes the band-pass output of a resonant filter. Model B reuses hornBand as
            // a one-pole low-pass state, sums two successive outputs and colours them with the
            // lattice.
            hornBand -= k * (hornDamping * hornBand + high + hornLow + 1e-8f);
            hornLow += k * hornBand;
            h = hornBand;
        }
        else
        {
            const float p = hornBand;
            hornBand = p + k * (high + 1e-8f - p);
            h = hornBand + p;
            lattice.processAllPole(&h, 1, 1);
        }

        buffer[writeIndex] = h;
        // Writing entry 0 also refreshes its copy at L, so a tap at L − 1 interpolates into the
        // right neighbour.
        if (writeIndex == 0)
        {
            buffer[L] = h;
            writeIndex = L - 1;
        }
        else
            --writeIndex;

        const float a = buffer[tapIndexA] + (buffer[tapIndexA + 1] - buffer[tapIndexA]) * tapFractionA;
        tapFractionA += tapStepA;
        // A loop, since a step can be below −1: fraction 0.2 with step −1.5 gives −1.3, which
        // moves the index back two places and leaves 0.7.
        while (tapFractionA < 0.0f)
        {
            tapFractionA += 1.0f;
            tapIndexA = tapIndexA == 0 ? L - 1 : tapIndexA - 1;
        }
        const float bb = buffer[tapIndexB] + (buffer[tapIndexB + 1] - buffer[tapIndexB]) * tapFractionB;
        tapFractionB += tapStepB;
        while (tapFractionB < 0.0f)
        {
            tapFractionB += 1.0f;
            tapIndexB = tapIndexB == 0 ? L - 1 : tapIndexB - 1;
        }

        // Smooths the targets, which change only every 16 samples, with a time constant of about
        // 500 samples.
        drumLevelL += 0.002f * (drumTargetL - drumLevelL);
        drumLevelR += 0.002f * (drumTargetR - drumLevelR);

        const float c = flaDepth * b;
        const float d = choDepth * b;
        // Each side gets its own tap plus some undelayed horn under the rotating level, and the
        // other side's tap at a level that does not rotate.
        float left = c * bb + (d * h + a) * hornLevelA + drumLevelL * drum;
        float right = c * a + (d * h + bb) * hornLevelB + drumLevelR * drum;
        const float q = (right - left) * widthFactor;
        left += q;
        right -= q;

        mix += mixStep;
        // Both inputs were read into l and r before either output is written, so a channel may be
        // processed in place.
        outL[i] = l + mix * (left - l);
        outR[i] = r + mix * (right - r);
        hornLevelA += hornLevelStepA;
        hornLevelB += hornLevelStepB;
    }
    return 0;
}
} // namespace Duzar::Ruzave

/*
 * Turns the engine's normalised 0 … 1 controls into display text and into the numbers the audio
 * loop works with. A constant table ties each parameter to a text type; setParameter filters and
 * stores a value, and applyParameter runs the law that writes the result to segment or to the
 * engine's own members. Many laws fold in the sample period, so their results hold for one sample
 * rate only. prepare therefore sets the period first, then reruns every law from the stored
 * values, and last snaps the smoothed gains to the targets those laws produced.
 */
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
/** "Saw Oct" through the saw, square and sine mixes; the text's breakpoints are coarser than the
    sound's, which users know from the original panel. */
class WaveformType : public vqParameterTypeFloat
{
public:
    WaveformType() : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f) {}
    void valueToText(char* text, size_t size, float x) const override
    {
        // The middle zones overlap the named ones slightly, so a mix text never shows a clean 0 or
        // 100. At x = 0.1 the first mix gives (0.33 - 0.1) * 300 = 69, shown as "69%Oct 31%Sw".
        if (x < 0.01f)
            std::snprintf(text, size, "Saw Oct");
        else if (x < 0.32f)
        {
            const float a = (0.33f - x) * 300.0f;
            std::snprintf(text, size, "%.0f%%Oct %.0f%%Sw", a, 100.0f - a);
        }
        else if (x < 0.35f)
            std::snprintf(text, size, "Saw");
        else if (x < 0.65f)
        {
            // Same slope as the first mix, now rising: x = 0.5 gives 48, shown as "52%Sw 48%Squ".
            const float a = (x - 0.34f) * 300.0f;
            std::snprintf(text, size, "%.0f%%Sw %.0f%%Squ", 100.0f - a, a);
        }
        else if (x < 0.68f)
            std::snprintf(text, size, "Square");
        else if (x < 0.99f)
        {
            const float a = (x - 0.67f) * 300.0f;
            std::snprintf(text, size, "%.0f%%Sq %.0f%%Sn", 100.0f - a, a);
        }
        else
            std::snprintf(text, size, "Sine");
    }
};

/** A bipolar control: one side named above the centre, the other below, "Off"-like at 0.5. */
class SidedType : public vqParameterTypeFloat
{
public:
    // below and above are printf formats that must each take exactly one floating-point argument;
    // centre is printed as plain text. Only the pointers are kept, so the strings must outlive the
    // object, as literals do.
    SidedType(const char* below, const char* above, const char* centre)
        : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 1.0f), below(below), above(above), centre(centre)
    {
    }
    void valueToText(char* text, size_t size, float x) const override
    {
        // Distance from the centre in percent: x = 0.75 and x = 0.25 both give 50, and the sign
        // only picks the format. The centre text needs x to be exactly 0.5.
        const float amount = std::fabs(x - 0.5f) * 200.0f;
        if (x > 0.5f)
            std::snprintf(text, size, above, amount);
        else if (x < 0.5f)
            std::snprintf(text, size, below, amount);
        else
            std::snprintf(text, size, "%s", centre);
    }

private:
    const char* below;
    const char* above;
    const char* centre;
};

// Some of these types shape the sound as well as the text: applyParameter converts through
// startPhaseType, boostFrequencyType, highPassType and bendRangeType, so a new range there changes
// what is heard. The others only serve the table, and their laws carry constants of their own; a
// new range in cutoffType, for example, leaves the filter as it was.
const WaveformType waveformType;
const SidedType eqEnvType("Gain %.0f%%", "Freq %.0f%%", "Off");
const SidedType attackType("%.0f%% Soft", "%.0f%% Hard", "Neutral");
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat boostGainType("%.1f", "dB", 0.0f, 48.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeInt bendRangeType("%d", nullptr, 0, 12);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 6.0f);
// Built in this order at load: the start phase list, the four exponentials, the drive type list.
const vqParameterTypeString startPhaseType("Free|0 Degr|180 Degr", -1);
const vqParameterTypeExp glideType("s", nullptr, 0.01f, 2.0f);
const vqParameterTypeExp cutoffType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeExp boostFrequencyType(nullptr, "* %.1f", 1.0f, 240.0f);
const vqParameterTypeExp highPassType("Hz", nullptr, 10.0f, 500.0f);
const vqParameterTypeString driveTypeType("Overdrive|Clip", -1);

using P = VintageBassline::Parameter;
// Rows follow the order of the Parameter enum, and each repeats its enumerator. The array size is
// fixed by parameterCount, so a surplus row fails to compile while a forgotten one leaves a
// zero-filled entry at the end. The table keeps pointers to the types above, which live as long as
// the program.
const vqParameterDescriptor basslineParameters[VintageBassline::parameterCount] = {
    {"Wave", "Waveform", &waveformType, nullptr, P::pWave, 0, 0.5f, 0},
    {"Sub", "Sub-Octave", &percentType, nullptr, P::pSub, 0, 0.0f, 0},
    {"Fifth", "Fifth", &percentType, nullptr, P::pFifth, 0, 0.0f, 0},
    {"StartPhaseMode", "Start Phase", &startPhaseType, nullptr, P::pStartPhaseMode, 0, 0.0f, 0},
    {"Glide", "Glide Time", &glideType, nullptr, P::pGlide, 0, 0.5f, 0},
    {"EQGain", "Boost", &boostGainType, nullptr, P::pEQGain, 0, 0.0f, 0},
    {"EQFreq", "Boost Freq", &boostFrequencyType, nullptr, P::pEQFreq, 0, 0.5f, 0},
    {"EQEnv", "Boost Env", &eqEnvType, nullptr, P::pEQEnv, 0, 0.5f, 0},
    {"Cutoff", "LP Cutoff", &cutoffType, nullptr, P::pCutoff, 1, 0.5f, 0},
    {"Reso", "Reso", &percentType, nullptr, P::pReso, 1, 0.5f, 0},
    {"EnvMod", "Filter Env", &biPercentType, nullptr, P::pEnvMod, 1, 0.75f, 0},
    {"HPFCutoff", "HP Cutoff", &highPassType, nullptr, P::pHPFCutoff, 1, 0.0f, 0},
    {"Attack", "Amp Attack", &attackType, nullptr, P::pAttack, 2, 0.5f, 0},
    {"AmpDecay", "Amp Decay", &percentType, nullptr, P::pAmpDecay, 2, 0.88413f, 0},
    {"FilterDecay", "Filter Decay", &percentType, nullptr, P::pFilterDecay, 2, 0.5f, 0},
    {"PitchAttack", "Pitch Mod", &percentType, nullptr, P::pPitchAttack, 2, 0.0f, 0},
    {"Drive", "Drive", &percentType, nullptr, P::pDrive, 3, 0.0f, 0},
    {"DriveType", "Drive Type", &driveTypeType, nullptr, P::pDriveType, 3, 0.0f, 0},
    {"VeloToAmp", "Velo-Amp", &percentType, nullptr, P::pVeloToAmp, 4, 0.5f, 0},
    {"VeloToFilter", "Velo-Filter", &percentType, nullptr, P::pVeloToFilter, 4, 0.0f, 0},
    {"VeloToEQ", "Velo-Boost", &percentType, nullptr, P::pVeloToEQ, 4, 0.0f, 0},
    {"RetriggerEnv", "Env Retrigger", &onOffType, nullptr, P::pRetriggerEnv, 5, 0.0f, 0},
    {"PitchBendRange", "Bend Range", &bendRangeType, nullptr, P::pPitchBendRange, 5, 0.2f, 0},
    {"Level", "Global", &levelType, nullptr, P::pLevel, 5, 0.7071f, 0},
};

/** The patch's bend-range rows, in semitones / 24. */
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;
} // namespace

VintageBassline::VintageBassline(vqDSP_Parent* parent, vqStreamInfo* info)
    : ClearingVoiceManagedDSP(parent, info)
{
    setParameterTable(basslineParameters, parameterCount, parameterCount);
    volume = 1.0f;
    observerVoiceId = 0;
    deferredCountdown = 0;
    voiceCost = ownVoiceCost;
    eventId = -1;
    // May be null; the bend-range law checks for that before it writes to the patch.
    ownerPatch = findPatch(parent);
}

VintageBassline::~VintageBassline() = default;

void VintageBassline::setParameter(int64_t index, float value)
{
    // A value that is not finite would reach every law and the output.
    if (!std::isfinite(value)) return;
    // The base call comes before the range check, so it sees every finite value, even one whose
    // index has no law here.
    GROVOVoiceManagedDSP::setParameter(index, value);
    if (index < 0 || index >= parameterCount) return;
    applyParameter(int32_t(index), value);
}

// Computes everything that depends on one control. Where a law also feeds another control's
// result, it reruns that control's law from values; none of the laws rerun this way calls reapply
// itself, so the recursion ends after one level.
void VintageBassline::applyParameter(int32_t index, float x)
{
    const float dt = segment.samplePeriod;
    auto reapply = [this](int32_t i) { applyParameter(i, values[i]); };
    switch (index)
    {
    case pWave:
        // The first three quarters move waveShape from 1.5 at x = 0 to 1 at x = 0.375 and on to 0
        // at x = 0.75; both pieces give 1 at g = 0.5, so there is no jump.
        if (x < 0.75f)
        {
            const float g = x * 1.3333334f;
            segment.waveShape = g < 0.5f ? 1.5f - g : 2.0f - 2.0f * g;
            segment.sineAmount = 0.0f;
            segment.rampKeep = 1.0f;
        }
        else
        {
            // The last quarter fades the sine in and the ramp out. At x = 0.75, e = 0 gives
            // sineAmount 0 and rampKeep 1, which meets the branch above; at x = 1 they are 2.5 and
            // 0.
            const float e = (x - 0.75f) * 4.0f;
            segment.waveShape = 0.0f;
            segment.sineAmount = 2.5f * e;
            segment.rampKeep = (1.0f - e) * (1.0f - e);
        }
        // level contains waveShape, so it would keep the old waveform's loudness without this.
        reapply(pLevel);
        break;
    case pSub:
        segment.subLevel = 0.71f * x;
        break;
    case pFifth:
        segment.fifthLevel = x;
        break;
    case pStartPhaseMode:
        startPhaseMode = startPhaseType.normalisedToIndex(x);
        break;
    case pGlide:
        // The inner exponential is a rate per second, the outer turns it into a one-pole step per
        // sample. x = 0 gives about 245 per second, a time constant near 4 ms; x = 1 gives about
        // 4.5, near 220 ms.
        segment.glideCoefficient = 1.0f - std::exp(-std::exp(5.5f - 4.0f * x) * dt);
        break;
    case pEQGain:
        boostGainSetting = 48.0f * std::clamp(x + boostGainOffset, 0.0f, 1.0f);
        break;
    case pEQFreq:
        segment.boostFrequencySetting =
            boostFrequencyType.normalisedToValue(std::clamp(x + boostFrequencyOffset, 0.0f, 1.0f));
        break;
    case pEQEnv:
    {
        // One knob drives two envelopes: the upper half sweeps the boost frequency, the lower half
        // its gain, and the unused side comes out as 0. Each side lowers the static setting as its
        // depth grows. x = 0.75 gives h = 0.5, a frequency offset of -0.125 and a depth of 6.25; x
        // = 0 gives a gain offset of -0.5 and a depth of 48 dB.
        const float h = x > 0.5f ? 2.0f * (x - 0.5f) : 0.0f;
        boostFrequencyOffset = -0.5f * h * h;
        boostFrequencyEnvelopeDepth = 100.0f * h * h * h * h;
        const float d = x < 0.5f ? 2.0f * (0.5f - x) : 0.0f;
        boostGainOffset = -0.5f * d;
        boostGainEnvelopeDepth = 48.0f * d;
        // Both settings include the offsets just changed, so both are worked out again.
        reapply(pEQFreq);
        reapply(pEQGain);
        break;
    }
    case pCutoff:
        // Cutoff as a fraction of the sample rate, shifted by the offset from pEnvMod. With x =
        // 0.5 and an offset of -0.125 it is exp(2.25) * 220, about 2087 Hz, times dt.
        segment.cutoff = std::exp(6.0f * (x + cutoffOffset)) * 220.0f * dt;
        break;
    case pReso:
        // Falls from 1.5 at x = 0 to 0.02 at x = 1; the added 0.02 keeps the damping above zero at
        // full resonance.
        segment.resonanceDamping = 1.48f * (1.0f - x) * (1.0f - x) + 0.02f;
        break;
    case pEnvMod:
    {
        // More envelope in either direction moves the resting cutoff the opposite way. x = 0.75
        // gives d = 0.5, an offset of -0.125 and a depth of 6.25; at x = 0 the depth stops at
        // -0.99, so 1 + depth stays positive.
        const float d = 2.0f * std::fabs(x - 0.5f);
        cutoffOffset = x < 0.5f ? 0.5f * d * d : -0.5f * d * d;
        segment.filterEnvelopeDepth = x < 0.5f ? -0.99f * d : 100.0f * d * d * d * d;
        reapply(pCutoff);
        break;
    }
    case pHPFCutoff:
    {
        const float m = highPassType.normalisedToValue(x) * dt;
        segment.highPassCoefficient = onePoleCoefficient(m);
        break;
    }
    case pAttack:
        if (x > 0.5f)
        {
            // The hard side starts the attack level above 1, up to 8 at x = 1.
            attackStart = 7.0f * 2.0f * (x - 0.5f) + 1.0f;
            attackStepSetting = -0.1f; // worked out per note from its period
        }
        else if (x < 0.5f)
        {
            attackStart = 0.0f;
            // The soft side starts from 0 with a step that covers 0 to 1 in 50 ms at x = 0 and in
            // 25 ms at x = 0.25. The branch excludes x = 0.5, where the divisor would be zero.
            attackStepSetting = dt / (0.05f * (1.0f - 2.0f * x));
        }
        else
        {
            attackStart = 1.0f;
            attackStepSetting = 0.0f;
        }
        break;
    case pAmpDecay:
        // Near the top the multiplier is exactly 1, so the level holds without decaying. Below
        // that the rate runs from about 90 per second at x = 0; the default 0.88413 gives about
        // 0.583, the figure prepare seeds.
        ampDecayMultiplier = x > 0.995f ? 1.0f : std::exp(-std::exp(4.5f - 5.7f * x) * dt);
        break;
    case pFilterDecay:
        // Here the result is a one-pole step, not a multiplier, so holding is 0 where the
        // amplitude decay uses 1.
        filterDecayCoefficient = x > 0.995f ? 0.0f : 1.0f - std::exp(-std::exp(4.8f - 4.6f * x) * dt);
        break;
    case pPitchAttack:
        pitchModulationSetting = 7.0f * x * x;
        break;
    case pDrive:
        clipGainTarget = 8.0f * x * x + 1.0f;
        segment.clipCeiling = x < 0.01f ? 40.0f : 4.0f;
        segment.driveGainTarget = 20.0f * x * x * x + 0.125f;
        // Up to x = 0.21 the makeup cancels the drive gain, keeping their product at 2.5. The
        // fixed value is 2.5 / 0.31022, the makeup at that point, so the curve has no step; beyond
        // it more drive also means more level.
        segment.driveMakeupTarget = x < 0.21f ? 2.5f / segment.driveGainTarget : 8.058798f;
        break;
    case pDriveType:
        segment.clipType = x > 0.5f;
        break;
    case pVeloToAmp:
        velocityToAmp = x;
        break;
    case pVeloToFilter:
        velocityToFilter = x;
        break;
    case pVeloToEQ:
        velocityToBoost = x;
        break;
    case pRetriggerEnv:
        retriggerEnvelopes = x > 0.5f;
        break;
    case pPitchBendRange:
        if (ownerPatch != nullptr)
        {
            // The range belongs to the patch, not to this engine, so the same value goes to both
            // the up and down rows: 12 semitones become 0.5.
            const float range = float(bendRangeType.normalisedToIndex(x)) / 24.0f;
            ownerPatch->setParameter(patchBendRangeUp, range);
            ownerPatch->setParameter(patchBendRangeDown, range);
        }
        break;
    case pLevel:
        // The square makes a volume taper, and the waveShape term spans a factor of 0.8 at shape 0
        // to 1.1 at shape 1.5.
        level = (segment.waveShape * 0.2f + 0.8f) * 0.075f * x * x;
        break;
    default:
        break;
    }
}

// Resets the playing state for a stream. The order matters: the sample period before the parameter
// laws, and the laws before the gains copied from their targets.
bool VintageBassline::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    if (observer != nullptr) observer->notify(this, vqObserver::kindBudgetAllReturned, -1, nullptr, 0, 0.0f);
    noteEventCount = 0;
    deferredCountdown = 0;

    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    // Without a stream or a positive rate the engine assumes 48000 Hz, so dt is always finite.
    const float rate = stream != nullptr && stream->sampleRate > 0.0f ? float(stream->sampleRate) : 48000.0f;
    const float dt = 1.0f / rate;
    segment.samplePeriod = dt;
    heldNotes.clear();
    segment.pitchBendFactor = 1.0f;
    segment.modulationWheel = 0.0f;
    segment.smoothedModulationWheel = 0.0f;

    ring1.clear();
    ring2.clear();
    segment.integrator = 0.0f;
    segment.sinePhase = segment.fifthSinePhase = segment.subSinePhase = 0.0f;
    segment.mainPhase = segment.fifthPhase = 0.5f;
    // Middle C in cycles per sample, about 0.00545 at 48000 Hz. Target and current are equal so
    // that no glide is pending.
    segment.targetFrequency = segment.currentFrequency = 261.62555f * dt;
    segment.mainStepDone = segment.fifthStepDone = false;
    segment.subLevel = 0.0f;
    segment.subPolarity = 0.0f;
    segment.cutoffEnvelope = 0.0f;
    segment.attackStep = 0.0f;
    segment.filterBand = segment.filterLow = segment.previousFilterInput = segment.filterOut = 0.0f;
    segment.attackLevel = 1.0f;
    attackStepSetting = 0.0f;
    clipKnee = 0.1f;
    segment.ampLevel = 0.0f;
    segment.decayLevel = 0.0f;
    ampDecayMultiplier = std::exp(-0.583f * dt);
    segment.highPassState = 0.0f;
    segment.highPassCoefficient = 440.0f * dt;
    segment.boostFrequencySetting = 1000.0f;
    velocityAmpFactor = 1.0f;
    segment.boostRampPosition = 0;
    segment.boostRampLength = 8;

    // Replaces several seeds set above, such as the sub level, amplitude decay and high-pass
    // coefficient, with values for the new rate. It also writes the bend range to the patch again.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);

    // One decay of about 10 ms supplies a family of factors, with multiples of e standing for
    // faster or slower ones. At 48000 Hz e is about 0.00208, so legatoRise is about 0.948 and
    // releaseSmoothing about 0.983. legatoRise stays positive only while e is below 0.04, which
    // holds for rates above roughly 2.5 kHz.
    const float c = std::exp(-100.12f * dt);
    const float e = 1.0f - c;
    releaseMultiplier = c;
    segment.legatoRise = 1.0f - 25.0f * e;
    releaseFactorChange = 1.0f - 0.01f * e;
    segment.decayFactorChange = 1.0f;
    idleMultiplier = 1.0f - 2.0f * e;
    releaseSmoothing = 1.0f - 8.0f * e;
    segment.pitchModulationDecay = std::exp(-89.38f * dt);
    tailFactor = c;
    parameterSmoothing = 1.0f - std::exp(-48.42422f * dt);
    segment.cutoffEnvelopeStart = segment.cutoffSustain = segment.cutoffRatio = 0.0f;

    const int32_t maxBlock = stream != nullptr ? stream->blockSize : 0;
    gainRampFactor = 32.0f * dt;
    // Keeps the factor times the largest block at 1 or less. At 48000 Hz the factor is 1/1500, so
    // a block of 2048 frames would give 1.37 and is cut to 1/2048. An unknown block size of 0
    // skips the limit.
    if (maxBlock > 0 && gainRampFactor * float(maxBlock) > 1.0f) gainRampFactor = 1.0f / float(maxBlock);

    // Gains start at their targets, so the first block has no fade left over from earlier
    // settings.
    segment.outputGain = level * volume;
    segment.mainStepThreshold = segment.fifthStepThreshold = 0.5f;
    segment.driveGain = segment.driveGainTarget;
    segment.driveMakeup = segment.driveMakeupTarget;
    segment.clipGain = clipGainTarget;
    segment.previousOverdriveInput = segment.previousClipInput = segment.previousBoostOutput = 0.0f;
    segment.boostS1 = segment.boostS2 = 0.0f;
    segment.boostCurrent = boostTarget;
    // With current equal to target, zero increments keep the boost from drifting away from it.
    segment.boostIncrement = {0, 0, 0, 0, 0};
    limiter = SoftClipper{};
    limiter.setKnee(0.2f);
    segment.lastOutput = 0.0f;
    segment.retriggerLegato = false;
    return true;
}
} // namespace Duzar::Ruzave

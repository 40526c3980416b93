/*
 * Holds the electric piano's parameter table and turns normalised 0 … 1 values into the
 * coefficients its voices read. A value enters through setParameter, is clamped and stored in
 * values, and applyParameter then derives the working numbers from it or passes it to the tremolo.
 * Decay factors are per sample and so depend on sampleRate, which is why prepare sets the rate
 * first and then sends all rows through setParameter again. Polyphony and tremolo rate can change
 * the type they are shown with, so their descriptors come from per-instance copies.
 */
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
void ElectricPianoModel::vqParameterAttack::valueToText(char* text, size_t size, float x) const
{
    // The middle is zero and both ends are 100 %: 0.25 reads "50% Hard", 0.75 reads "50% Soft",
    // and exactly 0.5 reads "0% Hard".
    if (x > 0.5f)
        std::snprintf(text, size, "%.0f%% Soft", 200.0f * (x - 0.5f));
    else
        std::snprintf(text, size, "%.0f%% Hard", 100.0f - 200.0f * x);
}

void ElectricPianoModel::vqParameterPUMix::valueToText(char* text, size_t size, float x) const
{
    // The outer bands show a bare name instead of a percentage. Between them the distance from the
    // middle is shown: 0.25 gives "50% El-Sta.", 0.75 gives "50% El-Mag.".
    if (x < 0.02f)
        std::snprintf(text, size, "El-Static");
    else if (x < 0.5f)
        std::snprintf(text, size, "%.0f%% El-Sta.", 100.0f - 200.0f * x);
    else if (x < 0.99f)
        std::snprintf(text, size, "%.0f%% El-Mag.", 200.0f * (x - 0.5f));
    else
        std::snprintf(text, size, "El-Magnetic");
}

namespace
{
// The table rows below hold pointers to these objects, so they must live as long as the table
// does.
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeFloat heightType("%.1f", "mm", 0.0f, 5.0f);
const vqParameterTypeFloat distanceType("%.1f", "mm", 0.1f, 10.0f);
const vqParameterTypeInt bellTuneType("%d", "semi", 0, 60, 12);
const vqParameterTypeInt noiseAttackType("%d", "ms", 1, 49, 10);
const vqParameterTypeInt polyphonyType("%d", "Voices", 1, 15, 1);

// Built in this order at load. The division, shape and model lists belong to the panel this
// engine shares with its siblings; no row of this engine shows them.
const ElectricPianoModel::vqParameterAttack attackType;
const ElectricPianoModel::vqParameterPUMix pickupMixType;
const vqParameterTypeExp tremoloRateType("Hz", "%.2f", 0.25f, 13.0f);
const vqParameterTypeString divisionListType("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);
const vqParameterTypeString shapeListType("Sine|Square", -1);
const vqParameterTypeString tremoloModeType("Trem|Pan", -1);
const vqParameterTypeString tremoloSwitchType("On|Off", -1);
const vqParameterTypeString modelListType("Hamm.1|Hamm.2|Hamm.3|Hamm.4", -1);
const vqParameterTypeSec decayType(0.1f, 20.0f);
const vqParameterTypeSec releaseType(0.1f, 5.0f);
const vqParameterTypeSec bellDecayType(0.1f, 7.0f);
const vqParameterTypeSec noiseDecayType(0.1f, 3.0f);
const vqParameterTypeSec peakLengthType(0.003f, 0.05f);
const vqParameterTypeString polyphonyListType("1 Voice|2 Voices|3 Voices|4 Voices|5 Voices|6 Voices|8 Voices|"
                                              "10 Voices|12 Voices|14 Voices|16 Voices|20 Voices|25 Voices|"
                                              "30 Voices|35 Voices|40 Voices",
                                              -1);
const vqParameterTypeExp noiseFrequencyType("Hz", nullptr, 200.0f, 16000.0f);

using E = ElectricPianoModel;
// A row's position must equal its Parameter value: the constructor picks rows by that index, and
// values uses the same numbering. A new parameter needs its enum entry and its row at the same
// place.
const vqParameterDescriptor pianoParameters[E::parameterCount] = {
    {"PickupType", "Pickup Type", &pickupMixType, "", E::pPickupType, 0, 0.0f, 0},
    {"PickupHeight", "Pickup Height", &heightType, "", E::pPickupHeight, 0, 1.0f, 0},
    {"PickupDistance", "Pickup Distance", &distanceType, "", E::pPickupDistance, 0, 0.5f, 0},
    {"PickupClip", "Pickup Clip", &percentType, "", E::pPickupClip, 0, 0.0f, 0},
    {"PickupKeytrack", "Pickup Keytrack", &percentType, "", E::pPickupKeytrack, 0, 0.5f, 0},
    {"Decay", "Decay", &decayType, "", E::pDecay, 1, 0.5f, 0},
    {"DecayKeytrack", "Dec Keytrack", &percentType, "", E::pDecayKeytrack, 1, 0.5f, 0},
    {"Attack", "Attack", &attackType, "", E::pAttack, 1, 0.5f, 0},
    {"AttackMode", "Peak Length", &peakLengthType, "P", E::pAttackMode, 1, 0.1f, 0},
    {"Release", "Release", &releaseType, "", E::pRelease, 1, 0.1f, 0},
    {"BellOn", "Bell On", &onOffType, "", E::pBellOn, 2, 1.0f, 0},
    {"BellTune", "Bell Tune", &bellTuneType, "", E::pBellTune, 2, 0.5f, 0},
    {"BellKey2Tune", "Tune Keytrack", &percentType, "", E::pBellKey2Tune, 2, 1.0f, 0},
    {"BellDecay", "Bell Decay", &bellDecayType, "", E::pBellDecay, 2, 0.2f, 0},
    {"BellMix", "Bell Volume", &levelType, "", E::pBellMix, 2, 0.0f, 0},
    {"BellPUMix", "Bell Dry/PU", &biPercentType, "", E::pBellPUMix, 2, 0.0f, 0},
    {"BellKeytrack", "Bell Keytrack", &biPercentType, "", E::pBellKeytrack, 2, 0.5f, 0},
    {"NoiseOn", "Noise On", &onOffType, "", E::pNoiseOn, 3, 1.0f, 0},
    {"NoiseAttack", "Noise Attack", &noiseAttackType, "", E::pNoiseAttack, 3, 1.0f, 0},
    {"NoiseDecay", "Noise Decay", &noiseDecayType, "", E::pNoiseDecay, 3, 0.5f, 0},
    {"NoiseFreq", "Noise Frequency", &noiseFrequencyType, "", E::pNoiseFreq, 3, 0.8f, 0},
    {"NoiseRand", "Noise Random", &percentType, "", E::pNoiseRand, 3, 0.0f, 0},
    {"NoiseFreqKeytrack", "Noise Keytrack", &percentType, "", E::pNoiseFreqKeytrack, 3, 0.5f, 0},
    {"NoiseMix", "Noise Mix", &levelType, "", E::pNoiseMix, 3, 0.0f, 0},
    {"Polyphony", "Polyphony", &polyphonyType, "", E::pPolyphony, 4, 0.75f, 0},
    {"VeloToLevel", "Velo Level", &percentType, "", E::pVeloToLevel, 4, 0.3f, 0},
    {"VeloToCharacter", "Velo Tone", &percentType, "", E::pVeloToCharacter, 4, 1.0f, 0},
    {"AttackVelo", "Velo Attack", &percentType, "", E::pAttackVelo, 4, 0.0f, 0},
    {"MasterLevel", "Global Level", &levelType, "", E::pMasterLevel, 4, 0.71f, 0},
    {"TremoloBypass", "Tremolo", &tremoloSwitchType, "", E::pTremoloBypass, 5, 1.0f, 0},
    {"TremoloDepth", "Tremolo Depth", &percentType, "", E::pTremoloDepth, 5, 0.0f, 0},
    {"TremoloSync", "Tremolo Sync", &onOffType, "", E::pTremoloSync, 5, 1.0f, 0},
    {"TremoloRate", "Tremolo Rate", &tremoloRateType, "", E::pTremoloRate, 5, 0.78f, 0},
    {"TremoloMode", "Tremolo Mode", &tremoloModeType, "", E::pTremoloMode, 5, 1.0f, 0},
};

/** A normalised value held to 0 … 1 (NaN is filtered before). */
float unitRange(float x)
{
    return std::clamp(x, 0.0f, 1.0f);
}
} // namespace

// Both swappable rows start from copies of their table rows. The tremolo's types come from static
// functions, so they can be used here before the tremolo itself exists.
ElectricPianoModel::ElectricPianoModel(vqDSP_Parent* parent, vqStreamInfo* info)
    : ClearingVoiceManagedDSP(parent, info),
      polyphonyRow(pianoParameters[pPolyphony], &polyphonyType, &polyphonyListType),
      rateRow(pianoParameters[pTremoloRate], VintageTremolo::parameterTable()[VintageTremolo::rate].type,
              VintageTremolo::divisionType())
{
    polyphonyRemap = false;
    if (info != nullptr && info->sampleRate > 0.0) sampleRate = float(info->sampleRate);
    // Must exist before the loop below, because each tremolo row applied there is forwarded
    // through this pointer.
    tremolo = std::make_unique<VintageTremolo>(this, info);
    setParameterTable(pianoParameters, parameterCount, parameterCount);
    // The tremolo keeps its own defaults until the engine sends its rows; sent before its first
    // prepare, a tremolo that is "Off" starts at depth 0 instead of fading out of its own 75 %.
    for (int32_t i = pTremoloBypass; i < parameterCount; ++i)
        applyParameter(i, values[i]);
    // Only the tremolo rows have been applied so far; the voice coefficients keep their member
    // defaults until prepare derives them.
    attachToPatch(findPatch(parent));
    polyphonyChanged = false;
    polyphonySetting = 0;
    pitchFactor = 1.0f;
    volume = 1.0f;
}

ElectricPianoModel::~ElectricPianoModel()
{
    // Destroyed here, while the rest of the engine it was given as parent is still whole, rather
    // than later in member order.
    tremolo.reset();
}

bool ElectricPianoModel::handleCommand(uint32_t code, int64_t, void*)
{
    if (code != commandPolyphonyList) return false;
    // Remap flag and row type must both change before the stored value is sent again, so that the
    // same normalised position is read as an index into polyphonyList. Index 11, for example, then
    // means 20 voices.
    polyphonyRemap = true;
    polyphonyRow.choose(true);
    setParameter(pPolyphony, values[pPolyphony]);
    return true;
}

void ElectricPianoModel::tempoChanged(int32_t flags, float unused)
{
    tremolo->tempoChanged(flags, unused);
}

bool ElectricPianoModel::isParameterDescriptorDynamic(int64_t index) const
{
    return index == pTremoloDepth || index == pTremoloRate;
}

const vqParameterDescriptor* ElectricPianoModel::getParameterDescriptor(int64_t index) const
{
    if (index == pPolyphony) return polyphonyRow.get();
    if (index == pTremoloRate)
    {
        // The tremolo is asked on each call, so the row follows its current sync state without
        // being told. A missing descriptor selects the plain rate type. rateRow is mutable because
        // this choice is made in a const method.
        const vqParameterDescriptor* rate = tremolo->getParameterDescriptor(VintageTremolo::rate);
        rateRow.choose(rate != nullptr && rate->type == VintageTremolo::divisionType());
        return rateRow.get();
    }
    return vqDSP::getParameterDescriptor(index);
}

void ElectricPianoModel::setParameter(int64_t index, float value)
{
    // NaN would reach every law; outside 0 … 1 the lists would be read past their ends.
    if (std::isnan(value) || index < 0 || index >= parameterCount) return;
    const float x = unitRange(value);
    // Stored before it is applied: the bell, noise and tremolo depth laws combine several rows and
    // read them all from values.
    values[index] = x;
    applyParameter(int32_t(index), x);
    vqDSP::setParameter(index, x);
}

void ElectricPianoModel::applyBellLevels()
{
    // Volume is squared, and the Dry/PU value crossfades with both paths full at the middle. At b
    // = 1, u = 0.75 gives dry 1.25 and pickup 1, while u = 0.25 gives dry 2.5 and pickup 0.5. At u
    // = 0 nothing reaches the pickup.
    const float b = values[pBellMix];
    const float u = values[pBellPUMix];
    const float on = values[pBellOn] > 0.5f ? 1.0f : 0.0f;
    bellDryLevel = 2.5f * b * b * on * (u > 0.5f ? 1.0f - 2.0f * (u - 0.5f) : 1.0f);
    bellPickupLevel = b * b * on * (u < 0.5f ? 2.0f * u : 1.0f);
}

void ElectricPianoModel::applyNoiseLevel()
{
    // Squared law with a peak of 3: a mix of 0.5 gives 0.75. Switching the noise off gives 0 but
    // leaves the stored mix alone.
    const float m = values[pNoiseMix];
    noiseLevel = 3.0f * m * m * (values[pNoiseOn] > 0.5f ? 1.0f : 0.0f);
}

// Derives what one row controls. Pickup height, distance, clip and keytrack and the decay keytrack
// have no case: they end in default and remain only in values.
void ElectricPianoModel::applyParameter(int32_t index, float x)
{
    const float sr = sampleRate;
    switch (index)
    {
    case pPickupType:
        pickupType = x;
        break;
    case pDecay:
        // The rate falls exponentially over the range, from about 73 per second at 0 to 0.3 per
        // second at 1, which are time constants of roughly 14 ms and 3.3 s.
        decaySetting = x;
        // f − 1 for the per-sample decay f just below 1, from expm1: 1 − f formed in float would
        // keep only a few significant bits of the decay rate.
        decayFallBelowOne = std::expm1(std::exp(5.5f - 5.5f * x) * (-0.3f / sr));
        break;
    case pAttack:
        // Inverted against the row: 0, shown as fully hard, gives 1, and fully soft gives 0.
        attackAmount = 1.0f - x;
        break;
    case pAttackMode:
        // Time constant from about 2.3 ms at 0 to 23 ms at 1.
        peakDecayCoefficient = std::exp(std::exp(2.3f - 2.3f * x) * (-44.0f / sr));
        break;
    case pRelease:
        // Time constant from about 2.5 ms at 0 to 1 s at 1. The result stays below 1, so repeated
        // multiplication always decays.
        releaseCoefficient = std::exp(std::exp(6.0f - 6.0f * x) * (-1.0f / sr));
        break;
    case pBellOn:
    case pBellMix:
    case pBellPUMix:
        applyBellLevels();
        break;
    case pBellTune:
        // Uses the type object the table row points to, so engine and row share one rounding.
        bellTune = bellTuneType.normalisedToIndex(x);
        break;
    case pBellKey2Tune:
        bellTuneKeytrack = x;
        break;
    case pBellDecay:
        // Same curve as the release but slower by a factor of 0.75: about 3.3 ms at 0 and 1.33 s
        // at 1.
        bellDecayCoefficient = std::exp(std::exp(6.0f - 6.0f * x) * (-0.75f / sr));
        break;
    case pBellKeytrack:
        // Bipolar, −1 … 1: 0.5 means no key tracking and 0.25 gives −0.5.
        bellLevelKeytrack = 2.0f * (x - 0.5f);
        break;
    case pNoiseOn:
    case pNoiseMix:
        applyNoiseLevel();
        break;
    case pNoiseAttack:
        noiseAttackInverse = 1.0f - x;
        break;
    case pNoiseDecay:
        // Time constant from about 6.7 ms at 0 to 1 s at 1.
        noiseDecayCoefficient = std::exp(-std::exp(5.0f - 5.0f * x) / sr);
        break;
    case pNoiseFreq:
        noiseFrequency = x;
        break;
    case pNoiseRand:
        noiseRandom = x;
        break;
    case pNoiseFreqKeytrack:
        noiseFrequencyKeytrack = x;
        break;
    case pPolyphony:
    {
        int32_t n = polyphonyRow.get()->type->normalisedToIndex(x);
        // The clamp keeps the table lookup in bounds whatever index the row's type returns.
        if (polyphonyRemap) n = polyphonyList[std::clamp(n, 0, int32_t(std::size(polyphonyList)) - 1)];
        // Only a different count raises the flag, so sending the same value again does not disturb
        // sounding notes. setPolyphony is not called from here.
        if (n != polyphonySetting) polyphonyChanged = true;
        polyphonySetting = n;
        break;
    }
    case pVeloToLevel:
        velocityToLevel = x;
        break;
    case pVeloToCharacter:
        velocityToCharacter = x;
        break;
    case pAttackVelo:
        attackVelocity = x;
        break;
    case pMasterLevel:
        // Only the target moves; outputGain is a separate value. The table's 0.71 gives about
        // 3.02, full scale gives 6.
        outputGainTarget = 6.0f * x * x;
        break;
    case pTremoloBypass:
    case pTremoloDepth:
        sendTremoloDepth();
        break;
    case pTremoloSync:
        tremolo->setParameter(VintageTremolo::sync, x);
        // The rate is sent again after the sync value, so that the tremolo and the base class both
        // receive it under the new sync state. The rate case triggers no further row, so this ends
        // after one step.
        setParameter(pTremoloRate, values[pTremoloRate]);
        break;
    case pTremoloRate:
        tremolo->setParameter(VintageTremolo::rate, x);
        break;
    case pTremoloMode:
        tremolo->setParameter(VintageTremolo::mode, x);
        break;
    default:
        break;
    }
}

void ElectricPianoModel::sendTremoloDepth()
{
    // "Tremolo" reads "On|Off": the upper half is off.
    const float on = values[pTremoloBypass] > 0.5f ? 0.0f : 1.0f;
    // Switch and depth share one tremolo parameter. The chosen depth stays in values, so switching
    // back on restores it.
    tremolo->setParameter(VintageTremolo::depth, on * values[pTremoloDepth]);
}

void ElectricPianoModel::notifyAllReleased()
{
    if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
}

bool ElectricPianoModel::prepare(vqStreamInfo* info)
{
    // Queued notes and a held pedal belong to the old stream and are dropped before the voices are
    // released.
    noteEventCount = 0;
    noteEventsPending = false;
    sustainPedal = false;
    tremolo->prepare(info);
    releaseAllVoices();
    notifyAllReleased();
    // Without info the stream already known is used. If neither has a positive rate, the previous
    // sampleRate stays, so the divisions below never see zero.
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    if (stream != nullptr && stream->sampleRate > 0.0) sampleRate = float(stream->sampleRate);
    // At 48 kHz this is exp(−1/12), about 0.92 per sample, a time constant of 0.25 ms.
    declickFactor = std::exp(-4000.0f / sampleRate);
    vqDSP::prepare(info);
    // Needs the new sampleRate from above, since the decay factors are formed with it. It also
    // refreshes polyphonySetting, which setPolyphony reads next.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    setPolyphony(polyphonySetting);
    // Applied just now with every voice released: left set, the next render would release the
    // notes that arrive before it.
    polyphonyChanged = false;
    // No voice is sounding, so the gain jumps to its target instead of gliding there.
    outputGain = outputGainTarget;
    // Reciprocal of 5 ms in samples: 1/240 at 48 kHz.
    outputGainStep = 1.0f / (0.005f * sampleRate);
    return true;
}
} // namespace Duzar::Ruzave

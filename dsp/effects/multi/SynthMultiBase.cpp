/*
 * Renders a multi-effect block by block. The input runs through distortion and modulation in
 * series, then the pitch shifter, a feedback delay, a reverb, a wet path with compressor and
 * filters, and last the tone EQ and limiter. setParameter translates a row into a control and sets
 * targets, many of which renderBlock turns into per-sample ramps. The stages hand audio on through
 * shared block buffers, so their order is fixed: runDelayStage fills what the reverb and
 * runWetPath read. prepare sizes the lines and buffers and must come first.
 */
#include "dsp/effects/multi/SynthMultiBase.h"

#include "dsp/effects/common/LevelMeter.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/effects/multi/SynthMultiTypes.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
namespace T = SynthMultiTables;
using namespace SynthMultiTypeObjects;

/** The type each manual tone-EQ control shows under "MANUAL". */
const vqParameterType* const manualEqTypes[SynthMultiBase::manualBandCount] = {
    &cutBoostType, &lowFreqType, &cutBoostType, &midFreqType,  &qType,        &cutBoostType,
    &midFreqType,  &qType,       &cutBoostType, &highFreqType, &eqLowCutType, &highCutType};

/** Stored values are unchecked; what becomes an option, a table index or a gain is read
    within 0 … 1 (and a NaN as 0). */
float unit(float x)
{
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

/** The gains of a dry/wet crossfade of v: the dry side falls over the upper half, the wet side
    rises over the lower half. */
void dryWet(float v, float& dry, float& wet)
{
    // At 0.5 both sides are at full gain. v = 0.25 gives dry 1 and wet 0.25, and v = 0.75 gives
    // dry 0.25 and wet 1.
    if (v > 0.5f)
    {
        const float d = 1.0f - 2.0f * (v - 0.5f);
        dry = d * d;
        wet = 1.0f;
    }
    else
    {
        dry = 1.0f;
        wet = 4.0f * v * v;
    }
}

float on(float x)
{
    return x > 0.5f ? 1.0f : 0.0f;
}
} // namespace

// The mode-dependent rows for the first modulation, the feedback and the times are looked up
// without a check, so a layout has to give those controls a row; manual EQ bands may lack one. The
// children are created with this object as parent, and the swappable rows must exist before
// chooseModeTypes runs at the end.
SynthMultiBase::SynthMultiBase(vqDSP_Parent* parentSide, vqStreamInfo* info, const Layout& version)
    : TarnEffect(parentSide, info), mod1RateRow(version.table[version.rowOfControl[mod1Rate]],
                                                {&flutterRateType, &wowRateType, &modRateType}),
      mod1DriftRow(version.table[version.rowOfControl[mod1Drift]], &percentType, &placeholderType),
      mod1StereoRow(version.table[version.rowOfControl[mod1Stereo]], &percentType, &placeholderType),
      mod2FdbkRow(version.table[version.rowOfControl[mod2Fdbk]], &percentType, &placeholderType),
      timeRow(version.table[version.rowOfControl[time]], &delayTimeType, &divisionType),
      time2Row(version.table[version.rowOfControl[time2]],
               {&offsetType, &delayTimeType, &divisionType, &placeholderType}),
      layout(version)
{
    for (int32_t i = 0; i < manualBandCount; ++i)
    {
        const int64_t row = rowOf(Control(eqLowGain + i));
        if (row >= 0)
            eqRows[i] =
                std::make_unique<SwappableDescriptor>(layout.table[row], manualEqTypes[i], &placeholderType);
    }
    reverb.setTime(0.5f);
    setParameterTable(layout.table, layout.visibleParameterCount, layout.parameterCount);
    feedbackLimiter = std::make_unique<Compressor>(this, info);
    compressor = std::make_unique<Compressor>(this, info);
    pitchShifter = std::make_unique<PitchShifter>(this, info);
    distortion = std::make_unique<ProfiledDistortion>(this, info);
    vibrato = std::make_unique<DoubleVibrato>(this, info);
    tremolo = std::make_unique<VintageTremolo>(this, info);
    chorus = std::make_unique<Chorus>(this, info);
    multiChorus = std::make_unique<MultiChorus>(this, info);
    phaser = std::make_unique<Phaser>(this, info);
    flanger = std::make_unique<Flanger>(this, info);
    profiledEQ = std::make_unique<ProfiledEQ>(this, info);
    manualEQ.reset(layout.createManualEQ(this, info));
    // The order has to match the holder constants, because renderBlock walks the slots from
    // distortion to flanger and applyModulation2 counts up from the chorus. The holders get plain
    // pointers; the smart pointers above keep ownership.
    vqDSP* const children[holderCount] = {distortion.get(), vibrato.get(),     tremolo.get(),
                                          chorus.get(),     multiChorus.get(), phaser.get(),
                                          flanger.get(),    profiledEQ.get(),  manualEQ.get()};
    for (int32_t i = 0; i < holderCount; ++i)
        holders[i].effect = children[i];
    chooseModeTypes();
}

SynthMultiBase::~SynthMultiBase() = default;

// Status 0xB0 with controller 120 is All Sound Off on the first MIDI channel. It only sets the
// flag that renderBlock acts on, so the lines are not cleared in the middle of a block. The
// controller's value and the frame offset are not used.
bool SynthMultiBase::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message != nullptr && message[0] == 0xB0 && message[1] == 120) clearRequested = true;
    return true;
}

void SynthMultiBase::reset()
{
    pitchShifter->reset();
    distortion->reset();
    vqDSP::reset();
}

const void* SynthMultiBase::answer(float value, size_t* size)
{
    propertyValue = value;
    if (size != nullptr) *size = sizeof(propertyValue);
    return &propertyValue;
}

const void* SynthMultiBase::answerMeter(float& peak, size_t* size)
{
    const float p = peak;
    peak *= 0.5f;
    return answer(levelMeterValue(p), size);
}

// The value is taken before the count goes down, so a count of 5 gives five reads of 1 and the
// sixth read is 0.
const void* SynthMultiBase::answerTrigger(size_t* size)
{
    const float value = triggerValue;
    if (triggerReads != 0 && --triggerReads == 0) triggerValue = 0.0f;
    return answer(value, size);
}

// Has to name the same controls that getParameterDescriptor answers from a swappable row. The
// range test relies on the manual band controls being numbered without gaps.
bool SynthMultiBase::isParameterDescriptorDynamic(int64_t index) const
{
    if (!isParameterIndex(index)) return false;
    const int64_t c = layout.controlOfRow[index];
    return c == mod1Rate || c == mod1Drift || c == mod1Stereo || c == mod2Fdbk || c == time || c == time2 ||
           (c >= eqLowGain && c <= eqHighCut);
}

const vqParameterDescriptor* SynthMultiBase::getParameterDescriptor(int64_t index) const
{
    if (!isParameterIndex(index)) return vqDSP::getParameterDescriptor(index);
    const int64_t c = layout.controlOfRow[index];
    switch (c)
    {
    case mod1Rate:
        return mod1RateRow.get();
    case mod1Drift:
        return mod1DriftRow.get();
    case mod1Stereo:
        return mod1StereoRow.get();
    case mod2Fdbk:
        return mod2FdbkRow.get();
    case time:
        return timeRow.get();
    case time2:
        return time2Row.get();
    default:
        break;
    }
    if (c >= eqLowGain && c <= eqHighCut) return eqRows[c - eqLowGain]->get();
    return vqDSP::getParameterDescriptor(index);
}

// Picks the descriptors that suit the current mode indices and sync state; the numbers are
// positions in the type lists given in the constructor. Callers update the index first. A setting
// that has no use in a mode gets the placeholder type, such as the second time in tap mode 2 or
// the feedback under the multi chorus.
void SynthMultiBase::chooseModeTypes()
{
    mod1RateRow.choose(mod1ModeIndex < 2 ? mod1ModeIndex : 2);
    mod1DriftRow.choose(mod1ModeIndex > 1);
    mod1StereoRow.choose(mod1ModeIndex > 1);
    mod2FdbkRow.choose(mod2ModeIndex == 1);
    timeRow.choose(syncOn);
    if (tapModeIndex == 0)
        time2Row.choose(0);
    else if (tapModeIndex == 1)
        time2Row.choose(syncOn ? 2 : 1);
    else
        time2Row.choose(3);
    for (auto& row : eqRows)
        if (row) row->choose(eqModeIndex > 0);
}

// Modes 0 and 1 run the vibrato, with its balance at 0 or 1; modes 2 and 3 run the tremolo, with
// its mode at 0 or 1. The shared knobs are applied again afterwards, once the descriptors have
// changed.
void SynthMultiBase::applyModulation1()
{
    mod1ModeIndex = mod1ModeType.normalisedToIndex(unit(stored(mod1Mode)));
    const bool isOn = stored(mod1On) > 0.5f;
    holders[holderVibrato].targetOn = isOn && mod1ModeIndex < 2;
    holders[holderTremolo].targetOn = isOn && mod1ModeIndex > 1;
    vibrato->setParameter(DoubleVibrato::fastSlowBalance, mod1ModeIndex == 1 ? 1.0f : 0.0f);
    tremolo->setParameter(VintageTremolo::mode, mod1ModeIndex == 3 ? 1.0f : 0.0f);
    chooseModeTypes();
    setAgain(mod1Drift);
    setAgain(mod1Rate);
    setAgain(mod1Stereo);
}

// The mode counts holders from the chorus on, so at most one of the four is asked to be on.
// Switching only changes targetOn; the holder fades the effect in or out while it processes.
void SynthMultiBase::applyModulation2()
{
    mod2ModeIndex = mod2ModeType.normalisedToIndex(unit(stored(mod2Mode)));
    const bool isOn = stored(mod2On) > 0.5f;
    for (int32_t m = 0; m < 4; ++m)
        holders[holderChorus + m].targetOn = isOn && mod2ModeIndex == m;
    chooseModeTypes();
    setAgain(mod2Fdbk);
}

// Mode 0 runs the manual EQ and higher modes the profiled one, whose profile is sent as a
// fraction: mode 3 gives 0.0968. An on/off change skips the bands, as their descriptors depend on
// the mode and not on the switch.
void SynthMultiBase::applyToneEQ(bool reapplyBands)
{
    eqModeIndex = eqModeType.normalisedToIndex(unit(stored(eqMode)));
    const bool isOn = stored(eqOn) > 0.5f;
    holders[holderProfiledEQ].targetOn = isOn && eqModeIndex > 0;
    holders[holderManualEQ].targetOn = isOn && eqModeIndex == 0;
    profiledEQ->setParameter(ProfiledEQ::profileParameter, 0.032258f * float(eqModeIndex));
    chooseModeTypes();
    // A mode change re-applies the bands; the high-mid band keeps what it was sent.
    if (reapplyBands)
        for (int64_t c = eqLowGain; c <= eqHighCut; ++c)
            if (c < eqHiMidGain || c > eqHiMidQ) setAgain(Control(c));
}

void SynthMultiBase::sendShift()
{
    pitchShifter->setParameter(PitchShifter::shift, T::pitchSemitones[intervalIndex] / 48.0f + 0.5f);
}

// Keeps the value as it came, then works with the clamped x. The row is first turned into a
// control, so the cases do not depend on the row order. Several controls depend on others, so a
// switch re-applies the depth or mix it gates through setAgain; the dependent cases do not call
// back, which keeps the recursion finite.
void SynthMultiBase::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = unit(value);
    switch (layout.controlOfRow[index])
    {
    case driveOn:
        holders[holderDistortion].targetOn = x > 0.5f;
        break;
    case distModel:
        distortion->setParameter(ProfiledDistortion::model, x);
        break;
    case distMasterDrive:
        distortion->setParameter(ProfiledDistortion::masterDrive, x);
        break;
    case distMix:
        distortion->setParameter(ProfiledDistortion::mix, x);
        break;
    case distSplitHP:
        distortion->setParameter(ProfiledDistortion::splitHighPass, x);
        break;
    case distSplitLP:
        distortion->setParameter(ProfiledDistortion::splitLowPass, x);
        break;
    case distSmooth:
        distortion->setParameter(ProfiledDistortion::smooth, x);
        break;
    case mod1On:
    case mod1Mode:
        applyModulation1();
        break;
    case mod1Rate:
        vibrato->setParameter(DoubleVibrato::fastRate, x);
        vibrato->setParameter(DoubleVibrato::slowRate, x);
        tremolo->setParameter(VintageTremolo::rate, x);
        break;
    case mod1Drift:
        vibrato->setParameter(DoubleVibrato::drift, x);
        break;
    case mod1Stereo:
        vibrato->setParameter(DoubleVibrato::stereo, x);
        break;
    case mod1Depth:
        vibrato->setParameter(DoubleVibrato::depth, x);
        tremolo->setParameter(VintageTremolo::depth, x);
        break;
    case mod2On:
    case mod2Mode:
        applyModulation2();
        break;
    case mod2Rate:
        chorus->setParameter(Chorus::rate, x);
        multiChorus->setParameter(MultiChorus::rate, x);
        phaser->setParameter(Phaser::rate, x);
        flanger->setParameter(Flanger::rate, x);
        break;
    case mod2Mix:
        chorus->setParameter(Chorus::mix, x);
        multiChorus->setParameter(MultiChorus::mix, x);
        phaser->setParameter(Phaser::mix, x);
        flanger->setParameter(Flanger::mix, x);
        break;
    case mod2Stereo:
        chorus->setParameter(Chorus::lfoPhase, 0.5f + 0.5f * x);
        multiChorus->setParameter(MultiChorus::width, x);
        phaser->setParameter(Phaser::offsetAngle, 0.5f + 0.5f * x);
        flanger->setParameter(Flanger::lfoPhase, 0.5f + 0.5f * x);
        break;
    case mod2Fdbk:
        chorus->setParameter(Chorus::feedback, x);
        phaser->setParameter(Phaser::feedback, x);
        flanger->setParameter(Flanger::feedback, 0.5f + 0.5f * x);
        break;
    case mod2Depth:
        chorus->setParameter(Chorus::depth, x);
        multiChorus->setParameter(MultiChorus::depth, x);
        phaser->setParameter(Phaser::depth, x);
        flanger->setParameter(Flanger::depth, x);
        break;
    case pitchOn:
        pitchOnValue = on(x);
        setAgain(pitchDepth);
        break;
    case pitchInterval:
        intervalIndex = intervalType.normalisedToIndex(x);
        sendShift();
        break;
    case pitchMode:
        pitchShifter->setParameter(PitchShifter::mode, 0.25f * float(pitchModeType.normalisedToIndex(x)));
        break;
    case pitchDepth:
        pitchAmount = x * pitchOnValue;
        sendShift();
        break;
    case pitchPosition:
        pitchIntoDelay = x > 0.5f;
        break;
    case delOn:
        setAgain(delOutMix);
        break;
    case tapMode:
        tapModeIndex = tapModeType.normalisedToIndex(x);
        chooseModeTypes();
        setAgain(time);
        setAgain(time2);
        // Cross mode writes the lines with a different routing from the other modes, so what was
        // recorded before the change is emptied at the next block.
        clearRequested = true;
        break;
    case sync:
        syncOn = x >= 0.5f;
        chooseModeTypes();
        setAgain(time);
        setAgain(time2);
        break;
    case time:
    case time2:
    case tapWidth:
        // Only marked here; renderBlock calls updateTaps once before its next samples, however
        // many of these controls have changed.
        tapsDirty = true;
        break;
    case feedback:
        // The 1.5 lets the knob ask for a loop gain above 1: at a scale of 1, x = 0.4 gives 0.6
        // and x = 0.8 gives 1.2. The per-sample gain passes through heldLoopGain before use.
        feedbackAmount.target = T::feedbackSetupTable[setupIndex].scale * 1.5f * x;
        break;
    case fdbkSetup:
        // Loads eight consecutive controls from fdbkHP on, so their numbering and the order of the
        // table's values have to agree. Feedback follows because its scale comes from the same
        // table entry.
        setupIndex = setupType.normalisedToIndex(x);
        for (int32_t i = 0; i < 8; ++i)
            setControl(Control(fdbkHP + i), T::feedbackSetupTable[setupIndex].values[i]);
        setAgain(feedback);
        // Displays that follow the hidden loop controls hear each of them once more.
        if (observer)
            for (int32_t i = 0; i < 8; ++i)
            {
                const int64_t row = rowOf(Control(fdbkHP + i));
                if (row >= 0) observer->notify(this, vqObserver::kindValue, row, nullptr, 0, values[row]);
            }
        break;
    case fdbkResetOn:
        autoClearOn = x > 0.5f;
        break;
    case fdbkResetThresh:
        transients.threshold = 1.0f + 4.0f * x * x;
        break;
    case envFdbkOn:
        setAgain(envFdbk);
        break;
    case envFdbk:
    {
        // The knob is centred: 0.5 gives 0, 0.75 gives a = 0.5 and so 0.5, 1 gives 2. Multiplying
        // by the absolute value keeps the sign, so 0.25 gives −0.5.
        const float a = (2.0f * x - 1.0f) * on(unit(stored(envFdbkOn)));
        feedbackModulation = 2.0f * a * std::fabs(a);
        break;
    }
    case delOutMix:
        setDelayGains();
        break;
    case revOn:
        reverbOnValue = on(x);
        setAgain(revOutMix);
        break;
    case spaceMode:
    {
        reverbModeIndex = reverbModeType.normalisedToIndex(x);
        const T::ReverbMode& mode = T::reverbModeTable[reverbModeIndex];
        reverb.setDensity(mode.density);
        reverb.setRoomSize(mode.roomSize);
        reverb.setAmbience(mode.ambience);
        reverb.setTimeLow(mode.lowDecay);
        reverb.setFreqHigh(0.4f);
        reverb.setFreqLow(0.75f);
        setReverbTime();
        break;
    }
    case spaceTime:
        reverbTime = x;
        setReverbTime();
        break;
    case spaceDamp:
        reverb.setTimeHigh(1.0f - x);
        break;
    case spacePreDel:
        // The square spreads short times over more of the knob: 0.5 gives 62.5 ms, 3000 samples at
        // 48 kHz. The cap keeps the offset inside the line; before prepare the line is empty and
        // the result is 0.
        preNewest = std::min(int32_t(250.0f * x * x * 0.001f * rate()),
                             std::max(int32_t(preDelayLeft.size()) - 1, 0));
        break;
    case envMixOn:
        setAgain(envMix);
        break;
    case envMix:
    {
        const float a = (2.0f * x - 1.0f) * on(unit(stored(envMixOn)));
        envelopeMixAmount = 2.0f * a * std::fabs(a);
        break;
    }
    case wetEQOn:
        wetEqOn.target = on(x);
        break;
    case low:
        lowShelfGain.target = std::pow(10.0f, (-12.0f + 24.0f * x) * 0.05f);
        break;
    case high:
        highShelfGain.target = std::pow(10.0f, (-12.0f + 24.0f * x) * 0.05f);
        break;
    case hp:
        // Only stored; runWetPath takes it up when its next high-pass crossfade starts.
        highPassCutoff = lowCutType.normalisedToValue(x);
        break;
    case lp:
        lowPassFrequency.target = highCutType.normalisedToValue(x);
        break;
    case balance:
    {
        // The curve keeps the power even: at the centre e is 0.2071 and both sides get 0.3536,
        // which is 0.707 of the 0.5 a side gets at its end.
        const float e = 0.82843f * (x - x * x);
        balanceLeft.target = (1.0f - x + e) * 0.5f;
        balanceRight.target = (x + e) * 0.5f;
        break;
    }
    case width:
        wetWidth.target = x;
        break;
    case compOn:
        setAgain(compDepth);
        setAgain(compMakeUp);
        break;
    case compAttack:
        compressor->setParameter(Compressor::attack, 0.1f + 0.7f * x);
        break;
    case compRelease:
        compressor->setParameter(Compressor::release, 0.4f + 0.4f * x);
        break;
    case compDepth:
        compDepthValue = x * on(unit(stored(compOn)));
        setCompressorGains();
        break;
    case compMakeUp:
        userMakeUp = stored(compOn) > 0.5f ? std::pow(10.0f, (-15.0f + 30.0f * x) * 0.05f) : 1.0f;
        makeUp.target = automaticMakeUp * userMakeUp;
        break;
    case compRouting:
        routing = routingType.normalisedToIndex(x);
        setCompressorGains();
        break;
    case revOutMix:
        setReverbGains();
        break;
    case outWidth:
        outputWidth.target = x;
        break;
    case outGain:
        // The output stage adds sum and difference without halving, so a gain of 0.5 is unity at
        // full width; x = 0.707 gives just about that.
        outputGain.target = x * x;
        break;
    case outLimit:
        limiterThreshold = std::pow(10.0f, (limiterType.normalisedToValue(x) - 0.05f) * 0.05f);
        break;
    case fdbkHP:
        feedbackHighPass.setHighPass(false, std::min(lowCutType.normalisedToValue(x), 0.49f * rate()),
                                     rate());
        break;
    case fdbkLP:
    {
        const float f = highCutType.normalisedToValue(x);
        // The one-pole diverges for a cutoff past half the rate (20 kHz at a 16 kHz rate), and
        // the bypass blend would turn its runaway state into NaN; the blend keeps the asked cutoff.
        feedbackLowPass.set(f, onePoleCoefficient(std::min(f, 0.49f * rate()) / rate()));
        break;
    }
    case fdbkFilterReso:
        resonanceGain = 1.0f + 3.0f * x * x;
        break;
    case fdbkResoFreq:
        resonanceParameter = x;
        break;
    case fdbkLFO:
        resonanceSweep.depth = 0.5f * x * x;
        break;
    case fdbkLFORate:
        resonanceSweep.step = double(feedbackLfoRateType.normalisedToValue(x)) * 2.0 * resonanceSweep.period *
                              0.001 / double(rate());
        break;
    case fdbkDist:
        softClip.setScale(0.05f + 3.95f * (1.0f - x) * (1.0f - x));
        break;
    case fdbkComp:
        // The loop divides by this scale before the limiter and multiplies by it afterwards, so a
        // small scale drives the limiter harder at the same loop level. It runs from 4 down to
        // 0.05 and so cannot make the inverse infinite.
        limiterScale = 0.05f + 3.95f * (1.0f - x);
        inverseLimiterScale = 1.0f / limiterScale;
        break;
    case eqOn:
        applyToneEQ(false);
        break;
    case eqMode:
        applyToneEQ(true);
        break;
    case eqDepth:
        eqDepthValue = x;
        profiledEQ->setParameter(ProfiledEQ::depthParameter, x);
        setAgain(eqLowGain);
        setAgain(eqMidGain);
        setAgain(eqHiMidGain);
        setAgain(eqHighGain);
        break;
    case eqLowGain:
    case eqMidGain:
    case eqHiMidGain:
    case eqHighGain:
        // Depth scales the distance from the neutral 0.5: x = 0.9 at depth 0.5 sends 0.7. The
        // bands that SynthMulti marks −1 have no row there, so they do not get here.
        manualEQ->setParameter(layout.manualEQParameters[layout.controlOfRow[index] - eqLowGain],
                               (x - 0.5f) * eqDepthValue + 0.5f);
        break;
    case eqLowFreq:
    case eqMidFreq:
    case eqMidQ:
    case eqHiMidFreq:
    case eqHiMidQ:
    case eqHighFreq:
    case eqLowCut:
    case eqHighCut:
        manualEQ->setParameter(layout.manualEQParameters[layout.controlOfRow[index] - eqLowGain], x);
        break;
    default:
        break;
    }
}

float SynthMultiBase::rate() const
{
    return rateOrDefault(sampleRate);
}

void SynthMultiBase::setDelayGains()
{
    dryWet(unit(stored(delOutMix)) * on(unit(stored(delOn))), delayDryGain.target, delayWetGain.target);
}

void SynthMultiBase::setReverbGains()
{
    dryWet(unit(stored(revOutMix)) * reverbOnValue, reverbDryGain.target, reverbWetGain.target);
}

void SynthMultiBase::setReverbTime()
{
    const float t = reverbTime;
    // The mode's boost fills part of the room left up to 1, and it fades in over the lowest
    // quarter of the knob: t = 0.1 gives 0.1 + 0.36 · boost, and t = 0 stays 0.
    reverb.setTime(t + (1.0f - t) * std::min(1.0f, 4.0f * t) * T::reverbModeTable[reverbModeIndex].timeBoost);
}

void SynthMultiBase::setCompressorGains()
{
    // Depth works by driving the signal, or only the key under routing 1, up into the compressor.
    // Where the signal itself is driven, the attenuation takes the same factor off again. At depth
    // 0.6 g is −36 dB, the attenuation 0.0158 and the drive 63.
    const float g = -60.0f * compDepthValue;
    compAttenuation = std::pow(10.0f, g / 20.0f);
    compDrive = 1.0f / compAttenuation;
    // The make-up restores the level a full-scale signal loses; only the sidechain's is capped.
    const float knee = routing == 1 ? 12.0f : 8.0f;
    float target = 1.0f;
    if (g + knee < 0.0f)
    {
        // Continuing at −36 dB: a knee of 8 gives k = 0.0398 and a make-up of 12.8, while the
        // sidechain's knee of 12 gives k = 0.0631 and 8.2, still under its cap.
        const float k = std::pow(10.0f, (g + knee) / 20.0f);
        target = 1.0f / (1.0f - (1.0f - k) * (1.0f - k));
        if (routing == 1) target = std::min(12.0f, target);
    }
    automaticMakeUp = target;
    makeUp.target = automaticMakeUp * userMakeUp;
}

// Ends the glides of the wet path at once. The shelves and the low pass are redesigned too,
// because runWetPath recomputes them only while their ramp is moving and would otherwise keep the
// old coefficients.
void SynthMultiBase::landWetPath()
{
    for (BlockRamp* ramp :
         {&reverbDryGain, &reverbWetGain, &makeUp, &wetEqOn, &lowShelfGain, &highShelfGain, &lowPassFrequency,
          &balanceLeft, &balanceRight, &wetWidth, &outputWidth, &outputGain})
        ramp->jumpToTarget();
    if (sampleRate > 0.0f)
    {
        lowShelf.setLowShelf(true, 800.0f, lowShelfGain.current, 0.25f, 1.0f, sampleRate);
        highShelf.setHighShelf(true, std::min(5000.0f, 0.45f * sampleRate), highShelfGain.current, 0.25f,
                               1.0f, sampleRate);
        wetLowPass.setLowPass(true, std::min(lowPassFrequency.current, 0.49f * sampleRate), sampleRate);
    }
}

// Returns samples. Free running, the square gives 1 ms to 4 s: v = 0.44 is 775 ms. Synced, v picks
// one of twenty divisions, with 19 · v rounded: 0.5 becomes 10.
float SynthMultiBase::delayTimeOf(float v) const
{
    if (!syncOn) return (1.0f + 3999.0f * v * v) * 0.001f * sampleRate;
    return DelayDivisions::twentyBeats(int32_t(std::lround(19.0f * v))) * samplesPerBeat;
}

// Turns the time, width and tap mode into three read offsets and four tap gains. Offset a feeds
// the loop, b and c are heard. The results are only targets: the offsets wait for the next tap
// crossfade in runDelayStage and the gains ramp.
void SynthMultiBase::updateTaps()
{
    const float w = unit(stored(tapWidth));
    const int64_t length = int64_t(delayLeft.size());
    const auto halved = [&](float t)
    {
        // Halving keeps a synced time inside the line; a time that is not finite takes the line.
        if (!std::isfinite(t)) t = float(length);
        if (syncOn && length > 0)
            while (length < int64_t(t))
                t *= 0.5f;
        return t;
    };
    const float v1 = unit(stored(time));
    const float v2 = unit(stored(time2));
    int64_t a = 0, b = 0, c = 0;
    // In order: b to the left, b to the right, c to the left, c to the right. At full width the
    // left hears only b and the right only c; at width 0 both hear both.
    float g[4] = {1.0f, 1.0f - w, 1.0f - w, 1.0f};
    if (tapModeIndex == 0)
    {
        float t = delayTimeOf(v1);
        if (!std::isfinite(t)) t = float(length);
        if (syncOn && length > 0)
            while (length < int64_t(t + 0.05f * sampleRate + 0.5f))
                t *= 0.5f;
        const float o = offsetType.normalisedToValue(v2) * 0.5f * 0.001f * sampleRate;
        a = int64_t(t);
        b = int64_t(t - o);
        c = int64_t(t + o);
    }
    else if (tapModeIndex == 1)
    {
        a = b = int64_t(halved(delayTimeOf(v1)));
        c = int64_t(halved(delayTimeOf(v2)));
    }
    else
    {
        // In cross mode both channels hear their own line at one shared time and the third tap is
        // silent; the spread is made in runDelayStage.
        a = b = int64_t(halved(delayTimeOf(v1)));
        c = 0;
        g[1] = 1.0f;
        g[2] = g[3] = 0.0f;
    }
    // A read offset stays inside the line, so every read is of written memory.
    const auto inLine = [&](int64_t t)
    { return int32_t(std::clamp<int64_t>(t, 0, std::max<int64_t>(length - 1, 0))); };
    tapTime = inLine(a);
    newestTaps = {inLine(a), inLine(b), inLine(c)};
    for (int32_t i = 0; i < 4; ++i)
        tapGains[i].target = g[i];
    tapsDirty = false;
}

void SynthMultiBase::designResonance(bool immediate, float frequency)
{
    resonance.setPeak(immediate, std::min(frequency, 0.45f * sampleRate), std::sqrt(resonanceGain), 0.8f,
                      1.0f, sampleRate);
}

// A tempo that is not finite is ignored and the last good one stays in use. Free-running times do
// not depend on it, so taps are recomputed only while synced.
void SynthMultiBase::tempoChanged(int32_t flags, float unused)
{
    if (streamInfo != nullptr && std::isfinite(streamInfo->samplesPerBeat))
        samplesPerBeat = float(streamInfo->samplesPerBeat);
    if (syncOn) tapsDirty = true;
}

void SynthMultiBase::clearLines()
{
    for (std::vector<float>* line : {&delayLeft, &delayRight, &preDelayLeft, &preDelayRight})
        std::fill(line->begin(), line->end(), 0.0f);
}

// Works in a fixed order: size and empty the memory, prepare the children, apply the stored
// parameters, and only then land the ramps and design the filters, since those read the targets
// the parameters have set. Without a valid rate the sizing and the landing are skipped.
bool SynthMultiBase::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    if (info == nullptr)
    {
        feedbackLimiter->prepare(nullptr);
        compressor->prepare(nullptr);
        pitchShifter->prepare(nullptr);
        distortion->prepare(nullptr);
        clearRequested = true;
    }
    else if (sampleRate > 0.0f)
    {
        // The longest free time is 4 s; the rest is room for the offset of the third tap. The
        // pre-delay line below matches its knob's 250 ms in the same way.
        const size_t delaySize = size_t(int32_t(4.05f * sampleRate) + 1);
        const size_t preSize = size_t(int32_t(0.25f * sampleRate) + 1);
        if (delayLeft.size() != delaySize)
        {
            delayLeft.assign(delaySize, 0.0f);
            delayRight.assign(delaySize, 0.0f);
        }
        if (preDelayLeft.size() != preSize)
        {
            preDelayLeft.assign(preSize, 0.0f);
            preDelayRight.assign(preSize, 0.0f);
        }
        clearLines();
        const int32_t block = std::clamp(info->blockSize, 1, 1 << 16);
        if (block != blockSize)
        {
            for (std::vector<float>& buffer : blocks)
                buffer.assign(size_t(block), 0.0f);
            blockSize = block;
            // The pairs point into the buffers, so they are taken again after assign, which may
            // have moved the memory.
            chainPair[0] = blocks[0].data();
            chainPair[1] = blocks[1].data();
            pitchPair[0] = blocks[2].data();
            pitchPair[1] = blocks[3].data();
            scratchPair[0] = blocks[4].data();
            scratchPair[1] = blocks[5].data();
        }
        tailLength = int64_t(4.0f * sampleRate);
        feedbackLimiter->prepare(info);
        feedbackLimiter->setParameter(Compressor::threshold, 1.0f);
        feedbackLimiter->setParameter(Compressor::attack, 0.0f);
        feedbackLimiter->setParameter(Compressor::release, 0.4f);
        feedbackLimiter->setParameter(Compressor::ratio, 0.7f);
        pitchShifter->prepare(info);
        compressor->prepare(info);
        compressor->setParameter(Compressor::ratio, 1.0f);
        compressor->setParameter(Compressor::output, 0.5f);
        compressor->setParameter(Compressor::threshold, 1.0f);
        compressor->setParameter(Compressor::attack, 0.3f);
        compressor->setParameter(Compressor::knee, 0.2f);
        if (std::isfinite(info->samplesPerBeat)) samplesPerBeat = float(info->samplesPerBeat);
    }
    // Each slot starts settled in the state it was last asked for, without a fade. One scratch
    // pair serves all slots, which works because they are processed one after another.
    for (FadeSwitchedEffect& holder : holders)
    {
        holder.scratch = scratchPair;
        holder.currentOn = holder.targetOn;
        holder.fade = holder.currentOn ? 1.0f : 0.0f;
        holder.fadeStep = 0.0f;
        holder.fadeIncrement = sampleRate > 0.0f ? 50.0f / sampleRate : 0.0f;
        holder.effect->prepare(info);
    }
    distortion->setParameter(ProfiledDistortion::oversampleParameter, 0.0f);
    distortion->setParameter(ProfiledDistortion::vary, 0.0f);
    distortion->setParameter(ProfiledDistortion::depthOffsetParameter, 1.0f);
    tremolo->setParameter(VintageTremolo::shape, 0.0f);
    if (sampleRate > 0.0f) reverb.setSampleRate(sampleRate);
    if (sampleRate > 0.0f)
    {
        tapPhaseStep = 1.0f / (0.08f * sampleRate);
        resonanceSweep.setPeriod(int32_t(0.0007f * sampleRate));
        releaseCoefficient = onePoleCoefficient(1.0f / (sampleRate * 1.5f * 0.8325532f));
        attackCoefficient = onePoleCoefficient(30.0f / sampleRate);
        gateCoefficient = onePoleCoefficient(200.0f / sampleRate);
        startFade = 0.0f;
    }
    // Needed at each prepare because filter cutoffs, the pre-delay and the LFO step depend on the
    // sample rate.
    for (int64_t i = 0; i < layout.parameterCount; ++i)
        setParameter(i, values[i]);
    if (sampleRate > 0.0f)
    {
        updateTaps();
        softClip.setKnee(1.0f);
        for (BlockRamp* ramp : {&feedbackAmount, &delayDryGain, &delayWetGain})
            ramp->jumpToTarget();
        for (BlockRamp& gain : tapGains)
            gain.jumpToTarget();
        const int32_t offsets[3] = {newestTaps.a, newestTaps.b, newestTaps.c};
        for (int32_t i = 0; i < 3; ++i)
            previousTap[i] = currentTap[i] = offsets[i];
        tapPhase = 0.0f;
        writeIndex = 0;
        transients.prepare(sampleRate);
        triggerValue = 0.0f;
        triggerReads = 0;
        gateTarget = gate = 1.0f;
        gateCountdown = 0;
        resonanceSweep.restart();
        resonanceFrequencyUsed = resoFreqType.normalisedToValue(resonanceParameter);
        resonanceGainUsed = resonanceGain;
        designResonance(true, resonanceFrequencyUsed);
        feedbackHighPass.setHighPass(
            true, std::min(lowCutType.normalisedToValue(unit(stored(fdbkHP))), 0.49f * sampleRate),
            sampleRate);
        feedbackLowPass.clear();
        envelopeHold = envelope = 0.0f;

        landWetPath();
        const float cut = std::min(highPassCutoff, 0.45f * sampleRate);
        highPassOld.setHighPass(true, cut, 0.7f, 1.0f, sampleRate);
        highPassNew.setHighPass(true, cut, 0.7f, 1.0f, sampleRate);
        highPassPosition = 0.0f;
        highPassRate = 1.0f / (0.01f * sampleRate);
        prePhase = 0.0f;
        preIndex = 0;
        prePrevious = preCurrent = preNewest;
        mixCoefficient = onePoleCoefficient(50.0f / sampleRate);
        sideAttack = 1.0f - std::exp(-148.41316f / sampleRate);
        sideRelease = 1.0f - std::exp(-66.68632f / sampleRate);
        sideLevel = 0.0f;
        limiterGain = 0.0f;
        limiterRelease = 1.0f - std::exp(-1.0f / (0.1f * sampleRate));
        dryWet(unit(stored(combinedMix)), mixDryTarget, mixWetTarget);
        mixDry = mixDryTarget;
        mixWet = mixWetTarget;
    }
    reverb.clear();
    inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
    return true;
}

// Returns without output until prepare has set a block size. With a block of 512, 1200 frames are
// rendered as 512, 512 and 176.
int64_t SynthMultiBase::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    if (blockSize < 1 || frames <= 0) return 0;
    // A host may hand over more frames than it prepared for; the block buffers hold one prepared
    // block, so a longer block renders as several.
    // Every piece hears the caller's silence bits; the caller gets the last piece's answer.
    const int64_t callerWord = flags != nullptr ? *flags : 0;
    int64_t word = callerWord;
    for (int64_t done = 0; done < frames; done += blockSize)
    {
        const int32_t count = int32_t(std::min<int64_t>(blockSize, frames - done));
        word = callerWord;
        renderBlock(inputs, outputs, count, &word, offset + done);
    }
    if (flags != nullptr) *flags = word;
    return 0;
}

void SynthMultiBase::renderBlock(const float* const* inputs, float* const* outputs, int32_t frames,
                                 int64_t* flags, int64_t offset)
{
    int64_t flagWord = flags != nullptr ? *flags : 0;
    // Requests from commands, MIDI and tap mode changes are served here, before anything in this
    // block reads the lines.
    if (clearRequested)
    {
        clearRequested = false;
        clearLines();
    }
    if (delayLeft.empty()) return;
    if (tailRunOut(flagWord, frames))
    {
        if (flags != nullptr) *flags = flagWord;
        // The next live block starts where every control was heading, not on a glide.
        if (tapsDirty) updateTaps();
        for (BlockRamp& gain : tapGains)
            gain.jumpToTarget();
        delayDryGain.jumpToTarget();
        delayWetGain.jumpToTarget();
        landWetPath();
        inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
        return;
    }

    if (tapsDirty) updateTaps();
    const float step = rampStep;
    for (BlockRamp& gain : tapGains)
        gain.startBlock(step);
    feedbackAmount.startBlock(step);
    delayDryGain.startBlock(step);
    delayWetGain.startBlock(step);
    for (BlockRamp* ramp :
         {&reverbDryGain, &reverbWetGain, &makeUp, &wetEqOn, &lowShelfGain, &highShelfGain, &lowPassFrequency,
          &balanceLeft, &balanceRight, &wetWidth, &outputWidth, &outputGain})
        ramp->startBlock(step);
    if (startFade < 1.0f)
    {
        // The fade rises from 0 after prepare and scales what is fed to the delay lines. The step
        // covers the rest of the way, and a remainder below the threshold ends it.
        startFadeStep = step * (1.0f - startFade);
        if (std::fabs(startFadeStep) < BlockRamp::snapThreshold)
        {
            startFade = 1.0f;
            startFadeStep = 0.0f;
        }
    }
    else
        startFadeStep = 0.0f;

    // The outputs are first written in runWetPath, after the last read of the inputs, so the
    // caller may pass the same buffers for both.
    for (int32_t c = 0; c < 2; ++c)
        std::memcpy(chainPair[c], inputs[c] + offset, sizeof(float) * size_t(frames));
    // The slots run in series, in place on chainPair, which afterwards serves as the dry signal.
    // Each gets fresh flags, so the caller's silence bits do not reach them.
    for (int32_t h = holderDistortion; h <= holderFlanger; ++h)
    {
        int64_t localFlags = 0;
        holders[h].process(chainPair, chainPair, frames, &localFlags, 0);
    }
    for (int32_t c = 0; c < 2; ++c)
        std::memcpy(pitchPair[c], chainPair[c], sizeof(float) * size_t(frames));
    int64_t pitchFlags = 0;
    pitchShifter->process(pitchPair, pitchPair, frames, &pitchFlags, 0);

    runDelayStage(frames, offset, inputs);

    float* const reverbLeft = blocks[10].data();
    float* const reverbRight = blocks[11].data();
    // The reverb works in place, and runWetPath still needs the delay output, so it gets a copy.
    std::memcpy(reverbLeft, blocks[6].data(), sizeof(float) * size_t(frames));
    std::memcpy(reverbRight, blocks[7].data(), sizeof(float) * size_t(frames));
    reverb.processMulti(reverbLeft, reverbRight, frames);
    runWetPath(outputs, frames, offset);

    if (layout.settlesSilenceBeforeToneEQ)
    {
        // The tail is judged on the mix; the tone EQ then runs live whatever the caller said.
        flagWord &= ~int64_t(2);
        if ((flagWord & 1) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
        flagWord &= ~int64_t(1);
    }

    // A fading slot renders into its block-size scratch at the offset it is given, so the tone
    // EQ sees the outputs moved to the block's start rather than the caller's offset.
    float* const toneBlock[2] = {outputs[0] + offset, outputs[1] + offset};
    holders[holderProfiledEQ].process(toneBlock, toneBlock, frames, &flagWord, 0);
    holders[holderManualEQ].process(toneBlock, toneBlock, frames, &flagWord, 0);

    // A setting of 1 switches the limiter off altogether, so the loop runs only for the meters, or
    // not at all.
    const bool limiting = unit(stored(outLimit)) < 1.0f;
    const bool metering = layout.meters;
    for (int32_t i = 0; i < frames && (limiting || metering); ++i)
    {
        float& l = outputs[0][offset + i];
        float& r = outputs[1][offset + i];
        if (limiting)
        {
            // The attack is instant and the release slow. A peak at twice the threshold gives 2
            // and a gain of 0.5; releasing towards 0.99 lets the value fall below 1, where the
            // signal is left alone.
            const float p = std::max(std::fabs(r), std::fabs(l) + 0.01f) / limiterThreshold;
            if (p > limiterGain)
                limiterGain = p;
            else
                limiterGain += (0.99f - limiterGain) * limiterRelease;
            if (limiterGain > 1.0f)
            {
                const float g = 1.0f / limiterGain;
                l *= g;
                r *= g;
            }
        }
        if (metering)
        {
            outputPeakLeft = std::max(outputPeakLeft, std::fabs(l));
            outputPeakRight = std::max(outputPeakRight, std::fabs(r));
        }
    }
    if (!layout.settlesSilenceBeforeToneEQ)
    {
        flagWord &= ~int64_t(2);
        if ((flagWord & 1) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
    }
    if (flags != nullptr) *flags = flagWord;
}
// Runs the feedback delay and follows the envelope sample by sample. Blocks 6 and 7 get echoes
// plus dry signal, 8 and 9 the dry part alone, 12 the envelope. Within a sample the taps are read
// before writeIndex moves and the new sample is written afterwards, so a read sees earlier samples
// only.
void SynthMultiBase::runDelayStage(int32_t frames, int64_t offset, const float* const* inputs)
{
    const int32_t length = int32_t(delayLeft.size());
    float* const outLeft = blocks[6].data();
    float* const outRight = blocks[7].data();
    float* const dryLeft = blocks[8].data();
    float* const dryRight = blocks[9].data();
    float* const envelopeBlock = blocks[12].data();
    float* const lineLeft = delayLeft.data();
    float* const lineRight = delayRight.data();
    const bool cross = tapModeIndex == 2;
    const float widthValue = unit(stored(tapWidth));
    const float d = pitchAmount;
    const bool metering = layout.meters;
    float fb = lastLoopGain;
    for (int32_t i = 0; i < frames; ++i)
    {
        if (metering)
        {
            inputPeakLeft = std::max(inputPeakLeft, std::fabs(inputs[0][offset + i]));
            inputPeakRight = std::max(inputPeakRight, std::fabs(inputs[1][offset + i]));
        }

        float u;
        if (resonanceSweep.advance(resonanceParameter, u))
        {
            // Maps u from 0 … 1 to 100 Hz … 10 kHz on a logarithmic scale, with 0.5 at 1 kHz. The
            // filter is redesigned only when the frequency or the gain has changed.
            const float f = 100.0f * std::pow(100.0f, u);
            if (f != resonanceFrequencyUsed || resonanceGain != resonanceGainUsed)
            {
                resonanceFrequencyUsed = f;
                resonanceGainUsed = resonanceGain;
                designResonance(false, f);
            }
        }

        // Moving a tap is a crossfade between two read positions, 80 ms long. New offsets are
        // picked up only at its end, when the current position becomes the previous one, so the
        // sound does not jump even if the time changes during a fade.
        tapPhase += tapPhaseStep;
        if (tapPhase > 1.0f)
        {
            tapPhase = 0.0f;
            const int32_t newest[3] = {newestTaps.a, newestTaps.b, newestTaps.c};
            for (int32_t t = 0; t < 3; ++t)
            {
                previousTap[t] = currentTap[t];
                currentTap[t] = newest[t];
            }
        }
        // Offsets are at most length − 1, so one added length is enough: index 5 with offset 10 in
        // a line of 100 reads 95.
        const auto read = [&](const float* line, int32_t t)
        {
            int32_t before = writeIndex - previousTap[t];
            if (before < 0) before += length;
            int32_t now = writeIndex - currentTap[t];
            if (now < 0) now += length;
            return line[before] * (1.0f - tapPhase) + line[now] * tapPhase;
        };
        for (BlockRamp& gain : tapGains)
            gain.advance();
        float x = tapGains[2].current * read(lineLeft, 2) + tapGains[0].current * read(lineLeft, 1);
        float y = tapGains[3].current * read(lineRight, 2) + tapGains[1].current * read(lineRight, 1);
        const float leftA = read(lineLeft, 0);
        const float rightA = read(lineRight, 0);
        if (++writeIndex >= length) writeIndex = 0;
        if (cross)
        {
            const float m = (x + y) * 0.5f;
            const float sd = (x - y) * 0.5f * widthValue;
            x = m + sd;
            y = m - sd;
        }

        const float mixedLeft = (1.0f - d) * chainPair[0][i] + d * pitchPair[0][i];
        const float mixedRight = (1.0f - d) * chainPair[1][i] + d * pitchPair[1][i];
        const float inLeft = pitchIntoDelay ? mixedLeft : chainPair[0][i];
        const float inRight = pitchIntoDelay ? mixedRight : chainPair[1][i];

        // The hold jumps to a new peak and falls slowly; the envelope follows it with a smoothed
        // attack, so it has no steps. The peak is taken times three.
        const float v = 3.0f * std::max(std::fabs(inRight), std::fabs(inLeft) + 1e-8f);
        if (v > envelopeHold)
            envelopeHold = v;
        else
            envelopeHold += (v - envelopeHold) * releaseCoefficient;
        envelope +=
            (envelopeHold - envelope) * (envelopeHold > envelope ? attackCoefficient : releaseCoefficient);
        envelopeBlock[i] = envelope;

        // A transient closes the gate on the feedback for as long as the old echoes need to pass,
        // two tap times in cross mode because a round trip there goes through both lines. The new
        // input still enters the line.
        if (autoClearOn && transients.detect((inLeft + inRight) * 0.5f))
        {
            triggerValue = 1.0f;
            triggerReads = 5;
            gateCountdown = cross ? 2 * tapTime : tapTime;
            gateTarget = 0.0f;
        }

        gate += (gateTarget - gate) * gateCoefficient;
        // Loud input can raise or lower the loop gain: a modulation of 0.5, an envelope of 0.4 and
        // a set 0.6 give 0.8 with the gate open.
        fb = (feedbackModulation * envelope + feedbackAmount.current) * gate;
        if (gateCountdown != 0 && --gateCountdown == 0) gateTarget = 1.0f;
        fb = heldLoopGain(fb);

        startFade += startFadeStep;
        if (startFade > 1.0f) startFade = 1.0f;
        float feedLeft, feedRight;
        if (!cross)
        {
            feedLeft = (leftA * fb + inLeft) * startFade;
            feedRight = (inRight + rightA * fb) * startFade;
        }
        else
        {
            // Only the left input enters in cross mode. The left line's echo passes to the right
            // line without the feedback gain, which applies on the way back, so echoes alternate
            // sides and the gain acts once per round trip.
            feedLeft = (rightA * fb + inLeft) * startFade;
            feedRight = leftA * startFade;
        }

        float l = feedLeft, r = feedRight;
        // The loop filters, clip and limiter act on what is written, so each repeat passes them
        // again. The level is divided by the limiter scale before the limiter and restored on
        // writing.
        feedbackLowPass.process(l, r);
        resonance.processStereoSmoothed(l, r, &l, &r);
        feedbackHighPass.processStereoSmoothed(l, r, &l, &r);
        l = softClip.process(l) * inverseLimiterScale;
        r = softClip.process(r) * inverseLimiterScale;
        feedbackLimiter->processSamplePair(l, r);
        lineLeft[writeIndex] = l * limiterScale;
        lineRight[writeIndex] = r * limiterScale;

        feedbackAmount.advance();
        delayDryGain.advance();
        const float dryL = delayDryGain.current * mixedLeft;
        const float dryR = delayDryGain.current * mixedRight;
        dryLeft[i] = dryL;
        dryRight[i] = dryR;
        delayWetGain.advance();
        // The dry part is included, so the reverb hears it too; runWetPath subtracts it again to
        // get the echoes alone.
        outLeft[i] = x * delayWetGain.current + dryL;
        outRight[i] = y * delayWetGain.current + dryR;
    }
    lastLoopGain = fb;
}

// Builds the wet signal from reverb and echoes, applies compressor, filters, width and balance,
// and mixes it with the dry chain. The compressor sits in one of three places by routing: 0 on the
// final mix, 1 on the wet signal keyed by the dry one, 2 on the wet signal alone.
void SynthMultiBase::runWetPath(float* const* outputs, int32_t frames, int64_t offset)
{
    const float* const delayOutL = blocks[6].data();
    const float* const delayOutR = blocks[7].data();
    const float* const dryL = blocks[8].data();
    const float* const dryR = blocks[9].data();
    const float* const reverbL = blocks[10].data();
    const float* const reverbR = blocks[11].data();
    const float* const envelopeBlock = blocks[12].data();
    float* const preL = preDelayLeft.data();
    float* const preR = preDelayRight.data();
    const int32_t preLength = int32_t(preDelayLeft.size());
    const bool anyWet = stored(delOn) > 0.5f || stored(revOn) > 0.5f;
    const float mixValue = unit(stored(combinedMix));
    for (int32_t i = 0; i < frames; ++i)
    {
        wetEqOn.advance();
        // The same crossfade as for the taps, so a new pre-delay is taken up without a jump. Here
        // the sample is written before the reads, so an offset of 0 passes the reverb straight
        // through.
        prePhase += tapPhaseStep;
        if (prePhase > 1.0f)
        {
            prePhase = 0.0f;
            prePrevious = preCurrent;
            preCurrent = preNewest;
        }
        preL[preIndex] = reverbL[i];
        preR[preIndex] = reverbR[i];
        int32_t before = preIndex - prePrevious;
        if (before < 0) before += preLength;
        int32_t now = preIndex - preCurrent;
        if (now < 0) now += preLength;
        const float pl = preL[before] * (1.0f - prePhase) + preL[now] * prePhase;
        const float pr = preR[before] * (1.0f - prePhase) + preR[now] * prePhase;
        if (++preIndex >= preLength) preIndex = 0;

        reverbDryGain.advance();
        reverbWetGain.advance();
        float yl = pl * reverbWetGain.current + (delayOutL[i] - dryL[i]) * reverbDryGain.current;
        float yr = pr * reverbWetGain.current + (delayOutR[i] - dryR[i]) * reverbDryGain.current;

        if (routing == 1)
        {
            // The dry chain is the key, so the wet signal ducks under it. A level follower then
            // holds the result near 0.5: a level of 1 gives a gain of 0.5.
            compressor->processSamplePairKeyed(yl, yr, chainPair[0][i] * compDrive,
                                               chainPair[1][i] * compDrive);
            makeUp.advance();
            yl *= makeUp.current;
            yr *= makeUp.current;
            const float p = std::max(std::fabs(yl), std::fabs(yr));
            sideLevel += (p - sideLevel) * (p > sideLevel ? sideAttack : sideRelease);
            if (sideLevel > 0.5f)
            {
                const float g = 1.0f / (2.0f * sideLevel);
                yl *= g;
                yr *= g;
            }
        }
        else if (routing == 2)
        {
            yl *= compDrive;
            yr *= compDrive;
            compressor->processSamplePair(yl, yr);
            makeUp.advance();
            yl *= makeUp.current * compAttenuation;
            yr *= makeUp.current * compAttenuation;
        }

        if (lowShelfGain.current != lowShelfGain.target)
        {
            lowShelfGain.advance();
            lowShelf.setLowShelf(false, 800.0f, lowShelfGain.current, 0.25f, 1.0f, sampleRate);
        }
        if (highShelfGain.current != highShelfGain.target)
        {
            highShelfGain.advance();
            highShelf.setHighShelf(false, std::min(5000.0f, 0.45f * sampleRate), highShelfGain.current, 0.25f,
                                   1.0f, sampleRate);
        }
        // The high pass changes its cutoff by crossfading two filters, about every 10 ms. The old
        // one takes over the new one's state and settings when the fade is complete, so the output
        // stays continuous.
        highPassPosition += highPassRate;
        if (highPassPosition > 1.0f)
        {
            highPassOld = highPassNew;
            highPassNew.setHighPass(true, std::min(highPassCutoff, 0.45f * sampleRate), 0.7f, 1.0f,
                                    sampleRate);
            highPassPosition = 0.0f;
        }
        if (lowPassFrequency.current != lowPassFrequency.target)
        {
            lowPassFrequency.advance();
            wetLowPass.setLowPass(false, std::min(lowPassFrequency.current, 0.49f * sampleRate), sampleRate);
        }
        float el, er;
        // The filters run even while the EQ is off, so their states are current when wetEqOn
        // blends them in.
        highShelf.processStereoSmoothed(yl, yr, &el, &er);
        lowShelf.processStereoSmoothed(el, er, &el, &er);
        float ol, orr, nl, nr;
        highPassOld.processStereo(el, er, &ol, &orr);
        highPassNew.processStereo(el, er, &nl, &nr);
        el = ol * (1.0f - highPassPosition) + nl * highPassPosition;
        er = orr * (1.0f - highPassPosition) + nr * highPassPosition;
        wetLowPass.processStereoSmoothed(el, er, &el, &er);
        const float zl = yl * (1.0f - wetEqOn.current) + el * wetEqOn.current;
        const float zr = yr * (1.0f - wetEqOn.current) + er * wetEqOn.current;

        wetWidth.advance();
        balanceLeft.advance();
        balanceRight.advance();
        // Sum and difference are not halved here, which the balance gains make up for by topping
        // out at 0.5: at width 1, m + sd is twice zl.
        const float m = zl + zr;
        const float sd = (zl - zr) * wetWidth.current;
        const float wetL = balanceLeft.current * (m + sd);
        const float wetR = balanceRight.current * (m - sd);

        // Loud input can shift the mix: a knob at 0.5 with envelope 0.4 and amount 0.5 gives 0.7,
        // so dry 0.36 and wet 1. With delay and reverb both off the dry signal passes at full gain
        // whatever the knob says.
        if (anyWet)
            dryWet(std::clamp(envelopeBlock[i] * envelopeMixAmount + mixValue, 0.0f, 1.0f), mixDryTarget,
                   mixWetTarget);
        else
        {
            mixDryTarget = 1.0f;
            mixWetTarget = 0.0f;
        }
        mixDry += (mixDryTarget - mixDry) * mixCoefficient;
        mixWet += (mixWetTarget - mixWet) * mixCoefficient;
        float outL = chainPair[0][i] * mixDry + wetL * mixWet;
        float outR = chainPair[1][i] * mixDry + wetR * mixWet;

        if (routing == 0)
        {
            outL *= compDrive;
            outR *= compDrive;
            compressor->processSamplePair(outL, outR);
            makeUp.advance();
            outL *= makeUp.current * compAttenuation;
            outR *= makeUp.current * compAttenuation;
        }

        outputGain.advance();
        outputWidth.advance();
        const float sum = outL + outR;
        const float difference = outputWidth.current * (outL - outR);
        outputs[0][offset + i] = outputGain.current * (sum + difference);
        outputs[1][offset + i] = outputGain.current * (sum - difference);
    }
}
} // namespace Duzar::Ruzave

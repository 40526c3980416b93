#include "modules/modulators/ReruExtendedEnvelope.h"

#include "content/TempoSyncDivisionsManager.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "engine/modules/PluginFactory.h"
#include "engine/modules/ReruPluginVoiceWalk.h"
#include "framework/SampleProvider.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <fmt/format.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace Reru
{
namespace
{
using Envelope = Duzar::Ruzave::FM6::StageEnvelope;

const picojson::object& objectOf(const picojson::value& value)
{
    // A value that is not an object reads as an empty one, so each lookup fails and the defaults
    // stay. Otherwise the reference points into the argument and lives no longer than it.
    static const picojson::object empty;
    return value.is<picojson::object>() ? value.get<picojson::object>() : empty;
}

void readNumber(const picojson::object& object, const char* key, float& value)
{
    const auto found = object.find(key);
    // picojson answers is<double> for integers too, so 5 and 5.0 both load. A missing, mistyped or
    // non-finite entry leaves value alone, so the caller sets the default first.
    if (found != object.end() && found->second.is<double>())
    {
        const double x = found->second.get<double>();
        if (std::isfinite(x)) value = static_cast<float>(x);
    }
}

void readBool(const picojson::object& object, const char* key, bool& value)
{
    const auto found = object.find(key);
    if (found != object.end() && found->second.is<bool>()) value = found->second.get<bool>();
}

std::int32_t choiceOf(float value)
{
    // Rounds 0..1 to three choices that change at 0.25 and 0.75: 0.3 gives 1 and 0.8 gives 2.
    return std::clamp(static_cast<std::int32_t>(2.0f * value + 0.5f), 0, 2);
}

bool isTimeParameter(std::int32_t index)
{
    // The range test needs delay, attack and both decays to keep consecutive indices. Release is
    // tested apart because the two levels lie before it.
    return (index >= ReruExtendedEnvelope::delayParameter &&
            index <= ReruExtendedEnvelope::decay2Parameter) ||
           index == ReruExtendedEnvelope::releaseParameter;
}

/** The drawing of the envelope's shape for panel displays, from the module's current values. */
class ShapeProvider : public Vuvazi::SampleProvider
{
public:
    ShapeProvider(ReruExtendedEnvelope& module, int points)
        : points(std::max(points, 0)), module(module), seenVersion(module.getDataVersion())
    {
        computeBreakpoints();
    }

    std::uint64_t size() override { return static_cast<std::uint64_t>(points); }
    int getValueRange() override { return 0; }
    void notifyChanged() override
    {
        // The breakpoints are renewed before the base is notified, so whoever reads in response
        // gets the new shape.
        computeBreakpoints();
        SampleProvider::notifyChanged();
    }

    float getValue(std::uint64_t index) override
    {
        // Spreads the points over 0..1 with the last one exactly at 1; a single point sits at 0,
        // which avoids dividing by zero.
        const float x = points > 1 ? static_cast<float>(index) / static_cast<float>(points - 1) : 0.0f;
        const float l1 = parameter(ReruExtendedEnvelope::decay1LevelParameter);
        const float s = parameter(ReruExtendedEnvelope::sustainParameter);
        if (x < t[0]) return 0.0f;
        if (x < t[1]) return shape(ReruExtendedEnvelope::attackCurveParameter, within(x, t[0], t[1]));
        // Each decay moves from the level before it to its own target. With a decay level of 0.75
        // and no curve, halfway through the first decay reads 0.875.
        if (x < t[2])
            return 1.0f +
                   (l1 - 1.0f) * shape(ReruExtendedEnvelope::decay1CurveParameter, within(x, t[1], t[2]));
        if (x < t[3])
            return l1 + (s - l1) * shape(ReruExtendedEnvelope::decay2CurveParameter, within(x, t[2], t[3]));
        if (x < t[4]) return s;
        return (1.0f - shape(ReruExtendedEnvelope::releaseCurveParameter, within(x, t[4], 1.0f))) * s;
    }

    int points;

private:
    // A stage of no width counts as finished, which avoids 0 / 0.
    static float within(float x, float a, float b) { return b > a ? (x - a) / (b - a) : 1.0f; }

    float parameter(std::int32_t index) { return module.getParameter(index); }

    float shape(std::int32_t curveIndex, float u)
    {
        const float c = parameter(curveIndex);
        // The formula below becomes 0 / 0 at c = 0, where its limit is the straight line.
        if (c == 0.0f) return u;
        // The division makes the curve run from exactly 0 to exactly 1. A positive c moves fast at
        // first: c = 0.5 has covered about 0.88 at u = 0.5.
        return (std::exp(-8.0f * c * u) - 1.0f) / (std::exp(-8.0f * c) - 1.0f);
    }

    float seconds(std::int32_t index, float whenZero)
    {
        const float v = parameter(index);
        // Tests the parameter and not the time, so a stage turned fully down is drawn at the given
        // width even if the settings give it a longer minimum.
        if (v == 0.0f) return whenZero;
        return module.timeOf(index, v) * 0.001f;
    }

    void computeBreakpoints()
    {
        const float delay = seconds(ReruExtendedEnvelope::delayParameter, 0.0f);
        const float attack = seconds(ReruExtendedEnvelope::attackParameter, 0.0002f);
        const float decay1 = seconds(ReruExtendedEnvelope::decay1Parameter, 0.0002f);
        const float decay2 = seconds(ReruExtendedEnvelope::decay2Parameter, 0.0002f);
        const float release = seconds(ReruExtendedEnvelope::releaseParameter, 0.0002f);
        const float sum = delay + attack + decay1 + decay2 + release;
        // The extra part is the width of the sustain plateau, which has no time of its own. Stages
        // of 1 s in all give a total of 1.4, so the plateau takes about 29 percent. The constant
        // in it keeps total above 0 when every stage is 0.
        const float total = sum + 0.2f * (1.0f + sum);
        t[0] = delay / total;
        t[1] = (delay + attack) / total;
        t[2] = (delay + attack + decay1) / total;
        t[3] = (delay + attack + decay1 + decay2) / total;
        // Release is measured back from the right edge, which leaves the plateau between t[3] and
        // t[4].
        t[4] = (total - release) / total;
    }

    ReruExtendedEnvelope& module;
    int seenVersion;
    float t[5] = {};
};
} // namespace

// Settings.

void ReruExtendedEnvelope::ExtendedSettings::resetToDefaults()
{
    *this = ExtendedSettings();
}

void ReruExtendedEnvelope::ExtendedSettings::writeToJson(picojson::value& value)
{
    // Builds a new object and replaces the value outright, so keys already in it do not survive.
    picojson::object object;
    object["maxDelayTime"] = Vuvazi::makeFiniteJsonFloat(maxDelayTime);
    object["minAttackTime"] = Vuvazi::makeFiniteJsonFloat(minAttackTime);
    object["maxAttackTime"] = Vuvazi::makeFiniteJsonFloat(maxAttackTime);
    object["minDecay1Time"] = Vuvazi::makeFiniteJsonFloat(minDecay1Time);
    object["maxDecay1Time"] = Vuvazi::makeFiniteJsonFloat(maxDecay1Time);
    object["minDecay2Time"] = Vuvazi::makeFiniteJsonFloat(minDecay2Time);
    object["maxDecay2Time"] = Vuvazi::makeFiniteJsonFloat(maxDecay2Time);
    object["minReleaseTime"] = Vuvazi::makeFiniteJsonFloat(minReleaseTime);
    object["maxReleaseTime"] = Vuvazi::makeFiniteJsonFloat(maxReleaseTime);
    object["realtimeTimeChanges"] = picojson::value(realtimeTimeChanges);
    object["forceZeroDisplay"] = picojson::value(forceZeroDisplay);
    object["globalTriggeringMode"] = picojson::value(globalTriggeringMode);
    value = picojson::value(std::move(object));
}

bool ReruExtendedEnvelope::ExtendedSettings::readFromJson(picojson::value& value)
{
    // The readers below change a field only when its key is usable, so the defaults must be in
    // place first.
    resetToDefaults();
    const picojson::object& object = objectOf(value);
    readNumber(object, "maxDelayTime", maxDelayTime);
    readNumber(object, "minAttackTime", minAttackTime);
    readNumber(object, "maxAttackTime", maxAttackTime);
    readNumber(object, "minDecay1Time", minDecay1Time);
    readNumber(object, "maxDecay1Time", maxDecay1Time);
    readNumber(object, "minDecay2Time", minDecay2Time);
    readNumber(object, "maxDecay2Time", maxDecay2Time);
    readNumber(object, "minReleaseTime", minReleaseTime);
    readNumber(object, "maxReleaseTime", maxReleaseTime);
    readBool(object, "realtimeTimeChanges", realtimeTimeChanges);
    readBool(object, "forceZeroDisplay", forceZeroDisplay);
    const auto mode = object.find("globalTriggeringMode");
    // A number that is not a whole 64-bit value keeps the default.
    if (mode != object.end() && mode->second.is<std::int64_t>())
        globalTriggeringMode = mode->second.get<std::int64_t>();
    return true;
}

// Voice.

ReruExtendedEnvelope::Voice::Voice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth)
{
    // At rest until the first parameter push: level 0, lengths 0, the default Timescale.
    if (module != nullptr)
    {
        // Holding the period to at least 1 avoids dividing by zero. A rate of 48000 and a period
        // of 64 give 750 ticks per second; the default Timescale has factor 1 and needs no
        // multiplication here.
        const float period = static_cast<float>(std::max(module->getControlPeriod(), 1));
        scale = module->getSampleRate() / period;
        realtimeTimeChanges = owner().envelopeSettings.realtimeTimeChanges;
    }
    tellsParentOfLevel = true;
}

ReruExtendedEnvelope& ReruExtendedEnvelope::Voice::owner() const
{
    return *static_cast<ReruExtendedEnvelope*>(module);
}

float ReruExtendedEnvelope::Voice::value(std::int32_t index) const
{
    if (index >= 0 && static_cast<std::size_t>(index) < modulations.size())
        return modulations[static_cast<std::size_t>(index)];
    // Until the voice has a slot for the parameter, the module's default stands in. The module
    // pointer must be set.
    return module->getParameterDefault(index);
}

namespace
{
constexpr std::uint32_t bitOf(std::int32_t index)
{
    // The index must stay below 32, the width of the mask.
    return 1u << static_cast<std::uint32_t>(index);
}

/** The bits of every stage time and curve parameter. */
constexpr std::uint32_t everyTimeAndCurve =
    bitOf(ReruExtendedEnvelope::delayParameter) | bitOf(ReruExtendedEnvelope::attackParameter) |
    bitOf(ReruExtendedEnvelope::decay1Parameter) | bitOf(ReruExtendedEnvelope::decay2Parameter) |
    bitOf(ReruExtendedEnvelope::releaseParameter) | bitOf(ReruExtendedEnvelope::attackCurveParameter) |
    bitOf(ReruExtendedEnvelope::decay1CurveParameter) | bitOf(ReruExtendedEnvelope::decay2CurveParameter) |
    bitOf(ReruExtendedEnvelope::releaseCurveParameter);

bool sameBits(float a, float b)
{
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    // Compares representations and not values, so a NaN equals itself and is not taken for a
    // change on each push.
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}
} // namespace

void ReruExtendedEnvelope::Voice::beginNoteStartParameters(bool slotsHold)
{
    // Opens a parameter pass with an empty record. updateStageTime and updateCurve add their bits
    // as they run, and setParameter consults the record to leave out repeated work.
    noteStartSlotsHold = slotsHold;
    computedInNoteStart = 0;
}

void ReruExtendedEnvelope::Voice::endNoteStartParameters()
{
    // Clears the record so that pushes after the pass are not skipped on the strength of old bits.
    noteStartSlotsHold = false;
    computedInNoteStart = 0;
}

void ReruExtendedEnvelope::Voice::updateCurve(std::int32_t curveIndex)
{
    // The factor is derived from the stage length held in the envelope at this moment, so whoever
    // changes that length has to call this again.
    computedInNoteStart |= bitOf(curveIndex);
    const float c = value(curveIndex);
    switch (curveIndex)
    {
    case attackCurveParameter:
        envelope.attackCurve = curveFactorOf(c, envelope.attackLength);
        break;
    case decay1CurveParameter:
        envelope.decay1Curve = curveFactorOf(c, envelope.decay1Length);
        break;
    case decay2CurveParameter:
        envelope.decay2Curve = curveFactorOf(c, envelope.decay2Length);
        break;
    case releaseCurveParameter:
        envelope.releaseCurve = curveFactorOf(c, envelope.releaseLength);
        break;
    default:
        break;
    }
}

void ReruExtendedEnvelope::Voice::updateStageTime(std::int32_t index)
{
    computedInNoteStart |= bitOf(index);
    // The value comes from the voice's slot and not from an argument, so the slot must hold the
    // new value before this runs.
    const double ms = owner().timeOf(index, value(index));
    // 200 ms at 750 ticks per second with a sync factor of 1 makes 150 ticks.
    const double ticks = ms * 0.001 * static_cast<double>(scale) * static_cast<double>(syncFactor);
    // A non-finite result becomes length 0, and the upper limit keeps the cast inside 64 bits.
    const auto length = std::isfinite(ticks) ? static_cast<std::int64_t>(std::clamp(ticks, 0.0, 4.0e18)) : 0;
    switch (index)
    {
    case delayParameter:
        envelope.delayLength = length;
        break;
    case attackParameter:
        envelope.attackLength = length;
        // Follows the new length, because the curve factor was computed for the old one.
        updateCurve(attackCurveParameter);
        break;
    case decay1Parameter:
        envelope.decay1Length = length;
        updateCurve(decay1CurveParameter);
        break;
    case decay2Parameter:
        envelope.decay2Length = length;
        updateCurve(decay2CurveParameter);
        break;
    case releaseParameter:
        envelope.releaseLength = length;
        updateCurve(releaseCurveParameter);
        break;
    default:
        break;
    }
}

void ReruExtendedEnvelope::Voice::updateTimes()
{
    // Renews the four curve factors as well, since updateStageTime updates the curve of each stage
    // that has one.
    for (std::int32_t index :
         {delayParameter, attackParameter, decay1Parameter, decay2Parameter, releaseParameter})
        updateStageTime(index);
}

void ReruExtendedEnvelope::Voice::updateSyncFactor(float syncValue)
{
    const float s = owner().syncSeconds(syncValue);
    // Set before the early return, so that no usable division leaves the times unscaled and not at
    // the previous factor.
    syncFactor = 1.0f;
    if (s == 0.0f || !std::isfinite(s)) return;
    float sum = 0.0f;
    for (std::int32_t index :
         {delayParameter, attackParameter, decay1Parameter, decay2Parameter, releaseParameter})
        sum += owner().timeOf(index, value(index)) * 0.001f;
    // Settings with zero minima can make every time 0: nothing to fit, no factor.
    if (sum > 0.0f) syncFactor = s / sum;
}

void ReruExtendedEnvelope::Voice::setParameter(std::int32_t index, float v)
{
    switch (index)
    {
    case delayParameter:
    case attackParameter:
    case decay1Parameter:
    case decay2Parameter:
    case releaseParameter:
        // The pushed v is not passed on; the stage reads its slot, which must already be stored.
        updateStageTime(index);
        break;
    case decay1LevelParameter:
        envelope.decay1Level = v;
        break;
    case sustainParameter:
        envelope.sustainLevel = v;
        break;
    case attackCurveParameter:
    case decay1CurveParameter:
    case decay2CurveParameter:
    case releaseCurveParameter:
        // Computed with its stage's time earlier in the pass, from the value it holds now.
        if (!computedInPass(bitOf(index))) updateCurve(index);
        break;
    case timescaleParameter:
    {
        const float before = scale;
        // The Timescale factor is folded into ticks per second, so doubling it doubles each
        // length.
        scale = timescaleOf(v) * module->getSampleRate() /
                static_cast<float>(std::max(module->getControlPeriod(), 1));
        // The work is skipped only if the scale came out bit for bit the same and this pass has
        // already computed every time and curve.
        if (!sameBits(before, scale) || !computedInPass(everyTimeAndCurve)) updateTimes();
        break;
    }
    case retriggerParameter:
        // Acts on each push and not on a change of value: above 0.5 triggers again, and 0.5 or
        // less releases.
        if (v > 0.5f)
            envelope.trigger();
        else
            envelope.release();
        break;
    case modeParameter:
        envelope.mode = choiceOf(v);
        break;
    case syncParameter:
    {
        const float before = syncFactor;
        // The factor is shared by the five stages, so a changed one makes all their lengths stale,
        // not just one.
        updateSyncFactor(v);
        if (!sameBits(before, syncFactor) || !computedInPass(everyTimeAndCurve)) updateTimes();
        break;
    }
    default:
        break;
    }
}

void ReruExtendedEnvelope::Voice::noteOn(std::int8_t newChannel, std::uint8_t newNote,
                                         std::uint8_t newVelocity)
{
    ModulatorVoice::noteOn(newChannel, newNote, newVelocity);
    realtimeTimeChanges = owner().envelopeSettings.realtimeTimeChanges;
    // In single-voice mode the envelope does not follow voice starts; processMidiMessage decides
    // when it fires.
    if (!owner().isSingleVoice()) envelope.trigger();
}

void ReruExtendedEnvelope::Voice::startWithoutParent()
{
    ModulatorVoice::startWithoutParent();
    // The modulations are refreshed before the trigger, so the envelope does not start ahead of
    // them.
    updateModulations();
    if (!owner().isSingleVoice()) envelope.trigger();
}

void ReruExtendedEnvelope::Voice::noteOff(std::int8_t newChannel, std::uint8_t releasedNote,
                                          std::uint8_t velocityOff)
{
    ModulatorVoice::noteOff(newChannel, releasedNote, velocityOff);
    // In single-voice mode the release comes from processMidiMessage instead.
    if (!owner().isSingleVoice()) envelope.release();
}

void ReruExtendedEnvelope::Voice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity)
{
    // A caller that does not say otherwise is treated as playing a new note, not returning to a
    // held one.
    setNoteAndVelocity(newNote, newVelocity, false);
}

void ReruExtendedEnvelope::Voice::setNoteAndVelocity(std::uint8_t newNote, std::uint8_t newVelocity,
                                                     bool restored)
{
    ModulatorVoice::setNoteAndVelocity(newNote, newVelocity);
    const std::int32_t r = choiceOf(value(legatoParameter));
    // Choice 0 lets the envelope run on, 1 restarts it for a new note only, and 2 restarts it also
    // when an earlier note is restored. A parameter value of 0.5 selects 1.
    if (r == 2 || (r == 1 && !restored)) envelope.trigger();
}

void ReruExtendedEnvelope::Voice::settingsChanged()
{
    realtimeTimeChanges = owner().envelopeSettings.realtimeTimeChanges;
}

void ReruExtendedEnvelope::Voice::tempoChanged(float)
{
    updateSyncFactor(value(syncParameter));
}

void ReruExtendedEnvelope::Voice::tellParentOfLevel()
{
    // The level is written by computeOutput alone and the finished state by the fade alone: each
    // tells here when its change may change the answer.
    const bool held = output == 1.0f && !fadedOut;
    // Drops repeats, so the parent hears of changes only, alternating between held and not held.
    if (held == toldHeldAtOne) return;
    toldHeldAtOne = held;
    if (parentVoice != nullptr) parentVoice->childLevelChanged(this, held);
}

void ReruExtendedEnvelope::Voice::computeOutput()
{
    stepLevel();
}

// In line in both the virtual step and the tick's update, which calls it for every voice.
inline __attribute__((always_inline)) void ReruExtendedEnvelope::Voice::stepLevel()
{
    output = envelope.nextValue();
    // What the parent is told changes with the level only where the level meets or leaves 1;
    // the fade tells of its own changes.
    const bool atOne = output == 1.0f;
    if (atOne == levelAtOne) return;
    levelAtOne = atOne;
    tellParentOfLevel();
}

void ReruExtendedEnvelope::Voice::startFadeOut(float step)
{
    // The base call goes first because the report below reads the fade state that it may change.
    ModulatorVoice::startFadeOut(step);
    tellParentOfLevel();
}

void ReruExtendedEnvelope::Voice::resetFade()
{
    // Again the base comes first, so the report sees the state after the reset.
    ModulatorVoice::resetFade();
    tellParentOfLevel();
}

inline __attribute__((always_inline)) void ReruExtendedEnvelope::Voice::updateAtTick()
{
    if (!prepareOutputUpdate()) return;
    stepLevel();
    if (Voice::hasNonFiniteOutput()) holdForNonFinite();
}

void ReruExtendedEnvelope::Voice::controlUpdate()
{
    updateAtTick();
}

float ReruExtendedEnvelope::Voice::getOutput(std::int32_t index)
{
    switch (index)
    {
    case 0:
        return output;
    case 1:
        // Scales the stage number for use as a modulation signal: stage 2 reads 0.4.
        return static_cast<float>(envelope.stage) / 5.0f;
    case 2:
        return 1.0f - output;
    default:
        return 0.0f;
    }
}

// Module.

ReruExtendedEnvelope::ReruExtendedEnvelope(ReruInstrument* owner, const std::string& uid)
    : ReruModulator(owner, uid)
{
    settings = &envelopeSettings;
    // The Sync parameter needs a division table with an off entry from the start.
    ensureDivisions();
}

ReruExtendedEnvelope::~ReruExtendedEnvelope()
{
    // The settings member is gone before the base destructor runs, so the base must not find its
    // address.
    settings = nullptr;
}

void ReruExtendedEnvelope::ensureDivisions()
{
    getTempoSyncDivisions(true,
                          [](TempoSyncDivisionsManager* table)
                          {
                              // The test keeps repeated calls from adding the off entry twice.
                              if (!table->contains(TempoSyncDivision::offValue))
                                  table->addEntry(TempoSyncDivision::fromValue(TempoSyncDivision::offValue));
                          });
}

std::string ReruExtendedEnvelope::getParameterName(std::int32_t index)
{
    // Ordered by parameter index from numModulatorParameters on. The defaults in
    // getParameterDefault use the same order, so a new parameter needs an entry at the same place
    // in both.
    static const char* const names[] = {
        "Delay",        "Attack",       "Decay1",        "Decay2",
        "Decay1 Level", "Sustain",      "Release",       "Attack Curve",
        "Decay1 curve", "Decay2 curve", "Release curve", "Timescale",
        "Retrigger",    "Mode",         "Sync",          "TrueLegato Retrigger"};
    if (index < numModulatorParameters) return ReruModulator::getParameterName(index);
    return index < numParameters ? names[index - numModulatorParameters] : std::string();
}

float ReruExtendedEnvelope::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {0.1f, 0.5f, 0.5f, 0.5f, 0.75f, 0.5f, 0.1f, 0.5f,
                                     0.5f, 0.5f, 0.5f, 0.5f, 0.0f,  0.0f, 0.0f, 0.0f};
    // Lower indices belong to the base class; the table starts after them.
    if (index < numModulatorParameters) return ReruModulator::getParameterDefault(index);
    return index < numParameters ? defaults[index - numModulatorParameters] : 0.0f;
}

bool ReruExtendedEnvelope::isBipolarParameter(std::int32_t index)
{
    // The envelope's own parameters are all unipolar; only the base's can be bipolar.
    return index < numModulatorParameters && ReruModulator::isBipolarParameter(index);
}

std::pair<float, float> ReruExtendedEnvelope::timeRange(std::int32_t index) const
{
    // The ranges are in milliseconds, and their limits come straight from the settings without
    // being ordered or checked here.
    const ExtendedSettings& s = envelopeSettings;
    switch (index)
    {
    case delayParameter:
        return {0.0f, s.maxDelayTime};
    case attackParameter:
        return {s.minAttackTime, s.maxAttackTime};
    case decay1Parameter:
        return {s.minDecay1Time, s.maxDecay1Time};
    case decay2Parameter:
        return {s.minDecay2Time, s.maxDecay2Time};
    case releaseParameter:
        return {s.minReleaseTime, s.maxReleaseTime};
    default:
        return {0.0f, 100.0f};
    }
}

std::pair<float, float> ReruExtendedEnvelope::getParameterRange(std::int32_t index)
{
    return timeRange(index);
}

float ReruExtendedEnvelope::timeOf(std::int32_t index, float v) const
{
    const auto [low, high] = timeRange(index);
    // The cube gives short times most of the travel: in a range of 0 to 8000 ms, 0.5 yields 1000
    // ms. normalizeParameterValue inverts this, so the two have to change together.
    const float t = low + (high - low) * v * v * v;
    // Settings may carry negative times: a stage never lasts less than nothing.
    return std::isfinite(t) && t > 0.0f ? t : 0.0f;
}

float ReruExtendedEnvelope::timescaleOf(float v)
{
    // Runs from a quarter at 0 through 1 at 0.5 to four times at 1, in equal ratios on both sides
    // of the middle.
    return std::exp2(2.0f * (2.0f * v - 1.0f));
}

float ReruExtendedEnvelope::curveFactorOf(float c, std::int64_t length)
{
    // Long stages get a factor closer to 1, as it bends over more ticks. With c = 0.5, a length of
    // 1000 gives 0.9875 and a short stage 0.875. Both formulas agree at length 100, so there is no
    // jump, and length 0 never divides.
    if (length >= 101) return 1.0f - (100.0f / static_cast<float>(length)) * 0.25f * c;
    return 1.0f - 0.25f * c;
}

float ReruExtendedEnvelope::syncSeconds(float syncValue) const
{
    const TempoSyncDivisionsManager* table = getActiveTempoSyncDivisions();
    const float tempo = getTempo();
    // Written as a negated comparison so that a NaN tempo is refused along with zero and negative
    // ones. The result 0 tells updateSyncFactor to leave the times unscaled.
    if (table == nullptr || !(tempo > 0.0f)) return 0.0f;
    return table->divisionToSeconds(1.0f / tempo, syncValue);
}

void ReruExtendedEnvelope::setParameter(std::int32_t index, float v)
{
    ReruModulator::setParameter(index, v);
    // These are the parameters the shape drawing reads. Timescale and those after it do not alter
    // the picture and announce nothing.
    if (index >= delayParameter && index <= releaseCurveParameter) dataChanged();
}

float ReruExtendedEnvelope::normalizeParameterValue(std::int32_t index, float typed)
{
    if (!isTimeParameter(index)) return ReruModulator::normalizeParameterValue(index, typed);
    const auto [low, high] = timeRange(index);
    // An empty range has no position to solve for and would divide by zero.
    if (high == low) return 0.0f;
    const float x = (typed - low) / (high - low);
    // Undoes the cube of timeOf: 1000 ms in a range of 0 to 8000 is 0.125, whose cube root is 0.5.
    // Input below the range reads as 0.
    return x < 0.0f ? 0.0f : std::cbrt(x);
}

std::string ReruExtendedEnvelope::getParameterDisplay(std::int32_t index, float v)
{
    if (isTimeParameter(index))
    {
        // With this setting, a time turned fully down shows zero even though its minimum may be
        // longer.
        if (envelopeSettings.forceZeroDisplay && v == 0.0f) return Vuvazi::formatTime(0.0f);
        return Vuvazi::formatTime(timeOf(index, v) * 0.001f);
    }
    switch (index)
    {
    case timescaleParameter:
        // The cast cuts the fraction off; 0 shows 25 %, 0.5 shows 100 % and 1 shows 400 %.
        return fmt::format("{} %", static_cast<int>(100.0f * timescaleOf(v)));
    case retriggerParameter:
        return v > 0.5f ? "ON" : "OFF";
    case modeParameter:
    {
        static const char* const texts[] = {"ADSR", "Loop", "One-Shot"};
        // choiceOf answers 0 to 2, which keeps the index inside the three texts.
        return texts[choiceOf(v)];
    }
    case legatoParameter:
    {
        static const char* const texts[] = {"OFF", "Note On", "Note On/Restore"};
        return texts[choiceOf(v)];
    }
    case syncParameter:
    {
        const TempoSyncDivisionsManager* table = getActiveTempoSyncDivisions();
        if (table == nullptr) return {};
        return table->labelAt(v);
    }
    default:
        return ReruModulator::getParameterDisplay(index, v);
    }
}

bool ReruExtendedEnvelope::setProgramState(picojson::value& program, bool asState)
{
    const bool accepted = ReruModulator::setProgramState(program, asState);
    // Runs after the base has taken the state and whether or not it was accepted, so the off entry
    // is there in either case.
    ensureDivisions();
    return accepted;
}

Vuvazi::IVoiceManager* ReruExtendedEnvelope::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void ReruExtendedEnvelope::updateVoicesAtTick(Vuvazi::IVoiceManager* manager)
{
    // The manager the envelope builds holds its own voices alone; it is told by its exact type.
    if (manager == nullptr || typeid(*manager) != typeid(Vuvazi::VoiceManager<Voice>))
    {
        ReruModulator::updateVoicesAtTick(manager);
        return;
    }
    forEachActiveVoiceOf(manager, [](ReruVoice* voice) { static_cast<Voice*>(voice)->updateAtTick(); });
}

const ReruPluginInfo& ReruExtendedEnvelope::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Resolved once on the first call; a failed lookup is remembered too.
    static const ReruPluginInfo* info = findModuleTypeInfo("@ADSRxt");
    return info != nullptr ? *info : none;
}

std::string ReruExtendedEnvelope::getDefaultOutputName(std::int32_t index)
{
    static const char* const names[] = {"Env", "Stage", "Inverted"};
    return index >= 0 && index < 3 ? names[index] : std::string();
}

void ReruExtendedEnvelope::processMidiMessage(const std::uint8_t* midiData)
{
    if (!isSingleVoice())
    {
        ReruModulator::processMidiMessage(midiData);
        return;
    }
    const std::int64_t mode = envelopeSettings.globalTriggeringMode;
    // With mode 0 incoming notes neither trigger nor release the single voice.
    if (mode == 0 || midiData == nullptr) return;
    // Masks off the channel, so messages on all channels are treated alike.
    const std::uint8_t status = midiData[0] & 0xf0;
    if (status == 0x90 && (midiData[2] & 0x7f) != 0)
    {
        std::int64_t held = 0;
        // The layer's own count is preferred; the instrument's is used only without a parent
        // layer.
        if (ReruLayer* layer = getParentLayer())
            held = layer->getHeldNoteCount();
        else if (ReruInstrument* instrument = getOwnerInstrument())
            held = instrument->heldNotes;
        // Mode 1 fires when exactly one note is held, mode 2 when two or more are, and mode 3 on
        // each note-on. The count has to include the arriving note already for mode 1 to catch the
        // first one.
        const bool fire = (mode == 1 && held == 1) || (mode == 2 && held >= 2) || mode == 3;
        if (!fire) return;
        // Kept in scope for the whole loop, since the voices are reached through its manager.
        VoiceManagerUse use(*this);
        if (use.manager == nullptr) return;
        for (std::int32_t i = 0; i < use.manager->getNumActiveVoices(); ++i)
        {
            Vuvazi::IVoice* voice = use.manager->getActiveVoice(i);
            // Pushes a release and then a trigger, because setParameter acts on each push by
            // itself.
            voice->setParameter(retriggerParameter, 0.0f);
            voice->setParameter(retriggerParameter, 1.0f);
        }
    }
    else if (status == 0x80)
    {
        // Each note-off releases the active voices without consulting the held count.
        VoiceManagerUse use(*this);
        if (use.manager == nullptr) return;
        for (std::int32_t i = 0; i < use.manager->getNumActiveVoices(); ++i)
            use.manager->getActiveVoice(i)->setParameter(retriggerParameter, 0.0f);
    }
}

std::unique_ptr<Vuvazi::SampleProvider> ReruExtendedEnvelope::getWaveformProvider(int, int numPoints, int)
{
    // The provider keeps a reference to this module and reads parameters on each call, so it must
    // not outlive the module.
    return std::make_unique<ShapeProvider>(*this, numPoints);
}
} // namespace Reru

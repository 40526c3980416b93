// The instrument's own parameters, its pitch-bend and tuning settings, its tags and the preset
// loads it performs itself.
#include "content/ProjectHost.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/instrument/ReruInstrumentState.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/Configuration.h"
#include "framework/state/PluginDescription.h"
#include "framework/threads/ThreadCalls.h"
#include "framework/threads/UiThread.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
// Indices 3 to 5 have no constant and fall into the default branches below: they are named
// "Unused", default to 0 and change no gain or transpose.
constexpr std::int32_t levelParameter = 0;
constexpr std::int32_t panParameter = 1;
constexpr std::int32_t transposeParameter = 2;
constexpr std::int32_t wetParameter = 6;

// These serve twice in readTuningSettings: as the fallback for a key missing from the store and,
// for the bend values, as the settings when there is no store at all. MIDI note 69 at 440 Hz is
// the usual concert pitch.
constexpr std::int32_t defaultBendRange = 3;
constexpr std::int32_t defaultBendSteps = 64;
constexpr std::int32_t defaultTuningBaseNote = 69;
constexpr float defaultTuningBaseFrequency = 440.0f;

// A polynomial for sin(x * pi / 2) that holds for x from 0 to 1; other values must be folded into
// that range first, as instrumentPanCurve does. It gives 0 at 0, about 0.7074 at 0.5 and 1 at 1.
// Being constexpr, it can also supply panCentreCompensation at compile time.
constexpr float quarterSine(float x)
{
    const float x2 = x * x;
    return 0.5f * x * (3.1415927f - x2 * (1.2831855f - 0.14159274f * x2));
}

// Zero steps give 0 instead of a division by zero; 64 steps give 0.015625.
float inverseOfSteps(std::int32_t steps)
{
    return steps != 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
}

/** The transpose of a parameter value in whole semitones, -12..12. */
std::int32_t transposeOf(float value)
{
    // Values outside 0..1 (or NaN) never come from the host's range; they must still not
    // overflow the conversion.
    const float v = std::isnan(value) ? 0.5f : std::clamp(value, 0.0f, 1.0f);
    // Adding 0.5 before the cast rounds to the nearest step, which works because v is not
    // negative. For example 0.5 gives 12.5, cut to 12, so 0 semitones; 0.53 gives 13.22, cut to
    // 13, so 1 semitone; 1 gives 12.
    return static_cast<std::int32_t>(v * 24.0f + 0.5f) - 12;
}

/** Makes both pan gains 1 at the centre. */
constexpr float panCentreCompensation = 1.0f / quarterSine(0.5f);
} // namespace

// A sine with a period of 4, built from quarterSine by symmetry. For x = 3 the value moves to -1
// and comes out as -1; for x = 1.5 it mirrors to 0.5 and gives about 0.707.
float instrumentPanCurve(float x)
{
    if (!std::isfinite(x)) return 0.0f;
    // Reduce to one period first so that a far-off value does not fold for ever.
    x = std::fmod(x, 4.0f);
    // fmod keeps the sign, so x lies between -4 and 4 here; one shift by a period brings it into
    // -2..2.
    if (x < -2.0f) x += 4.0f;
    if (x > 2.0f) x -= 4.0f;
    // The curve is odd, so a negative x is answered by its positive twin. The recursion goes one
    // level deep, since -x is then between 0 and 2.
    if (x < 0.0f) return -instrumentPanCurve(-x);
    if (x > 1.0f) return quarterSine(2.0f - x);
    return quarterSine(x);
}

void instrumentPanGains(float pan, float& left, float& right)
{
    left = instrumentPanCurve(1.0f - pan) * panCentreCompensation;
    right = instrumentPanCurve(pan) * panCentreCompensation;
}

// Characters are dropped, not replaced: "Bass/Lead" becomes "BassLead", the same file name as a
// program called "BassLead". The dropped ones are all ASCII, so multi-byte UTF-8 characters pass
// through whole. The result can be empty.
std::string presetFileNameOf(const std::string& programName)
{
    std::string name;
    name.reserve(programName.size());
    for (char c : programName)
        if (std::string_view("/\\:*?\"<>").find(c) == std::string_view::npos) name += c;
    return name;
}

// ---- Parameters

std::string ReruInstrument::getParameterName(std::int32_t index)
{
    switch (index)
    {
    case levelParameter:
        return "Level";
    case panParameter:
        return "Pan";
    case transposeParameter:
        return "Transpose";
    case wetParameter:
        // Matches parameterChanged, which ignores this parameter on a synth.
        return isSynth ? "Unused" : "Wet";
    default:
        return "Unused";
    }
}

float ReruInstrument::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case levelParameter:
    case panParameter:
    case transposeParameter:
        // The middle of the range: pan at the centre and a transpose of 0 semitones.
        return 0.5f;
    case wetParameter:
        return 1.0f;
    default:
        return 0.0f;
    }
}

std::string ReruInstrument::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case levelParameter:
    {
        // Includes the project's output gain as parameterChanged does, so the text shows the gain
        // that is applied, not the bare parameter value.
        const float gain = value * (project != nullptr ? project->getInstrumentOutputGain() : 1.0f);
        // Below 0.001, which is -60 dB, the level is shown as silence. The negated comparison
        // catches NaN as well, and zero never reaches the logarithm.
        if (!(gain >= 0.001f)) return "-oo";
        // 8.685889 is 20 / ln(10), which turns a natural logarithm into decibels: a gain of 0.5
        // shows as "-6.0 dB".
        return fmt::format("{:.1f} dB", std::log(gain) * 8.685889f);
    }
    case panParameter:
        return Vuvazi::formatBalance(value);
    case transposeParameter:
        return fmt::format("{}", transposeOf(value));
    default:
        return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    }
}

// The reverse of getParameterDisplay: it turns typed text into a parameter value from 0 to 1. An
// empty optional means that the text could not be read.
std::optional<float> ReruInstrument::readParameterText(std::int32_t index, const std::string& text)
{
    switch (index)
    {
    case levelParameter:
    {
        const auto decibels = Vuvazi::readDecibels(text);
        const float outputGain = project != nullptr ? project->getInstrumentOutputGain() : 1.0f;
        // The output gain is a divisor below, so zero, negative and NaN gains are refused here.
        if (!decibels || !(outputGain > 0.0f)) return std::nullopt;
        if (std::isinf(*decibels)) return 0.0f;
        // Undoes the logarithm and the output gain: -6 dB gives about 0.501 with an output gain of
        // 1, and half of that with 2. Levels beyond the range are clamped, so +6 dB with a gain of
        // 1 gives 1.
        return static_cast<float>(std::clamp(std::exp(*decibels / 8.685889) / outputGain, 0.0, 1.0));
    }
    case panParameter:
        return Vuvazi::readBalance(text);
    case transposeParameter:
    {
        const auto semitones = Vuvazi::readNumberWithUnit(text, "st");
        if (!semitones) return std::nullopt;
        // For example 3 semitones give 15 / 24 = 0.625, which transposeOf turns back into 3.
        return static_cast<float>(std::clamp((*semitones + 12.0) / 24.0, 0.0, 1.0));
    }
    default:
        return Vuvazi::InternalPlugin::readParameterText(index, text);
    }
}

void ReruInstrument::runRequestedRefresh(void* instrument, void*)
{
    auto* self = static_cast<ReruInstrument*>(instrument);
    // Cleared before the refresh, so that a change arriving while scheduleRefresh runs queues
    // another one instead of being lost.
    self->refreshRequested.store(false);
    self->scheduleRefresh();
}

// Can run on the UI thread or the audio thread. It asks for a refresh in the way the thread
// allows, then turns the parameter value into the ready-made gains and transpose.
void ReruInstrument::parameterChanged(std::int32_t index, float value)
{
    if (Vuvazi::isUiThread())
        scheduleRefresh();
    else if (!refreshRequested.exchange(true))
    {
        // Audio thread: one queued refresh at a time, however many values change before it runs.
        Vuvazi::UiCallsQueue* queue = threadCalls.uiCalls;
        // With no queue, or when the push fails, the flag must be taken back: left set, it would
        // keep each later change from queuing a refresh.
        if (queue == nullptr || !queue->push(runRequestedRefresh, this, nullptr))
            refreshRequested.store(false);
    }
    switch (index)
    {
    case levelParameter:
        levelGain = value * (project != nullptr ? project->getInstrumentOutputGain() : 1.0f);
        break;
    case panParameter:
        instrumentPanGains(value, panLeftGain, panRightGain);
        break;
    case transposeParameter:
        // Stored in whole semitones, so the pitch moves in the same steps as the displayed text.
        transposeSemitones = static_cast<float>(transposeOf(value));
        break;
    case wetParameter:
        if (!isSynth) audioPath.setWetTarget(value);
        break;
    default:
        break;
    }
}

// ---- Pitch bend, tuning and tags

Vuvazi::Configuration* ReruInstrument::getConfigurationStore() const
{
    // The host's store comes first, and the plug-in shell's is the fallback. With neither the
    // result is null, and settings then live in memory alone.
    if (project != nullptr && project->getHost() != nullptr)
        if (Vuvazi::Configuration* store = project->getHost()->getConfigurationStore()) return store;
    const Vuvazi::VstPlugin* shell = getVstPlugin();
    return shell != nullptr ? shell->getConfiguration() : nullptr;
}

// The overloads choose the store's type from the argument, so a value must be passed in the type
// that readTuningSettings reads under the same key. Without a store the call does nothing.
void ReruInstrument::storeSetting(const char* key, std::int32_t value)
{
    if (Vuvazi::Configuration* store = getConfigurationStore()) store->setInt(key, value);
}

void ReruInstrument::storeSetting(const char* key, float value)
{
    if (Vuvazi::Configuration* store = getConfigurationStore()) store->setFloat(key, value);
}

// There is no overload for text: a char pointer would convert to bool and land here.
// setTuningScale calls setString directly.
void ReruInstrument::storeSetting(const char* key, bool value)
{
    if (Vuvazi::Configuration* store = getConfigurationStore()) store->setBool(key, value);
}

void ReruInstrument::fireTuningChanged()
{
    if (events != nullptr) events->tuningChanged.fire(this);
}

void ReruInstrument::giveBendSettingsTo(ReruLayer& layer) const
{
    layer.pitchBendRangeUp = bendUp.load();
    layer.pitchBendRangeDown = bendDown.load();
    layer.pitchBendSmoothSteps = bendSteps.load();
}

void ReruInstrument::pushBendSettingsToLayers()
{
    // The layers read their copies on the audio thread.
    blockProcessing();
    layers.forEach([this](ReruLayer* layer) { giveBendSettingsTo(*layer); });
    // Must pair with blockProcessing above, so no early return may come between them.
    unblockProcessing();
}

// Loads the settings into the live members without writing anything back or firing tuningChanged.
// The bend values must all be in place before the closing push, which copies them to the layers.
void ReruInstrument::readTuningSettings()
{
    const Vuvazi::Configuration* store = getConfigurationStore();
    if (store == nullptr)
    {
        masterFineTune.store(0.0f);
        bendLocked.store(false);
        bendUp.store(defaultBendRange);
        bendDown.store(defaultBendRange);
        bendSteps.store(defaultBendSteps);
        inverseBendSteps.store(inverseOfSteps(defaultBendSteps));
        tuningLocked.store(false);
        // Read before the switch to equal temperament and put back after it, so the reference
        // pitch survives. This branch therefore keeps the current reference instead of using the
        // default note and frequency.
        const std::int32_t note = tuning.getReferenceNote();
        const float hz = tuning.getReferenceFrequency();
        tuning.setEqualTemperament();
        tuning.setReference(note, hz);
        pushBendSettingsToLayers();
        return;
    }
    masterFineTune.store(store->getFloat("masterFineTune", 0.0f));
    bendLocked.store(store->getBool("bendLocked", false));
    bendUp.store(store->getInt("bendUp", defaultBendRange));
    bendDown.store(store->getInt("bendDown", defaultBendRange));
    const std::int32_t steps = store->getInt("bendSteps", defaultBendSteps);
    bendSteps.store(steps);
    // The inverse is kept beside the step count and must change together with it, here and in
    // setBendSteps.
    inverseBendSteps.store(inverseOfSteps(steps));
    tuningLocked.store(store->getBool("tuningLocked", false));
    // A scale file that no longer loads leaves the scale as it was (the loader's own rule).
    const std::string scale = store->getString("tuningScale", "");
    if (scale.empty())
        tuning.setEqualTemperament();
    else
        tuning.loadScalaFile(scale, false);
    // Set after the scale, so the stored reference has the last word over whatever the scale
    // change left.
    tuning.setReference(store->getInt("tuningBaseNote", defaultTuningBaseNote),
                        store->getFloat("tuningBaseFrequency", defaultTuningBaseFrequency));
    pushBendSettingsToLayers();
}

void ReruInstrument::setMasterFineTune(float semitones)
{
    masterFineTune.store(semitones);
    storeSetting("masterFineTune", semitones);
}

// Records the lock without enforcing it: setBendUp, setBendDown and setBendSteps do not look at
// it.
void ReruInstrument::setBendLocked(bool locked)
{
    bendLocked.store(locked);
    storeSetting("bendLocked", locked);
}

void ReruInstrument::setBendUp(std::int32_t semitones)
{
    bendUp.store(semitones);
    storeSetting("bendUp", semitones);
    // Comes after the store to bendUp, because the layers are given whatever the member holds at
    // that moment.
    pushBendSettingsToLayers();
}

void ReruInstrument::setBendDown(std::int32_t semitones)
{
    bendDown.store(semitones);
    storeSetting("bendDown", semitones);
    pushBendSettingsToLayers();
}

void ReruInstrument::setBendSteps(std::int32_t steps)
{
    bendSteps.store(steps);
    inverseBendSteps.store(inverseOfSteps(steps));
    storeSetting("bendSteps", steps);
    pushBendSettingsToLayers();
}

void ReruInstrument::setTuningLocked(bool locked)
{
    tuningLocked.store(locked);
    storeSetting("tuningLocked", locked);
}

// On a failed load it returns false before the setting is stored or the event fires, so the last
// good path stays in the configuration.
bool ReruInstrument::setTuningScale(const std::string& path)
{
    if (path.empty())
    {
        // Equal temperament keeps the reference the user chose with the base note and frequency.
        const std::int32_t note = tuning.getReferenceNote();
        const float hz = tuning.getReferenceFrequency();
        tuning.setEqualTemperament();
        tuning.setReference(note, hz);
    }
    else if (!tuning.loadScalaFile(path, true))
    {
        return false;
    }
    // An empty path is stored too; readTuningSettings takes it to mean equal temperament.
    if (Vuvazi::Configuration* store = getConfigurationStore()) store->setString("tuningScale", path);
    fireTuningChanged();
    return true;
}

void ReruInstrument::setTuningBaseNote(std::int32_t note)
{
    tuning.setReferenceNote(note);
    storeSetting("tuningBaseNote", note);
    // Fired last, so listeners find the new note already in the tuning.
    fireTuningChanged();
}

void ReruInstrument::setTuningBaseFrequency(float hz)
{
    tuning.setReferenceFrequency(hz);
    storeSetting("tuningBaseFrequency", hz);
    fireTuningChanged();
}

// Splits at spaces, and runs of spaces make no empty tags: "bass  warm" with two spaces gives
// "bass" and "warm". The new list replaces the old one, so an empty text clears the tags.
void ReruInstrument::setTags(const std::string& text)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size())
    {
        // When no space is left, find gives npos, and the minimum turns that into the end of the
        // text.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Taken after the splitting, so other threads wait just for the move.
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    tags = std::move(words);
}

// Takes the words as they are, so a tag given this way may contain spaces.
void ReruInstrument::setTags(std::vector<std::string> words)
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    tags = std::move(words);
}

// Returns a copy made under the lock; a reference would still be in use after the lock is
// released. The other text getters below follow the same rule with the same mutex.
std::vector<std::string> ReruInstrument::getTags() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return tags;
}

std::string ReruInstrument::getComments() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return comments;
}

void ReruInstrument::setComments(const std::string& text)
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    comments = text;
}

std::string ReruInstrument::getStash() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return stash;
}

void ReruInstrument::setStash(const std::string& text)
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    stash = text;
}

std::string ReruInstrument::getTemplateVersion() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return templateVersion;
}

std::string ReruInstrument::getInternalPresetPath() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return internalPresetPath;
}

std::string ReruInstrument::getSourcePresetProject() const
{
    std::lock_guard<std::mutex> lock(stateTextsMutex);
    return sourcePresetProject;
}
} // namespace Reru

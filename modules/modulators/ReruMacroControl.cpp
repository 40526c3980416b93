/*
 * Turns four control parameters into four modulator outputs that glide to their targets, and
 * queues a control's script when a value above 0.5 arrives for it. In the voice, setParameter
 * hands values to retarget, computeOutput moves the outputs step by step until they rest, and
 * getOutput reads them. The voices share the module's settings, but take over new glide times only
 * in settingsChanged. A script request leaves the voice as a serial number and a control index;
 * the queued function then finds the module in a process-wide list kept by the constructor and
 * destructor.
 */
#include "modules/modulators/ReruMacroControl.h"

#include "engine/PluginEvents.h"
#include "engine/modules/ProcessingPause.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "framework/threads/ThreadCalls.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Reru
{
namespace
{
// Settings keys count from 1 while the arrays count from 0: keyOf("k", 0) gives "k1". Stored
// programs depend on this numbering.
std::string keyOf(const char* prefix, std::int32_t k)
{
    return prefix + std::to_string(k + 1);
}

// Types whose parameter value adjustParameterValue rounds to 0 or 1.
bool isSwitch(std::int64_t type)
{
    return type == 1 || type == 2;
}

/** The macro controls alive in the process, found by serial number when a queued script runs.
    Never touched by the audio thread. */
struct LiveControls
{
    // Guards the list and also keeps a found module from being destroyed while it is read, since
    // the destructor needs the same lock.
    std::mutex mutex;
    std::vector<ReruMacroControl*> modules;

    static LiveControls& get()
    {
        static LiveControls live;
        return live;
    }
};
} // namespace

// ---- settings

void ReruMacroControl::ReruMacroControlSettings::setScript(std::int32_t k, std::string text)
{
    if (k < 0 || k >= numControls) return;
    scripts[k] = std::move(text);
    // The atomic flag follows the text, so a change to a script has to come through here or be
    // followed by refreshScriptFlags.
    scriptPresent[k].store(!scripts[k].empty(), std::memory_order_release);
}

void ReruMacroControl::ReruMacroControlSettings::refreshScriptFlags()
{
    for (std::int32_t k = 0; k < numControls; ++k)
        scriptPresent[k].store(!scripts[k].empty(), std::memory_order_release);
}

void ReruMacroControl::ReruMacroControlSettings::resetToDefaults()
{
    types.fill(0);
    for (std::string& text : scripts)
        text.clear();
    smoothingMs.fill(0.0f);
    linkedMode = false;
    disconnectKnob2InLinkedMode = true;
    resetDisplay();
    refreshScriptFlags();
}

void ReruMacroControl::ReruMacroControlSettings::writeToJson(picojson::value& value)
{
    picojson::object object;
    for (std::int32_t k = 0; k < numControls; ++k)
    {
        object[keyOf("k", k)] = picojson::value(types[k]);
        object[keyOf("s", k)] = picojson::value(scripts[k]);
        object[keyOf("t", k)] = Vuvazi::makeFiniteJsonFloat(smoothingMs[k]);
    }
    writeDisplay(object);
    object["linkedMode"] = picojson::value(linkedMode);
    object["disconnectKnob2InLinkedMode"] = picojson::value(disconnectKnob2InLinkedMode);
    value = picojson::value(std::move(object));
}

// Starts from the defaults, so a missing or wrongly typed member keeps its default, and a value
// that is no object still succeeds with defaults alone.
bool ReruMacroControl::ReruMacroControlSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    for (std::int32_t k = 0; k < numControls; ++k)
    {
        const auto type = object.find(keyOf("k", k));
        // Only a whole number is taken as a type; a fractional one such as 1.5 leaves it at 0.
        if (type != object.end() && type->second.is<std::int64_t>())
            types[k] = type->second.get<std::int64_t>();
        jsonReadMemberString(object, keyOf("s", k), scripts[k]);
        const auto time = object.find(keyOf("t", k));
        if (time != object.end() && time->second.is<double>() && std::isfinite(time->second.get<double>()))
            smoothingMs[k] = static_cast<float>(time->second.get<double>());
    }
    const auto flag = [&](const char* key, bool& field)
    {
        const auto found = object.find(key);
        if (found != object.end() && found->second.is<bool>()) field = found->second.get<bool>();
    };
    flag("linkedMode", linkedMode);
    flag("disconnectKnob2InLinkedMode", disconnectKnob2InLinkedMode);
    readDisplay(object);
    refreshScriptFlags();
    return true;
}

// ---- voice

ReruMacroControl::Voice::Voice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth)
{
    // Every write of the outputs below notes a change, so links from a settled macro rest.
    countsChanges = true;
}

// Sets a new goal without moving the glide's current position, so a change in mid-glide continues
// from where the value stands.
void ReruMacroControl::Voice::retarget(std::int32_t k, float x)
{
    Smoother& s = smoothers[k];
    s.target = x;
    // The glide counts as finished within 0.2 % of the distance it had to cover, with a floor for
    // tiny moves. From 0 to 1 the threshold is 0.002.
    s.threshold = std::max(std::fabs(x - s.current) * 0.002f, 0.000001f);
    s.settled = x == s.current;
    if (!s.settled) idle = false;
    // Without smoothing the value is readable at once instead of after the next computeOutput.
    if (s.coefficient == 0.0f && outputs[k] != x)
    {
        outputs[k] = x;
        noteChange();
    }
}

void ReruMacroControl::Voice::setParameter(std::int32_t index, float x)
{
    if (index < firstControlParameter || index >= firstControlParameter + numControls) return;
    const std::int32_t k = index - firstControlParameter;
    ReruMacroControl& macro = owner();
    const ReruMacroControlSettings& settings = macro.macroSettings;
    // While linked mode is on and the first control is above 0.5, the third control follows the
    // second. A change of the first control is judged by its new value, as outputs[0] still holds
    // the old one.
    if (settings.linkedMode && (k == 0 ? x : outputs[0]) > 0.5f)
    {
        // The third control's own value is dropped here, so it neither moves the output nor runs a
        // script.
        if (k == 2 && settings.disconnectKnob2InLinkedMode) return;
        if (k == 1 || k == 0)
        {
            // Turning the first control on makes the third catch up with the second's present
            // output: with outputs[1] at 0.7 the third heads for 0.7 and its script is requested
            // before the first's.
            const float follow = k == 1 ? x : outputs[1];
            retarget(2, follow);
            if (follow > 0.5f) macro.runControlScript(2);
        }
    }
    retarget(k, x);
    // Requested for each arriving value above 0.5, not only when the value crosses it.
    if (x > 0.5f) macro.runControlScript(k);
}

void ReruMacroControl::Voice::noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity)
{
    ModulatorVoice::noteOn(channel, note, velocity);
    // The parameters reached the voice as it was allocated: a new voice starts on them, no glide.
    settingsChanged();
}

// Takes over the glide times and ends any running glide by jumping to its target, so all controls
// are at rest afterwards.
void ReruMacroControl::Voice::settingsChanged()
{
    ReruMacroControl& macro = owner();
    for (std::int32_t k = 0; k < numControls; ++k)
    {
        Smoother& s = smoothers[k];
        s.coefficient = macro.coefficientOf(macro.macroSettings.smoothingMs[k]);
        s.current = s.target;
        s.settled = true;
        outputs[k] = s.target;
    }
    idle = true;
    noteChange();
}

void ReruMacroControl::Voice::computeOutput()
{
    // At rest no change is noted either, which is what lets the links rest.
    if (idle) return;
    // Any tick with an output still moving counts as a change: the last one lands on the targets.
    noteChange();
    bool allSettled = true;
    for (std::int32_t k = 0; k < numControls; ++k)
    {
        Smoother& s = smoothers[k];
        if (s.settled)
        {
            outputs[k] = s.target;
            continue;
        }
        // Cleared even if this control settles in this tick: the output then still holds y,
        // slightly off the target, and one more tick must write the exact target before the voice
        // goes idle.
        allSettled = false;
        // Keeps the coefficient's share of the remaining distance. From 0 to 1 with 0.5 the
        // outputs are 0.5, 0.75, 0.875 and so on; the ninth is within 0.002 and the tenth is
        // exactly 1.
        const float y = (s.current - s.target) * s.coefficient + s.target;
        s.settled = s.threshold > std::fabs(s.target - y);
        // Adding and taking away a tiny value flushes what a float cannot hold to 0.
        s.current = s.settled ? s.target : (y + 1e-24f) - 1e-24f;
        outputs[k] = y;
    }
    // Every output sits on its target: the next ticks would write the same values.
    idle = allSettled;
}

bool ReruMacroControl::Voice::hasNonFiniteOutput()
{
    // The modulator's outputs are its four controls, each getOutput's value.
    if (modulator == nullptr) return ModulatorVoice::hasNonFiniteOutput();
    for (const float output : outputs)
        if (!std::isfinite(output)) return true;
    return false;
}

float ReruMacroControl::Voice::getOutput(std::int32_t index)
{
    return index >= 0 && index < numControls ? outputs[index] : 0.0f;
}

// ---- module

ReruMacroControl::ReruMacroControl(ReruInstrument* owner, const std::string& uid) : ReruModulator(owner, uid)
{
    settings = &macroSettings;
    LiveControls& live = LiveControls::get();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.modules.push_back(this);
}

ReruMacroControl::~ReruMacroControl()
{
    {
        LiveControls& live = LiveControls::get();
        std::lock_guard<std::mutex> lock(live.mutex);
        live.modules.erase(std::remove(live.modules.begin(), live.modules.end(), this), live.modules.end());
    }
    // macroSettings is destroyed before the base class, whose destructor must not find a pointer
    // to it.
    settings = nullptr;
}

std::string ReruMacroControl::getParameterName(std::int32_t index)
{
    if (index >= firstControlParameter && index < getNumParameters())
    {
        std::string custom = getOutputName(index - firstControlParameter);
        return custom.empty() ? getDefaultOutputName(index - firstControlParameter) : custom;
    }
    return ReruModulator::getParameterName(index);
}

float ReruMacroControl::getParameterDefault(std::int32_t index)
{
    if (index >= firstControlParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

bool ReruMacroControl::isBipolarParameter(std::int32_t index)
{
    if (index >= firstControlParameter && index < getNumParameters())
    {
        const std::int64_t type = macroSettings.types[index - firstControlParameter];
        return type == 3 || type == 5;
    }
    return ReruModulator::isBipolarParameter(index);
}

void ReruMacroControl::adjustParameterValue(std::int32_t index, float& value)
{
    // The base goes first, so the rounding has the last word: 0.5 becomes 0 and anything above it
    // 1, matching the test that requests scripts.
    ReruModulator::adjustParameterValue(index, value);
    if (index >= firstControlParameter && index < getNumParameters() &&
        isSwitch(macroSettings.types[index - firstControlParameter]))
        value = value <= 0.5f ? 0.0f : 1.0f;
}

std::string ReruMacroControl::getParameterDisplay(std::int32_t index, float value)
{
    if (index >= firstControlParameter && index < getNumParameters())
        return macroSettings.formatDisplay(*this, static_cast<std::size_t>(index - firstControlParameter),
                                           index, value);
    return ReruModulator::getParameterDisplay(index, value);
}

std::string ReruMacroControl::getDefaultOutputName(std::int32_t index)
{
    return index >= 0 && index < numControls ? "V" + std::to_string(index + 1) : std::string();
}

// The share of the distance left after each control tick; 0 means no glide, also for a NaN time.
float ReruMacroControl::coefficientOf(float milliseconds)
{
    // A negative time would give a coefficient above 1 and a glide that never ends.
    if (!(milliseconds > 0.0f) || !std::isfinite(milliseconds)) return 0.0f;
    const float ticksPerSecond = getSampleRate() * getInverseControlPeriod();
    // After the full time e^-2pi, about 0.0019, of the distance is left, just under the voice's
    // 0.002 threshold, so a glide lasts about as long as set. 100 ms at 1000 ticks per second
    // gives about 0.939.
    const float a = std::exp(-6.2831855f / (milliseconds * 0.001f * ticksPerSecond));
    return std::isfinite(a) ? std::clamp(a, 0.0f, 1.0f) : 0.0f;
}

void ReruMacroControl::runControlScript(std::int32_t k)
{
    if (!macroSettings.hasScript(k)) return;
    ReruInstrument* instrument = getOwnerInstrument();
    Vuvazi::UiCallsQueue* queue = instrument != nullptr ? instrument->getThreadCalls().uiCalls : nullptr;
    // The serial number travels instead of the module's address, because the module may be gone
    // when the call runs.
    const auto handle = static_cast<std::uintptr_t>(getSerialNumber());
    if (queue == nullptr || !queue->push(&runQueuedControlScript, reinterpret_cast<void*>(handle),
                                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(k))))
        droppedScripts.fetch_add(1, std::memory_order_relaxed);
}

// Reads the script's text when the call runs, so an edit made after queueing counts. If the serial
// number is no longer in the list, nothing happens.
void ReruMacroControl::runQueuedControlScript(void* handle, void* control)
{
    const auto serial = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(handle));
    const auto k = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(control));
    std::string text;
    PluginEvents* events = nullptr;
    {
        LiveControls& live = LiveControls::get();
        std::lock_guard<std::mutex> lock(live.mutex);
        for (ReruMacroControl* module : live.modules)
            if (module->getSerialNumber() == serial)
            {
                // Copied under the lock, because the text must outlive the module if the script
                // removes it.
                if (k >= 0 && k < numControls) text = module->macroSettings.scripts[k];
                events = module->getEvents();
                break;
            }
    }
    // The script may remove modules: it runs with the list free again. Its result is dropped.
    if (events != nullptr && !text.empty()) events->evaluateScriptRequested.fire(text);
}

void ReruMacroControl::setControlTypes(const std::vector<std::int32_t>& newTypes)
{
    {
        // Stays in force until the voices have been notified of the new types.
        ProcessingPause pause(getModuleOwner());
        // Surplus types are ignored, and controls beyond a shorter list keep theirs.
        const std::size_t count = std::min(newTypes.size(), static_cast<std::size_t>(numControls));
        for (std::size_t k = 0; k < count; ++k)
            macroSettings.types[k] = newTypes[k];
        notifySettingsChanged();
    }
}

std::vector<std::int32_t> ReruMacroControl::getControlSteps() const
{
    std::vector<std::int32_t> steps;
    // Labels mark the ends of steps, so five labels make 4 steps; a control without labels reports
    // 100.
    for (const auto& labels : macroSettings.stepLabels)
        steps.push_back(labels.empty() ? 100 : static_cast<std::int32_t>(labels.size() - 1));
    return steps;
}

Vuvazi::IVoiceManager* ReruMacroControl::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruMacroControl::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up once, at the first call, and kept for the life of the process.
    static const ReruPluginInfo* info = findModuleTypeInfo("lMAC");
    return info != nullptr ? *info : none;
}
} // namespace Reru

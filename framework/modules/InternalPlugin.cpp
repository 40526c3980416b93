/*
 * Holds a module's parameter values, moves its programs and state to and from JSON, and cuts audio
 * blocks into pieces for rendering. setParameter stores a value and raises its bit in two separate
 * masks; applyParameterChanges empties one for the audio side and dispatchUiParameterChanges the
 * other for the user interface, so neither takes changes from the other. Loaded programs pass
 * their values through setParameter too. The bank starts empty and must be sized, by start or by a
 * loaded program, before a value can be set. The split render methods share one template that
 * delivers MIDI messages and control ticks between the pieces.
 */
#include "framework/modules/InternalPlugin.h"

#include "framework/modules/QuietTickEpochs.h"
#include "framework/modules/ValueFormatters.h"

#include "framework/midi/MidiEventsSource.h"
#include "framework/shell/LocalEvents.h"
#include "framework/shell/ShellServices.h"
#include "framework/shell/VstPlugin.h"
#include "framework/state/JsonText.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <typeinfo>

namespace Vuvazi
{
namespace
{
std::atomic<std::int64_t> serialCounter{0};

constexpr std::int32_t moduleRefreshPeriodMs = 102;
constexpr float noShellSampleRate = 44100.0f;
constexpr float noShellTempo = 120.0f;

MainTimer* timerOf(LocalEvents* owner)
{
    IShellServices* shell = getShellServices(owner);
    return shell != nullptr ? shell->getMainTimer() : nullptr;
}

// Takes 64 bits so that an array size is clamped before it is narrowed: 200 gives 128, -1 gives 0.
std::int32_t limitCount(std::int64_t count)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, InternalPlugin::maxParameters));
}
} // namespace

// fetch_add returns the count before the addition, so the first object gets serial number 1.
// Overrides of a subclass cannot be reached from here, which is why the parameter values stay
// empty until later.
InternalPlugin::InternalPlugin(LocalEvents* owner, NameRegistry* registry, const std::string& uid)
    : ObjectWithUID<InternalPlugin>(this, registry, uid),
      ThrottledRefresh(timerOf(owner), moduleRefreshPeriodMs), owner(owner),
      serialNumber(serialCounter.fetch_add(1) + 1), name("Default")
{
    for (auto& word : audioDirty)
        word.store(0);
    for (auto& word : uiDirty)
        word.store(0);
    instanceName = getUid();
}

InternalPlugin::~InternalPlugin()
{
    // Before anything else goes: a pending refresh must never reach a half-destroyed object.
    refreshCall.release();
}

// The object must come from new, and the caller must not touch it afterwards. onBeforeDelete runs
// here and not in the destructor because an override can be called only while the subclass part
// still exists.
void InternalPlugin::destroy()
{
    if (isStarted()) stop();
    onBeforeDelete();
    delete this;
}

void InternalPlugin::start()
{
    // isStarted tests controlPeriod, so a module whose period is 0 does not count as started, even
    // after this method has run.
    if (isStarted()) stop();
    const std::int32_t period = std::max<std::int32_t>(getControlPeriod(), 0);
    controlPeriod = period;
    controlCountdown = period;
    const std::int32_t count = limitCount(getNumParameters());
    // Resizing only appends, so values held from before a restart are kept.
    if (parameterValues.size() != static_cast<std::size_t>(count)) resizeParameterValues(count);
}

float InternalPlugin::getInverseControlPeriod()
{
    // A module without ticks has period 0; 1 is returned for it to avoid a division by zero.
    const std::int32_t period = getControlPeriod();
    return period != 0 ? 1.0f / static_cast<float>(period) : 1.0f;
}

void InternalPlugin::setName(const std::string& text)
{
    name = text;
    // Fired after the name is stored, so a subscriber that asks the module gets the new name.
    if (owner != nullptr) owner->moduleRenamed.fire(getUid(), name);
}

void InternalPlugin::resizeParameterValues(std::int32_t count)
{
    // The limit must not exceed the bank's capacity: push_back stores nothing once the bank is
    // full, and the loop below would not end.
    const std::size_t limit = static_cast<std::size_t>(limitCount(count));
    while (parameterValues.size() < limit)
        parameterValues.push_back(getParameterDefault(static_cast<std::int32_t>(parameterValues.size())));
}

float InternalPlugin::getParameterDefault(std::int32_t index)
{
    // 0.5 is the centre of a bipolar parameter, as 2 * 0.5 - 1 = 0.
    return isBipolarParameter(index) ? 0.5f : 0.0f;
}

float InternalPlugin::getParameter(std::int32_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= parameterValues.size()) return 0.0f;
    return parameterValues[static_cast<std::size_t>(index)];
}

void InternalPlugin::setParameter(std::int32_t index, float value)
{
    // Values exist only where there is a change bit for them.
    if (index < 0 || index >= maxParameters || static_cast<std::size_t>(index) >= parameterValues.size())
        return;
    // Runs before the store, so the value the subclass settled on is the one both sides read.
    adjustParameterValue(index, value);
    // Stored before the bits are raised: a side that finds the bit set then reads this value or a
    // newer one. In the other order it could clear the bit and still read the old value.
    parameterValues.set(static_cast<std::size_t>(index), value);
    // Index 70 lands in word 1 as bit 6, since 70 / 64 = 1 and 70 % 64 = 6.
    const std::uint64_t bit = std::uint64_t{1} << (index % 64);
    audioDirty[index / 64].fetch_or(bit);
    uiDirty[index / 64].fetch_or(bit);
    QuietTickEpochs::bump(QuietTickEpochs::parameterWritten);
}

float InternalPlugin::parseParameterText(std::int32_t index, const std::string& text)
{
    std::string_view rest;
    const auto number = readLeadingNumber(text, rest);
    if (!number) return 0.0f;
    return normalizeParameterValue(index, static_cast<float>(*number));
}

bool InternalPlugin::showsUnit(std::int32_t index, std::string_view unit, float read)
{
    // A display may change its unit with the value ("440 Hz", "1.00 kHz"): the unit counts when
    // the parameter shows it at the value typed, the value it holds, or along its range.
    const float values[] = {read, getParameter(index), 0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    // Stops at the first display that matches; a unit seen at none of these seven values makes
    // readParameterText refuse the text.
    for (const float value : values)
    {
        const std::string shown = getParameterDisplay(index, value);
        std::string_view shownUnit;
        if (readLeadingNumber(shown, shownUnit) && sameLetters(shownUnit, unit)) return true;
    }
    return false;
}

std::optional<float> InternalPlugin::readParameterText(std::int32_t index, const std::string& text)
{
    const bool percentText = text.find('%') != std::string::npos;
    if (isBipolarParameter(index) && (percentText || getParameterRange(index) == std::pair{0.0f, 100.0f}))
    {
        // The percent display of a bipolar parameter runs from -100 % to 100 %; a module that
        // gives such a parameter a range of its own reads plain values through it instead.
        const auto percent = readPercent(text);
        if (!percent) return std::nullopt;
        // Maps -100..100 to 0..1: -50 gives (-0.5 + 1) * 0.5 = 0.25, and 150 is clamped to 1.
        return static_cast<float>(std::clamp((*percent * 0.01 + 1.0) * 0.5, 0.0, 1.0));
    }
    // A number, then nothing or a unit the parameter shows: anything else after the number is
    // no value at all, so that the parameter keeps the one it has.
    std::string_view unit;
    // Checked here because parseParameterText answers 0 for a text without a number, which could
    // not be told from a typed minimum.
    if (!readLeadingNumber(text, unit)) return std::nullopt;
    const float parsed = parseParameterText(index, text);
    // clamp passes a NaN through unchanged, so it has to be refused before.
    if (!std::isfinite(parsed)) return std::nullopt;
    const float value = std::clamp(parsed, 0.0f, 1.0f);
    // Comes after parsing because showsUnit needs the normalised value to ask for the display at
    // that point.
    if (!unit.empty() && !showsUnit(index, unit, value)) return std::nullopt;
    return value;
}

float InternalPlugin::normalizeParameterValue(std::int32_t index, float value)
{
    const auto [minimum, maximum] = getParameterRange(index);
    // An empty range would divide by zero. Otherwise 70 in a range of 20 to 220 gives 50 / 200 =
    // 0.25. The result is not clamped, so a value outside the range falls outside 0..1.
    if (maximum == minimum) return 0.0f;
    return (value - minimum) / (maximum - minimum);
}

void InternalPlugin::applyParameterChanges()
{
    // exchange reads and clears in one step, so a change that arrives during the loop raises its
    // bit again and waits for the next call. Several writes to one parameter before this point end
    // in a single call with the latest value.
    const std::uint64_t words[2] = {audioDirty[0].exchange(0), audioDirty[1].exchange(0)};
    for (int w = 0; w < 2; ++w)
    {
        std::uint64_t bits = words[w];
        while (bits != 0)
        {
            const int bit = std::countr_zero(bits);
            // Clears the lowest set bit, the one just found: 1010 in binary yields bit 1, becomes
            // 1000, then yields bit 3. Parameters are thus reported in ascending order.
            bits &= bits - 1;
            const std::int32_t index = w * 64 + bit;
            parameterChanged(index, parameterValues[static_cast<std::size_t>(index)]);
        }
    }
}

std::string InternalPlugin::getParameterDisplay(std::int32_t index, float value)
{
    // A bipolar 0.25 becomes -0.5 and shows as "-50 %".
    const float x = isBipolarParameter(index) ? 2.0f * value - 1.0f : value;
    float percent = x * 100.0f;
    // A value no parameter should hold must still give a text, not an undefined conversion.
    if (std::isnan(percent)) percent = 0.0f;
    // The bound is the largest float below 2^31, so the cast always fits. The cast drops the
    // fraction: 99.9 shows as "99 %".
    percent = std::clamp(percent, -2147483520.0f, 2147483520.0f);
    return fmt::format("{} %", static_cast<std::int32_t>(percent));
}

void InternalPlugin::getProgramState(picojson::object& program, bool asState)
{
    program["pluginName"] = picojson::value(getPluginName());
    program["path"] = picojson::value(getPluginKey());
    program["instanceName"] = picojson::value(instanceName);
    program["programName"] = picojson::value(name);
    // A state leaves this out because writeState stores the uid under its own key.
    if (!asState) program["self"] = picojson::value(getUid());
    if (storesParametersInProgram())
    {
        picojson::array values;
        // The array gets one entry per declared parameter, even when fewer values are held:
        // getParameter gives 0 for an index past them.
        const std::int32_t count = limitCount(getNumParameters());
        values.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i)
            values.push_back(makeJsonFloat(getParameter(i)));
        program["parameters"] = picojson::value(std::move(values));
    }
}

void InternalPlugin::writeState(picojson::value& state)
{
    if (!state.is<picojson::object>()) state = picojson::value(picojson::object());
    auto& object = state.get<picojson::object>();
    getProgramState(object, true);
    object["uid"] = picojson::value(getUid());
    // Uses the same key as the program, so a module that keeps its values out of its programs can
    // still have them in its state.
    if (storesParametersInState())
    {
        picojson::array values;
        const std::int32_t count = limitCount(getNumParameters());
        for (std::int32_t i = 0; i < count; ++i)
            values.push_back(makeJsonFloat(getParameter(i)));
        object["parameters"] = picojson::value(std::move(values));
    }
}

bool InternalPlugin::readState(picojson::value& state)
{
    if (!state.is<picojson::object>()) return false;
    const auto& object = state.get<picojson::object>();
    const auto found = object.find("uid");
    if (found == object.end() || !found->second.is<std::string>()) return false;
    const std::string storedUid = found->second.get<std::string>();
    // Must come before the program is read, since setProgramState falls back to the uid when no
    // instance name is stored.
    if (storedUid != getUid()) changeUid(storedUid);
    return setProgramState(state, true);
}

bool InternalPlugin::setProgramState(picojson::value& program, bool asState)
{
    if (!program.is<picojson::object>()) return false;
    // refresh hands the user interface the bits that the values set below raise.
    scheduleRefresh();
    const auto& object = program.get<picojson::object>();
    // Returns null for a missing key, otherwise a pointer into program that holds as long as
    // program is not changed. A member of the wrong type is treated below like a missing one.
    const auto member = [&object](const char* key) -> const picojson::value*
    {
        const auto found = object.find(key);
        return found == object.end() ? nullptr : &found->second;
    };
    const picojson::value* programName = member("programName");
    setName(programName != nullptr && programName->is<std::string>() ? programName->get<std::string>()
                                                                     : std::string("Default"));
    const picojson::value* values = member("parameters");
    // Without an array the values stay as they are. The whole program goes along for overrides;
    // the base method does not read it.
    if (values != nullptr && values->is<picojson::array>())
        setParameterValues(values->get<picojson::array>(), program);
    const picojson::value* stored = member("instanceName");
    instanceName = stored != nullptr && stored->is<std::string>() ? stored->get<std::string>() : getUid();
    return true;
}

bool InternalPlugin::setProgramStateFromText(const std::string& text)
{
    if (text.empty()) return false;
    picojson::value parsed;
    std::string error;
    if (!parseJson(text, parsed, error))
    {
        reportParseError(error);
        return false;
    }
    // Text that parses to something other than an object is still refused there, before anything
    // changes.
    return setProgramState(parsed, false);
}

void InternalPlugin::setParameterValues(const picojson::array& values, const picojson::value& state)
{
    // Values past the last change bit are ignored: nothing could ever apply them.
    const std::int32_t count = limitCount(static_cast<std::int64_t>(values.size()));
    // Grown first because setParameter ignores an index past the bank. An array shorter than the
    // bank leaves the remaining parameters alone.
    if (parameterValues.size() < static_cast<std::size_t>(count)) resizeParameterValues(count);
    for (std::int32_t i = 0; i < count; ++i)
    {
        const picojson::value& element = values[static_cast<std::size_t>(i)];
        double number = 0.0;
        if (readJsonNumber(element, number))
        {
            // Parameter values are normalised: anything else would reach the audio as it stands.
            if (!(number >= 0.0 && number <= 1.0))
            {
                noteOutOfRange("parameter value");
                // The negated test above also catches a NaN, which fails both comparisons and
                // becomes 0 here; 1.5 becomes 1 and -0.2 becomes 0.
                number = number > 1.0 ? 1.0 : 0.0;
            }
            else if (number < 1e-30)
            {
                number = 0.0; // a denormal stays one all the way through the filters
            }
            setParameter(i, static_cast<float>(number));
        }
        else if (element.is<double>())
        {
            // A number that readJsonNumber turned down resets the parameter, as "-" does.
            setParameter(i, getParameterDefault(i));
        }
        else if (element.is<std::string>() && element.get<std::string>() == "-")
            setParameter(i, getParameterDefault(i));
    }
}

void InternalPlugin::dispatchUiParameterChanges()
{
    const std::uint64_t low = uiDirty[0].exchange(0);
    const std::uint64_t high = uiDirty[1].exchange(0);
    // Called even when both masks are 0, so an override must cope with having nothing to do.
    uiParametersChanged(low, high);
}

bool InternalPlugin::refresh()
{
    dispatchUiParameterChanges();
    return false;
}

VstPlugin* InternalPlugin::getVstPlugin() const
{
    return owner != nullptr ? owner->getOwner() : nullptr;
}

IShellServices* InternalPlugin::getShell() const
{
    // A hub that is the services itself (a test hub, an engine hub that forwards) is asked every
    // block, and finding that out is a cross-cast through its hierarchy. The last such hub found
    // is kept with its type, which fixes where its services part lies: an object of another type
    // at that address is looked up again.
    thread_local const LocalEvents* answeringHub = nullptr;
    // One hub is remembered per thread, which needs no lock; a thread that alternates between two
    // such hubs looks them up each time.
    thread_local const std::type_info* answeringType = nullptr;
    thread_local IShellServices* answer = nullptr;
    if (owner == nullptr) return nullptr;
    const std::type_info* type = &typeid(*owner);
    if (owner == answeringHub && type == answeringType) return answer;
    IShellServices* services = getShellServices(owner);
    // Any other answer is the shell that owns the hub, which the hub may change.
    VstPlugin* shell = owner->getOwner();
    // The cast brings both pointers to the same base part before they are compared, as that part
    // may lie at another address than the VstPlugin itself. A null answer is not kept either, so
    // the next call asks again.
    if (services != nullptr && (shell == nullptr || services != static_cast<IShellServices*>(shell)))
    {
        answeringHub = owner;
        answeringType = type;
        answer = services;
    }
    return services;
}

float InternalPlugin::getSampleRate() const
{
    const IShellServices* shell = getShell();
    return shell != nullptr ? shell->getProcessingSampleRate() : noShellSampleRate;
}

float InternalPlugin::getInverseSampleRate() const
{
    const IShellServices* shell = getShell();
    return shell != nullptr ? shell->getInverseProcessingSampleRate() : 1.0f / noShellSampleRate;
}

// Tells a tempo known to the shell from the fixed 120 that getTempo reports without one.
bool InternalPlugin::hasTempo() const
{
    const IShellServices* shell = getShell();
    return shell != nullptr && shell->hasTempo();
}

float InternalPlugin::getTempo() const
{
    const IShellServices* shell = getShell();
    return shell != nullptr ? shell->getTempo() : noShellTempo;
}

float InternalPlugin::getInverseTempo() const
{
    const IShellServices* shell = getShell();
    return shell != nullptr ? shell->getInverseTempo() : 1.0f / noShellTempo;
}

std::pair<std::uint64_t, std::uint64_t> InternalPlugin::getAudioDirtyMask() const
{
    // Looks without clearing, so the changes still reach applyParameterChanges. The two words are
    // loaded one after the other and are not a single snapshot.
    return {audioDirty[0].load(), audioDirty[1].load()};
}

void InternalPlugin::processReplacingBlockSplitByEvents(IMidiEventsSource* events, float** inputs,
                                                        float** outputs, std::int32_t frames)
{
    processSplitByEvents<true>(events, inputs, outputs, frames);
}

void InternalPlugin::processBlockSplitByEvents(IMidiEventsSource* events, float** inputs, float** outputs,
                                               std::int32_t frames)
{
    processSplitByEvents<false>(events, inputs, outputs, frames);
}

// Each piece ends at the next event, the next tick or the end of the block. With 64 frames, a
// period of 32 freshly started and an event at 20, it renders 0..20, delivers the event, renders
// 20..32, ticks, renders 32..64 and ticks again. The countdown is a member and carries on into the
// next block: with a period of 100, the first tick falls 36 frames into the second block of 64.
template <bool replacing>
void InternalPlugin::processSplitByEvents(IMidiEventsSource* events, float** inputs, float** outputs,
                                          std::int32_t frames)
{
    VstEvent* pending = nullptr;
    if (events != nullptr)
    {
        events->rewind();
        pending = events->nextEvent();
    }
    if (frames <= 0) return;

    const auto render = [&](std::int32_t offset, std::int32_t length)
    {
        if constexpr (replacing)
            processReplacing(inputs, outputs, offset, length);
        else
            process(inputs, outputs, offset, length);
    };

    // Modules that follow the song read the frame of the piece being rendered.
    IShellServices* shell = getShell();
    HostTransport* transport = shell != nullptr ? shell->getHostTransport() : nullptr;
    std::int32_t position = 0;
    while (position < frames)
    {
        // Delivers everything due by now, so an event timed before the current position is handled
        // at once. What stays pending lies after position, which makes the next stretch at least
        // one frame long and keeps the outer loop moving.
        while (pending != nullptr && pending->deltaFrames <= position)
        {
            // Only MIDI events carry a message; other kinds still take their place in time.
            if (pending->type == kVstMidiType)
                processMidiMessage(reinterpret_cast<const std::uint8_t*>(
                    reinterpret_cast<const VstMidiEvent*>(pending)->midiData));
            pending = events->nextEvent();
        }
        const std::int32_t end =
            pending != nullptr && pending->deltaFrames < frames ? pending->deltaFrames : frames;
        std::int32_t length = end - position;

        // Without ticks the stretch needs no further cut and the countdown stays untouched.
        if (controlPeriod <= 0)
        {
            if (transport != nullptr) transport->frame = position;
            render(position, length);
            position = end;
            continue;
        }
        // A countdown that start never set up (or a period lowered under it) still ends in a tick.
        if (controlCountdown <= 0) controlCountdown = controlPeriod;
        // The module is asked only when a tick falls inside the stretch. One that falls exactly at
        // its end cuts nothing, so with a countdown of 32 a length of 32 goes the usual way and 33
        // asks.
        const bool throughTicks = length > controlCountdown && canRenderThroughControlTicks(length);
        if (throughTicks)
        {
            if (transport != nullptr) transport->frame = position;
            render(position, length);
        }
        // Renders chunk by chunk, or, when the stretch is already rendered, just counts through it
        // so that as many ticks run as would have with cuts.
        while (length > 0)
        {
            if (controlCountdown <= 0) controlCountdown = controlPeriod;
            const std::int32_t chunk = std::min(controlCountdown, length);
            if (!throughTicks)
            {
                if (transport != nullptr) transport->frame = position;
                render(position, chunk);
            }
            controlCountdown -= chunk;
            if (controlCountdown == 0)
            {
                // Reloaded before the tick, so that a tick that restarts the module keeps the
                // countdown that start sets.
                controlCountdown = controlPeriod;
                if (throughTicks)
                    quietControlTick();
                else
                    controlTick();
            }
            position += chunk;
            length -= chunk;
        }
    }
}
} // namespace Vuvazi

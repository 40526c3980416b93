#pragma once

#include "framework/midi/MidiEventsProcessor.h"
#include "framework/modules/ObjectWithUID.h"
#include "framework/state/Serializable.h"
#include "framework/threads/ThrottledRefresh.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vuvazi
{
class LocalEvents;
class VstPlugin;
class IMidiEventsSource;
class IShellServices;

/** The values of a parameter bank. Room for every parameter is there from the start, so a
    writer on any thread never meets a reallocation; the size only grows. */
class ParameterValues
{
public:
    static constexpr std::size_t capacity = 128;

    std::size_t size() const { return count.load(std::memory_order_acquire); }
    float operator[](std::size_t i) const { return values[i].load(std::memory_order_relaxed); }
    void set(std::size_t i, float value)
    {
        values[i].store(value, std::memory_order_relaxed);
        writes.fetch_add(1, std::memory_order_release);
    }
    /** Appends a value; nothing once the bank is full. */
    void push_back(float value)
    {
        const std::size_t n = count.load(std::memory_order_relaxed);
        if (n >= capacity) return;
        values[n].store(value, std::memory_order_relaxed);
        count.store(n + 1, std::memory_order_release);
        writes.fetch_add(1, std::memory_order_release);
    }
    /** Moves after every write: a reader that finds it where it was reads the values it read. */
    std::uint32_t writeCount() const { return writes.load(std::memory_order_acquire); }
    /** What writeCount reads. */
    const std::atomic<std::uint32_t>* writeCounter() const { return &writes; }

private:
    std::atomic<float> values[capacity] = {};
    std::atomic<std::size_t> count{0};
    std::atomic<std::uint32_t> writes{0};
};

/** The base of every processing object of the engine: uid and names, up to 128 normalised
    parameters with lock-free change masks, JSON program and state, lifetime hooks, MIDI entry
    points, and the cutting of blocks at events and control ticks. */
class InternalPlugin : public ObjectWithUID<InternalPlugin>,
                       public ThrottledRefresh,
                       public MidiEventsProcessor,
                       public Serializable
{
public:
    /** The most parameters a module can have: one change bit each in two 64-bit words. */
    static constexpr std::int32_t maxParameters = 128;

    InternalPlugin(LocalEvents* owner, NameRegistry* registry, const std::string& uid);
    ~InternalPlugin() override;

    virtual bool isIdle() { return false; }
    virtual void onBeforeDelete() {}
    /** Stops the object if started, calls onBeforeDelete, then deletes it. */
    virtual void destroy();
    /** Restarts the control ticks from the control period and sizes the parameter values. */
    virtual void start();
    virtual void stop() { controlPeriod = 0; }
    virtual void onSuspend() {}
    virtual void onResume() {}
    virtual void onTransportStarted() {}
    virtual void onTransportStopped() {}
    /** Host rate times the oversampling factor. */
    virtual void setSampleRate(float rate) {}
    /** Host block size times the oversampling factor. */
    virtual void setBlockSize(std::int32_t samples) {}
    /** Samples per control tick; 0 means processed without ticks. */
    virtual std::int32_t getControlPeriod() { return 0; }
    virtual float getInverseControlPeriod();
    /** Renames the program and tells the hub's moduleRenamed subscribers. */
    virtual void setName(const std::string& text);
    virtual std::string getName() { return name; }
    /** The module type key (JSON "path"). */
    virtual std::string getPluginKey() = 0;

    /** Renders the block in pieces cut at events and control ticks; the pieces overwrite the outputs. */
    virtual void processReplacingBlockSplitByEvents(IMidiEventsSource* events, float** inputs,
                                                    float** outputs, std::int32_t frames);
    /** As processReplacingBlockSplitByEvents, but the pieces add into the outputs. */
    virtual void processBlockSplitByEvents(IMidiEventsSource* events, float** inputs, float** outputs,
                                           std::int32_t frames);

    virtual std::int32_t getNumInputs() = 0;
    virtual std::int32_t getNumOutputs() = 0;
    /** The display name of the module type (JSON "pluginName"). */
    virtual std::string getPluginName() = 0;
    /** At most 128; more are treated as 128. */
    virtual std::int32_t getNumParameters() = 0;
    /** Appends default values up to count (at most 128); never shrinks. */
    virtual void resizeParameterValues(std::int32_t count);
    virtual std::string getParameterName(std::int32_t index) = 0;
    virtual float getParameterDefault(std::int32_t index);
    virtual std::int32_t getParameterKind(std::int32_t index) { return 0; }
    virtual std::int32_t getParameterAutomationKind(std::int32_t index) { return 0; }
    /** Display range (minimum, maximum) of a parameter. */
    virtual std::pair<float, float> getParameterRange(std::int32_t index) { return {0.0f, 100.0f}; }
    virtual bool isBipolarParameter(std::int32_t index) { return false; }
    /** The stored value, or 0 outside the values. */
    virtual float getParameter(std::int32_t index);
    /** Moves whenever a stored value (or the number of values) changes. */
    std::uint32_t getParameterWriteCount() const { return parameterValues.writeCount(); }
    /** What getParameterWriteCount reads, for a reader that looks at every control tick. */
    const std::atomic<std::uint32_t>* getParameterWriteCounter() const
    {
        return parameterValues.writeCounter();
    }
    virtual void beginParameterEdit(std::int32_t index) {}
    virtual void endParameterEdit(std::int32_t index) {}
    /** Stores the value and flags it for the audio side and the user interface. Any thread. */
    virtual void setParameter(std::int32_t index, float value);
    /** The normalised value of a text starting with a decimal number in the display range; 0
        otherwise. */
    virtual float parseParameterText(std::int32_t index, const std::string& text);
    virtual float normalizeParameterValue(std::int32_t index, float value);
    /** The normalised value a typed text stands for, read by the parameter's display law: the
        percent text (-100..100 %) for a bipolar parameter of the base range or typed with "%",
        otherwise parseParameterText of a decimal number followed by nothing or by a unit the
        parameter's display shows (any case, blanks around), within 0..1. Nothing when the text
        cannot be read. A module whose display has a law of its own reads it back here. */
    virtual std::optional<float> readParameterText(std::int32_t index, const std::string& text);
    /** Audio side: calls parameterChanged once per parameter flagged since the last call. */
    virtual void applyParameterChanges();
    /** Lets a subclass change a value before it is stored. */
    virtual void adjustParameterValue(std::int32_t index, float& value) {}
    virtual void parameterChanged(std::int32_t index, float value) = 0;
    /** The value as a whole percentage, "{} %". */
    virtual std::string getParameterDisplay(std::int32_t index, float value);

    /** Writes the full state into an object value (replacing any other kind of value). */
    virtual void writeState(picojson::value& state);
    /** Reads a full state: an object with a string "uid", adopted as this object's uid. */
    virtual bool readState(picojson::value& state);
    virtual bool setProgramState(picojson::value& program, bool asState);
    virtual bool setProgramStateFromText(const std::string& text);
    /** Writes the program; "self" holds the uid unless asState is set. */
    virtual void getProgramState(picojson::object& program, bool asState);

    /** Renders one piece, overwriting its part of the outputs. */
    virtual void processReplacing(float** inputs, float** outputs, std::int32_t offset,
                                  std::int32_t frames) = 0;
    /** Renders one piece, adding into its part of the outputs. */
    virtual void process(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) = 0;
    /** Runs once per control period. */
    virtual void controlTick() {}
    /** Asked for each stretch between events in which control ticks fall: true when those ticks
        would change nothing that rendering the stretch reads, so that it renders in one piece and
        its ticks run after it, in their order. False here: every tick cuts the stretch. */
    virtual bool canRenderThroughControlTicks(std::int32_t frames) { return false; }
    /** A tick of a stretch rendered through its ticks: nothing that moves per tick was found at
        the stretch's start, so only what arrived since needs the tick's work. The full tick here. */
    virtual void quietControlTick() { controlTick(); }
    /** Receives the user-interface change mask (parameters 0..63, then 64..127). */
    virtual void uiParametersChanged(std::uint64_t low, std::uint64_t high) {}
    virtual bool storesParametersInProgram() { return true; }
    virtual bool storesParametersInState() { return false; }
    /** Reads an array of values: numbers are set, "-" resets to the default, anything else is kept. */
    virtual void setParameterValues(const picojson::array& values, const picojson::value& state);
    /** Message thread: passes the user-interface change mask on and clears it. */
    virtual void dispatchUiParameterChanges();

    bool refresh() override;
    void writeToJson(picojson::value& value) override { writeState(value); }
    bool readFromJson(picojson::value& value) override { return readState(value); }

    bool isStarted() const { return controlPeriod != 0; }
    LocalEvents* getOwner() const { return owner; }
    /** The plug-in shell behind the owner hub, or null. */
    VstPlugin* getVstPlugin() const;
    float getSampleRate() const;
    float getInverseSampleRate() const;
    bool hasTempo() const;
    float getTempo() const;
    float getInverseTempo() const;

    std::int64_t getSerialNumber() const { return serialNumber; }
    const std::string& getInstanceName() const { return instanceName; }
    std::int32_t getControlCountdown() const { return controlCountdown; }
    std::size_t getNumParameterValues() const { return parameterValues.size(); }
    /** Parameters changed and not yet applied on the audio side (0..63, 64..127). */
    std::pair<std::uint64_t, std::uint64_t> getAudioDirtyMask() const;
    /** Set by a caller that hands over outputs it has just filled with zeros (the plug-in shell
        does), cleared by others: a render that adds nothing to a channel may then leave it. */
    bool outputsArriveSilent = false;
    /** True while a parameter change waits for the next control tick. */
    bool hasParameterChangesPending() const
    {
        return audioDirty[0].load(std::memory_order_relaxed) != 0 ||
               audioDirty[1].load(std::memory_order_relaxed) != 0;
    }

protected:
    IShellServices* getShell() const;

    ParameterValues parameterValues;
    LocalEvents* owner;
    std::int64_t serialNumber;
    std::string instanceName;
    std::string name;
    std::int32_t controlCountdown = 65535;
    std::int32_t controlPeriod = 0;
    std::atomic<std::uint64_t> audioDirty[2];
    std::atomic<std::uint64_t> uiDirty[2];

private:
    /** Whether the parameter's display shows unit after its number at the value read, at the
        value held or at one of a few points of its range. */
    bool showsUnit(std::int32_t index, std::string_view unit, float read);
    template <bool replacing>
    void processSplitByEvents(IMidiEventsSource* events, float** inputs, float** outputs,
                              std::int32_t frames);
};
} // namespace Vuvazi

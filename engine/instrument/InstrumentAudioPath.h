#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vuvazi
{
class IMidiEventsSource;
}

namespace Reru
{
class ReruInstrument;
class ReruLayer;

/** A one-pole smoother of an output-stage gain, snapped to its target at control rate. */
struct DeZipper
{
    float coefficient = 0.0f;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.000001f;
    bool reached = true;

    /** Sets the target and the snap threshold for this distance. */
    void setTarget(float value);
    /** One sample of smoothing toward the target. */
    float smooth()
    {
        current = target + (current - target) * coefficient;
        return current;
    }
    /** Control rate: lands on the target once within the threshold (also flushes a denormal). */
    void snap();
};

/** A linear ramp of the output gain: from 1 to 0 over one second once the instance stops being
    primary. */
struct OutputFade
{
    float end = 1.0f;
    float step = 0.0f;
    float current = 1.0f;
    std::int32_t remaining = 0;
    std::int32_t length = 64;
    float inverseLength = 1.0f / 64.0f;

    /** Starts the fall from 1 to 0 over the given number of samples (0: silent at once). */
    void startFadeOut(std::int32_t samples);
    /** The gain of the next sample. */
    float next()
    {
        if (remaining > 0)
        {
            --remaining;
            current = end - static_cast<float>(remaining) * step;
        }
        return current;
    }
    bool isFinished() const { return remaining == 0; }
};

/** One pending host notification of a host parameter: what to tell the host, and after how many
    control ticks. */
struct HostNotification
{
    static constexpr std::int32_t shellNotification = 0x100;
    enum Action : std::int32_t
    {
        none = 0,
        reportValue = 1,
        reportValueAndRefresh = 2,
        editGesture = 3,
        refreshDisplay = 4,
    };

    std::atomic<std::int32_t> kind{0};
    std::atomic<std::int32_t> delay{0};
};

/** The host-notification records of every host parameter, sized once. Any thread queues; the
    instrument's control tick delivers. */
class HostNotifications
{
public:
    explicit HostNotifications(std::int32_t numParameters);

    /** Queues a notification of parameter index, delivered after delay control ticks. */
    void queue(std::int32_t index, std::int32_t kind, std::int32_t delay = 0);
    std::int32_t size() const { return count; }
    HostNotification& at(std::int32_t index) { return records[static_cast<std::size_t>(index)]; }

    std::atomic<bool> pending{false};

private:
    std::int32_t count;
    std::unique_ptr<HostNotification[]> records;
};

/** What the control tick tells the plug-in shell and the host. Called on the audio thread. */
class HostNotificationSink
{
public:
    virtual ~HostNotificationSink() = default;
    /** Clears the shell's tempo-changed flag: every module has seen the change. */
    virtual void clearTempoChanged() {}
    virtual void notifyParameter(std::int32_t index) {}
    /** Reports the shell's current value of the parameter to the host. */
    virtual void automate(std::int32_t index) {}
    virtual void beginEdit(std::int32_t index) {}
    virtual void endEdit(std::int32_t index) {}
    /** Sets the shell's host-display refresh flag. */
    virtual void refreshHostDisplay() {}
    /** Lets the parameter definitions publish the host parameters changed in this tick. */
    virtual void publishChangedParameters() {}
    /** True while a coming tick will write module parameters (a scheduled link waits): the
        audio path then cuts its render at every tick. */
    virtual bool hasScheduledParameterChanges() { return false; }
};

/** The audio path of an instrument: block entry with preset-change silence and declick, the
    sub-block render (MIDI players, event split, modulators, layers, master effects), the output
    stage (level, pan, dry/wet, fade) and the control tick. Audio thread, except start and the
    setters. */
class InstrumentAudioPath
{
public:
    explicit InstrumentAudioPath(ReruInstrument& instrument);

    /** Resets the declick, reads the description, starts the instrument and its modules, sizes the
        scratch buffers and sets up the de-zippers for the sample rate. */
    void start();
    /** The per-block entry: silence after preset changes, declick, then the sliced render. */
    void processBlock(Vuvazi::IMidiEventsSource* events, float** inputs, float** outputs,
                      std::int32_t frames);
    /** Renders one piece between events and control ticks, adding into the outputs. */
    bool renderSubBlock(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    /** The control tick; quiet: one of a stretch rendered through its ticks, in which the layers
        found quiet at its start only take what arrived since. */
    void controlTick(bool quiet = false);
    /** A tick of a stretch rendered through its ticks: controlTick(true), or, while nothing has
        arrived since the stretch began, only what such a tick would change. */
    void quietControlTick();
    /** True when the control ticks inside the next frames would change nothing the render
        reads: a primary instrument with settled output gains, no change or forced tick waiting,
        no global modulators, MIDI players, utilities, master effects, buses or solo, and every
        enabled layer quiet. The stretch then renders in one piece (at most the mix's length). */
    bool canRenderThroughControlTicks(std::int32_t frames);

    /** Starts the one-second fade of an instance that stops being primary. */
    void startFadeOut();
    bool isFadeFinished() const { return fade.isFinished(); }
    const OutputFade& getFade() const { return fade; }
    /** Sets the dry/wet target (the instrument's wet parameter). */
    void setWetTarget(float value) { wet.setTarget(value); }

    void setHostNotifications(HostNotifications* records, HostNotificationSink* sink);
    /** Called after each sub-block; wakes the sample streamer when it has requests. */
    void setStreamerWake(void (*wake)(void*), void* context);

    DeZipper leftGain;
    DeZipper rightGain;
    DeZipper wet{0.0f, 1.0f, 1.0f, 0.000001f, true};
    float declickLeft = 0.0f;
    float declickRight = 0.0f;
    float lastOutputLeft = 0.0f;
    float lastOutputRight = 0.0f;
    bool wetIsMixLevel = false;
    bool copyInputsToOutputs = false;
    bool savePresetsAsParameters = false;
    std::int32_t silentDelayMsAfterPresetChanges = 0;
    /** The host's block size: the layers' mix holds a whole block, so that a stretch without
        events or busy ticks renders in one piece. */
    std::int32_t hostBlockSize = 0;
    /** Off, every quiet tick looks at the layers and their oscillators again (tests compare). */
    bool keepsQuietTickPass = true;

private:
    void renderPiece(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    void renderLayers(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames,
                      bool& nothingRendered);
    void outputStage(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    void addDeclick(float** outputs, std::int32_t frames);
    void tickLayers(bool quiet);
    /** True when the instrument's racks are empty and a layer's tick is passed for being idle. */
    bool skipsIdleLayer(ReruLayer& layer) const;
    /** When a quiet tick would only visit what arrived since and nothing has (see the source),
        sets what its layers' pass sets and answers true. */
    bool passQuietTick();
    /** passQuietTick's looks that no count of Vuvazi::QuietTickEpochs follows (the layers'
        list, their switches and settings and the change bits are followed). */
    bool passesUncountedQuietTickLooks();

    /** The sum of the counts when passQuietTick last answered true; kept while it holds. */
    std::uint64_t quietTickPassAt = 0;
    bool quietTickPassKept = false;
    /** What the kept pass found of the layers, written again at each tick it passes. */
    bool keptNoLayerProcessed = false;
    bool keptLayerAlwaysPlaying = false;
    void deliverHostNotifications();

    ReruInstrument& instrument;
    OutputFade fade;
    HostNotifications* notifications = nullptr;
    HostNotificationSink* sink = nullptr;
    void (*streamerWake)(void*) = nullptr;
    void* streamerContext = nullptr;
    /** Whether anything was added into the outputs during the current sub-block. */
    bool outputsWritten = false;
    /** The current block's outputs came cleared and no declick was added into them. */
    bool blockStartsSilent = false;
};
} // namespace Reru

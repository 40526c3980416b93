#pragma once

#include "engine/modules/OscVoice.h"
#include "engine/modules/ReruOsc.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/modules/VoiceManager.h"
#include "framework/threads/LockFreePtrVectorPool.h"
#include "framework/threads/MainTimer.h"
#include "sampler/SamplerVoice.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vuvazi
{
class AlertMerger;
}

namespace Reru
{
class FileSystem;
class SampleKit;
struct KitSample;
class SampleStreamerThread;

namespace Sampler
{
/** The sampler ("@Sampler"): an oscillator module that plays a multisample of the content. Each
    note picks the region of its key and velocity and the next sample of the region's round-robin
    list, and plays it from memory or, in streaming mode, from its head in memory and then from
    its file. Loads run on the message thread, or on the background loader when the project asks
    for it; a new kit replaces the old one only once it has loaded, and the old one is freed off
    the audio thread. It offers waveform displays a waveform per key (the index is the note): the
    shape of the sample the key plays at full velocity, from the overview built as the sample
    loaded. */
class Engine : public ReruOsc, public Vuvazi::ISampleDataProviderInterface
{
public:
    class Voice;
    class VoiceManager;
    class SamplerSettings;
    using PlayerPool = Vuvazi::LockFreePtrVectorPool<SamplerVoice, Vuvazi::DummyMutex>;

    /** Keys of the sampler's own settings. */
    static constexpr const char* multisampleKey = "multisample";
    static constexpr const char* streamingKey = "streaming";
    /** The plug-in description's size of the streaming rings, as a power of two in frames. */
    static constexpr const char* streamingBufferBitsKey = "samplerVoiceStreamingBufferBits";
    static constexpr int defaultStreamingBufferBits = 18;
    /** The largest ring a streaming voice gets, as a power of two in frames: rings of 2^18
        frames would cost 2 MiB a voice, hundreds of megabytes at full polyphony. */
    static constexpr int maxVoiceRingBits = 14;

    enum class LoadResult
    {
        loaded,        // the kit plays now
        alreadyLoaded, // nothing to do
        started,       // the background loader took it
        skipped,       // recorded, not loaded: the instrument loads its initial preset
        failed,        // nothing changed; see getLastError
        refused,       // the background loader's queue is full; nothing changed
    };

    Engine(ReruInstrument* owner, const std::string& uid);
    ~Engine() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    /** Background loads finish here, on the message thread. */
    void onIdle() override;
    /** A load put off until the instance was resumed runs here. */
    void onResume() override;
    /** True while a kit with samples is in place. */
    bool isSampleSource() override;
    bool isControlTickQuiet() override;

    /** Reads "multisample" (content path, "<ID>:" for an expansion) and "streaming" from a
        settings object and loads what they name. */
    void readSamplerSettings(const picojson::value& settings);
    /** Writes "multisample" and "streaming" into a settings object. */
    void writeSamplerSettings(picojson::value& settings) const;

    /** Loads a multisample of the project's content by path (relative to "multisamples/" unless
        the content holds the path itself); the empty path unloads. Message thread. */
    LoadResult loadMultisample(const std::string& path);
    /** The same from a given file system (for content outside the project). */
    LoadResult loadMultisample(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                               const std::string& contentId);
    /** Takes the result of a finished background load and fires the loading events; true while
        a load was pending. Message thread. */
    bool pollBackgroundLoad();
    bool isLoading() const { return pending != nullptr; }

    /** Puts the kit in place of the current one; voices of the old kit fall silent. Message
        thread. */
    void installKit(std::shared_ptr<const SampleKit> kit);
    std::shared_ptr<const SampleKit> getKit() const { return kit; }
    /** The multisample the settings name (also one skipped during the initial preset). */
    const std::string& getMultisamplePath() const { return requestedPath; }
    const std::string& getLastError() const { return lastError; }

    /** Streaming mode: samples longer than the ring keep only their head in memory. Switching
        rebuilds the voices and reloads the kit. Message thread. */
    void setStreaming(bool on);
    bool isStreaming() const { return streaming; }
    int getStreamingBufferBits() const;
    /** The ring of each streaming voice, as a power of two in frames: the buffer bits, held to
        maxVoiceRingBits. */
    int getVoiceRingBits() const;

    // Waveforms for displays, by note. Message thread.
    int getNumWaveforms() override { return 128; }
    /** The shape of the note's sample (flat when the kit has none for it); it follows the kit
        when the engine's data version moves. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int note, int numPoints,
                                                                int numPeriods) override;
    /** The file name of the note's sample, without folder or extension; empty without one. */
    std::string getWaveformName(int note) override;
    /** The sample a display shows for a key: the first in the round-robin order of the first
        region holding the key at the loudest velocity it has; none outside 0..127. */
    static const KitSample* displayedSample(const SampleKit* kit, int note);

    // What the voices read on the audio thread.
    const SampleKit* getPlayingKit() const { return playingKit.load(std::memory_order_acquire); }
    std::uint32_t getKitGeneration() const { return kitGeneration.load(std::memory_order_acquire); }
    SampleStreamerThread* getStreamer() const { return streamer; }

private:
    struct PendingLoad;

    LoadResult startLoad(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                         const std::string& resolvedPath, const std::string& contentId);
    void cancelPendingLoad();
    /** Holds the owner instrument's load alerts while a background load is pending. */
    void holdLoadAlerts();
    void releaseLoadAlerts();
    /** Tells the user, once for this load, what failed: the whole multisample (failure), or the
        samples and regions of the loaded kit that did not load and the samples that play only in
        part, each naming its file. */
    void reportLoadProblems(const std::string& failure, const SampleKit* loaded) const;
    void stopStreams();
    /** Records the path (and the file system it comes from, if given) for the first resume when
        the instrument still defers its sample work; true when it did. */
    bool deferLoad(const std::string& path, std::shared_ptr<FileSystem> fileSystem,
                   const std::string& contentId);

    struct DisplayedKit;
    class WaveformProvider;

    std::unique_ptr<SamplerSettings> samplerSettings;
    std::shared_ptr<const SampleKit> kit;
    /** The kit displays see, shared with the providers they hold, which may outlive the engine. */
    std::shared_ptr<DisplayedKit> displayedKit;
    std::atomic<const SampleKit*> playingKit{nullptr};
    std::atomic<std::uint32_t> kitGeneration{0};
    std::string requestedPath;
    std::string loadedPath;
    bool loadDeferred = false;
    std::shared_ptr<FileSystem> deferredFileSystem;
    std::string deferredContentId;
    std::string lastError;
    bool streaming = false;
    SampleStreamerThread* streamer = nullptr;
    std::shared_ptr<PendingLoad> pending;
    /** The instrument's load alerts, held while a background load is pending: what the load
        reports merges with the other layers' alerts of the same load. */
    Vuvazi::AlertMerger* heldAlerts = nullptr;
    float lastReportedProgress = -1.0f;
    Vuvazi::MainTimer::CallID pollCall;
};

/** One note of the sampler: the sample chosen at note on, played by a player from the pool of
    its voice manager at the rate of the key-tracked note. */
class Engine::Voice : public ReruOsc::OscVoice
{
public:
    explicit Voice(Vuvazi::InternalSynth* synth);
    ~Voice() override;

    void noteOn(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::int8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
    /** The layer voice's steps for its one source, with the voice's own render called directly. */
    bool renderAsOnlySource(float* left, float* right, std::int32_t frames, float& lastLeft,
                            float& lastRight) override;
    /** renderAsOnlySource of each job, its steps inline: the module's voices are all of this class. */
    std::int32_t renderRunAsOnlySources(const OnlySourceJob* jobs, std::int32_t count, float* left,
                                        float* right, std::int32_t frames) override;
    /** The playback rate: the tuning's frequency of the note (plus glide and bend) over that of
        the sample's root key, times the pitch ratio and the sample's rate over the engine's. */
    void updateFrequency(float keyTrackedNote) override;
    void detachOwner() override;

    /** Frames of the sample per output frame. */
    double getRate() const { return rate; }
    const KitSample* getSample() const { return sample; }
    SamplerVoice* getPlayer() const { return player; }

    PlayerPool* players = nullptr;

private:
    void releasePlayer();
    /** renderAsOnlySource's steps. */
    bool renderOnlySource(float* left, float* right, std::int32_t frames, float& lastLeft, float& lastRight);
    /** Readies a voice for SamplerVoice::renderGroup, taking renderOnlySource's steps up to the
        player's render (none of which depends on what other voices render): true, with the
        gains in piece, when the voice would render the frames as one piece at the sample's own
        rate from memory, settled, and (when mustGoOn) not end with them. False leaves the voice
        to renderOnlySource. Asking again gives the same answer. The caller has found the module
        neither bypassed nor stopped, and read the engine's kit generation. */
    bool readyForGroup(std::int32_t frames, bool mustGoOn, std::uint32_t kitGeneration,
                       SamplerVoice::GroupPiece& piece);
    /** renderOnlySource of count voices in turn (two, four or eight) that readyForGroup readied, all
        but the last to go on, in one pass over the outputs: the answer is how many of them are
        kept (fewer when one is dropped, the voices after a dropped one left unrendered), the
        outputs and the voices as the calls in turn would leave them. */
    static std::int32_t renderGroupAsOnlySources(Voice* const* voices, SamplerVoice::GroupPiece* pieces,
                                                 const OnlySourceJob* jobs, std::int32_t count, float* left,
                                                 float* right, std::int32_t frames);
    /** render into left and right; foundFinite as the player tells it. */
    bool renderPlayer(float* left, float* right, std::int32_t frames, bool& foundFinite)
    {
        return renderPlayerAt(left, right, frames, foundFinite, parameter(levelParameter),
                              parameter(panParameter));
    }
    /** renderPlayer for the voice's level and pan values as read by the caller. */
    bool renderPlayerAt(float* left, float* right, std::int32_t frames, bool& foundFinite, float rawLevel,
                        float rawPan);
    /** The player's frames under the fade-in and the fade-out, frame by frame; false once the
        sample or the fade-out ended. Out of line, so that a settled voice's render keeps no room
        for the gains. */
    __attribute__((noinline)) bool renderFading(float* left, float* right, std::int32_t frames,
                                                float gainLeft, float gainRight);

    Engine* engine;
    SamplerVoice* player = nullptr;
    const KitSample* sample = nullptr;
    int rootKey = 60;
    std::uint32_t generation = 0;
    double rate = 1.0;
};

/** The sampler's voice manager: its voices and, sized to them up front, their players (with a
    stream ring each in streaming mode). */
class Engine::VoiceManager : public Vuvazi::VoiceManager<Engine::Voice>
{
public:
    explicit VoiceManager(Engine* engine);
    ~VoiceManager() override;

    /** Stops every stream of the players. Message thread, with the audio thread held. */
    void stopStreams();
    std::int64_t getNumPlayers() const { return static_cast<std::int64_t>(allPlayers.size()); }
    PlayerPool& getPlayers() { return players; }

private:
    PlayerPool players;
    std::vector<SamplerVoice*> allPlayers;
};

/** The sampler's settings chained behind the oscillator settings. */
class Engine::SamplerSettings : public ReruPlugin::Settings
{
public:
    explicit SamplerSettings(Engine& engine) : engine(engine) {}
    void writeToJson(picojson::value& value) override { engine.writeSamplerSettings(value); }
    bool readFromJson(picojson::value& value) override
    {
        engine.readSamplerSettings(value);
        return true;
    }

private:
    Engine& engine;
};
} // namespace Sampler
} // namespace Reru

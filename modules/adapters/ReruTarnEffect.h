#pragma once

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqDSP.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "engine/modules/ReruEffect.h"
#include "modules/adapters/ReruTarnSettings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace Duzar::Ruzave
{
class AmpSimulator;
class DimensionChorus;
class Maximizer;
class MultiChorus;
class StereoReverb;
class Vinyl;
class VocalDoubler;
} // namespace Duzar::Ruzave

namespace Vuvazi
{
class IShellServices;
struct HostTransport;
} // namespace Vuvazi

namespace Reru
{
/** The latency in frames of a wrapped effect, from its "ltcy" property (0 when it has none). A
    class whose "ltcy" query changes its settings specialises this to read the latency without
    that side effect. */
template <class T> struct TarnLatency
{
    static std::int64_t read(T& effect)
    {
        std::size_t size = 0;
        const void* data = effect.getProperty(Duzar::Ruzave::fourCharCode("ltcy"), &size);
        return latencyFromProperty(data, size);
    }
    /** A 32- or 64-bit integer answer, negatives as 0. */
    static std::int64_t latencyFromProperty(const void* data, std::size_t size)
    {
        std::int64_t value = 0;
        if (data != nullptr && size == sizeof(std::int32_t)) value = *static_cast<const std::int32_t*>(data);
        if (data != nullptr && size == sizeof(std::int64_t)) value = *static_cast<const std::int64_t*>(data);
        return value > 0 ? value : 0;
    }
};

/** The maximizer's "ltcy" query sets its look-ahead the first time: its latency is read directly. */
template <> struct TarnLatency<Duzar::Ruzave::Maximizer>
{
    static std::int64_t read(Duzar::Ruzave::Maximizer& effect);
};

/** What follows a re-prepare of T (a transport clear, a new rate): nothing for most classes. A
    class whose prepare keeps its tail specialises this to empty it, since a cleared module must
    fall silent. */
template <class T> struct TarnReprepare
{
    static void after(T&) {}
};

/** The room reverb's prepare keeps its lines: its clear command empties them at the next block. */
template <> struct TarnReprepare<Duzar::Ruzave::StereoReverb>
{
    static void after(Duzar::Ruzave::StereoReverb& effect);
};

/** The alignment a module over T is allocated with, beyond what T itself declares: the amp
    simulator is placed on a 32-byte boundary. */
template <class T> inline constexpr std::size_t tarnAlignment = alignof(T);
template <> inline constexpr std::size_t tarnAlignment<Duzar::Ruzave::AmpSimulator> = 32;

/** Whether the module tells T of silent input, letting it sleep once its tail has run out. A
    class that would still play after its tail countdown ends (its count is shorter than its
    voices' delays or its look-ahead, or it plays on silence) is never told: it keeps processing. */
template <class T> inline constexpr bool tarnSleeps = true;
template <> inline constexpr bool tarnSleeps<Duzar::Ruzave::DimensionChorus> = false;
template <> inline constexpr bool tarnSleeps<Duzar::Ruzave::Maximizer> = false;
template <> inline constexpr bool tarnSleeps<Duzar::Ruzave::MultiChorus> = false;
template <> inline constexpr bool tarnSleeps<Duzar::Ruzave::Vinyl> = false;
template <> inline constexpr bool tarnSleeps<Duzar::Ruzave::VocalDoubler> = false;

/** What every adapter module shares, whatever effect it wraps: the stream information the effect
    sees, the settings, the mapping of the engine's parameters onto the effect's descriptors
    (engine parameters 0 to 4 are the effect base's, 5 + k is the effect's k), the tempo and song
    position pushed before the effect processes, and the effect's reset hook run between blocks
    at the engine's idle event. Always one voice: the single effect cannot serve a voice per
    note. */
class ReruTarnEffectBase : public Duzar::Ruzave::vqDSP_Parent, public ReruEffect
{
public:
    /** The one voice: forwards rendering, parameters and re-preparing to the module's effect. */
    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        /** The effect processes the frames in place, in pieces no longer than its block size. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** Indices from 5 reach the effect; the effect base's parameters do not. */
        void setParameter(std::int32_t index, float value) override;
        /** Re-prepares the effect, which clears its state. */
        void prepare() override;
    };

    /** Flag of the effect's tempo notice: the tempo changed. */
    static constexpr std::int32_t tempoChangedFlag = 0x20;
    /** Host tempos outside this range are not passed on. */
    static constexpr double minimumTempo = 1.0;
    static constexpr double maximumTempo = 1000.0;

    ~ReruTarnEffectBase() override;

    /** The wrapped effect. */
    virtual Duzar::Ruzave::vqDSP& getWrappedEffect() = 0;
    /** The wrapped effect's latency in frames; 0 for most effects. */
    virtual std::int64_t getLatency() = 0;
    /** Called after the voice re-prepared the effect. */
    virtual void afterReprepare() = 0;

    /** The processing rate changed: the stream information follows and the effect is prepared once. */
    void setSampleRate(float rate) override;
    std::int32_t getNumParameters() override;
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::int32_t getParameterKind(std::int32_t index) override;
    std::int32_t getParameterAutomationKind(std::int32_t index) override;
    std::pair<float, float> getParameterRange(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t) override { return false; }
    float parseParameterText(std::int32_t index, const std::string& text) override;
    float normalizeParameterValue(std::int32_t index, float value) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    /** Pushes the host tempo, then the module base's tick. */
    void controlTick() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    bool needsVoiceRefresh1() override { return tarnSettings->clearOnTransportStart; }
    bool needsVoiceRefresh2() override { return tarnSettings->clearOnTransportStop; }
    /** Message thread: queues the effect's reset hook to run on the audio thread between blocks. */
    void onIdle() override;
    /** Level 0 (a voice per note) is taken as 1: all voices would drive the one effect. */
    void setProcessingLevel(std::uint8_t level) override;

    /** While a tempo is known: at every control tick, the last good host tempo goes into the
        stream information and the effect hears a tempo notice. */
    void updateTempo();
    /** Runs the effect's reset hook now (the audio thread, between blocks). */
    void runIdle();

    /** True while the effect's last piece was silent input after its tail had run out: it
        skipped its work and the module wrote silence. */
    bool isEffectAsleep() const { return asleep; }

    Duzar::Ruzave::vqStreamInfo& getStreamInfo() { return streamInfo; }
    ReruTarnSettings& getTarnSettings() { return *tarnSettings; }
    /** The position in beats the module advances by itself while the host gives none. */
    double getOwnPosition() const { return ownPosition; }

protected:
    ReruTarnEffectBase(ReruInstrument* owner, const std::string& uid);

    /** Fills the stream information from the engine: rate, control period as block size, two
        channels each way, tempo. Before the effect's first prepare. */
    void initialiseStreamInfo();

private:
    struct IdleTicket;

    /** The descriptor of engine parameter index, null for the effect base's parameters. */
    const Duzar::Ruzave::vqParameterDescriptor* descriptorOf(std::int32_t index);
    /** Runs the effect over the frames, writing the song position before each piece. */
    void renderEffect(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames);
    void writePosition(const Vuvazi::HostTransport* transport, std::int32_t frameInCall);
    static void runQueuedIdle(void* ticket, void*);

    Duzar::Ruzave::vqStreamInfo streamInfo;
    Vuvazi::IShellServices* shell = nullptr;
    /** The shell's transport (null without one), read at every piece. */
    const Vuvazi::HostTransport* hostTransport = nullptr;
    ReruTarnSettings* tarnSettings;
    double lastGoodTempo = 120.0;
    bool tempoKnown = false;
    bool asleep = false;

protected:
    /** False for classes that must not hear of silence (see tarnSleeps). */
    bool tellsSilence = true;
    /** The wrapped effect, as getWrappedEffect answers, for the render without its virtual call. */
    Duzar::Ruzave::vqDSP* wrappedEffect = nullptr;

private:
    double ownPosition = 0.0;
    IdleTicket* idleTicket;
};

/** The engine effect module over the DSP library's effect class T: the adapter owns one T,
    constructed with itself as parent, and prepares it at construction with the engine's stream.
    The effect is aligned as T asks, or more where tarnAlignment says so, and the module with it:
    new and delete then take the aligned allocation. */
template <class T> class ReruTarnEffect final : public ReruTarnEffectBase
{
public:
    using Voice = ReruTarnEffectBase::Voice;

    ReruTarnEffect(ReruInstrument* owner, const std::string& uid)
        : ReruTarnEffectBase(owner, uid), effect(make())
    {
        tellsSilence = tarnSleeps<T>;
        wrappedEffect = &effect;
        initialiseStreamInfo();
        effect.prepare(&getStreamInfo());
    }

    /** The creator the effect factory calls; new honours T's alignment. */
    static ReruEffect* create(ReruInstrument* owner, const std::string& uid)
    {
        return new ReruTarnEffect<T>(owner, uid);
    }

    /** The record every module of this class answers with (set when the key is registered). */
    static void setPluginInfo(const ReruPluginInfo* info) { record = info; }
    const ReruPluginInfo& getPluginInfo() override
    {
        static const ReruPluginInfo none{};
        return record != nullptr ? *record : none;
    }

    Duzar::Ruzave::vqDSP& getWrappedEffect() override { return effect; }
    T& getEffect() { return effect; }
    std::int64_t getLatency() override { return TarnLatency<T>::read(effect); }
    void afterReprepare() override { TarnReprepare<T>::after(effect); }

private:
    T make()
    {
        // Classes with a third constructor argument get true (their extended mode).
        if constexpr (std::is_constructible_v<T, Duzar::Ruzave::vqDSP_Parent*, Duzar::Ruzave::vqStreamInfo*,
                                              bool>)
            return T(this, nullptr, true);
        else
            return T(this, nullptr);
    }

    static inline const ReruPluginInfo* record = nullptr;
    alignas(T) alignas(tarnAlignment<T>) T effect;
};
} // namespace Reru

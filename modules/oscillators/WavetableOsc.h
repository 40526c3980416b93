#pragma once

#include "engine/modules/ReruOsc.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/Registry.h"
#include "framework/threads/ThrottledAction.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vuvazi
{
class IBlockSizeBuffers;
class MainTimer;
} // namespace Vuvazi

namespace Reru
{
class InMemorySampleData;
class SampleMetaData;
} // namespace Reru

namespace Reru::Osc
{
class WavetableDefinition;

/** One wavetable: a band-limited definition per row, in row order. */
using WavetableSet = std::vector<std::unique_ptr<WavetableDefinition>>;

/** The wavetable sets alive in the process by name, so modules naming one wavetable share its
    set. Holds them weakly: a set goes with its last module, and is built again on the next
    request. Message thread only (no lock). Process-wide through Vuvazi::Executionner. */
class WavetableDataRegistry : public Vuvazi::Registry<std::weak_ptr<WavetableSet>>
{
public:
    /** The live set under the key, or null (absent or already released). */
    std::shared_ptr<WavetableSet> find(const std::string& key) const { return lookup(key).lock(); }
    /** Enters the set unless a live one holds the key. */
    void registerSet(const std::string& key, const std::weak_ptr<WavetableSet>& set)
    {
        auto found = names.find(key);
        if (found == names.end())
            names.emplace(key, set);
        else if (found->second.expired())
            found->second = set;
    }
};

/** The wavetable oscillator module ("@WTOSC"): plays one row of a wavetable set through four
    detuned, panned lanes and crossfades between rows as "Index" moves. The set is built (or
    shared) on the message thread and published to the voices through an atomic pointer, a
    publication serial and a reader count: the old set is released only once no voice reads it.
    Its render parts are declared here and defined in headers of their own, so a voice can use
    them without the module's own header. */
class WavetableOsc : public ReruOsc, public Vuvazi::ISampleDataProviderInterface
{
public:
    class VectorDezipper;
    class WavetableRenderer;
    class Voice;
    class MemorySamplePlayerSettings;
    class WavetableChanger;

    static constexpr const char* systemFolder = "wavetables/";
    static constexpr const char* notAWavetableText = "This file is not a wavetable";
    static constexpr std::int32_t numParameters = 30;
    enum Parameter : std::int32_t
    {
        indexParameter = 11,
        detuneParameter = 12,
        panLaneParameter = 16,
        volumeParameter = 20,
        crossfadeParameter = 24,
        wavetableSelectParameter = 25,
        phaseParameter = 26,
    };

    WavetableOsc(ReruInstrument* owner, const std::string& uid);
    ~WavetableOsc() override;

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    void start() override;
    std::int32_t getNumParameters() override { return numParameters; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    bool isBipolarParameter(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    void setParameter(std::int32_t index, float value) override;
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;

    // Display data.
    int getNumWaveforms() override { return 1; }
    /** The current row's table for note 0 over L points; zeros without a set. Caller owns it. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return getName(); }

    // Wavetable loading (message thread).
    /** Chooses the wavetable by name: the same name again does nothing; the name is kept even
        when it fails to load. fromProject reads it as a sample description of the content. */
    void setWavetable(const std::string& name, bool fromProject);
    SampleMetaData* openWavetableSampleFile(const std::string& name);
    void loadFromSampleDescription(SampleMetaData* description);
    void useWavetableData(const std::shared_ptr<InMemorySampleData>& data);
    std::shared_ptr<WavetableSet> createWavetableSet(const std::shared_ptr<InMemorySampleData>& data);
    bool isWavetableSample(const SampleMetaData* description) const;
    void reloadSystemWavetables();
    /** Makes set the one the voices play; waits until no voice reads the previous one. */
    void publishWavetableSet(std::shared_ptr<WavetableSet> set);

    // Accessors.
    MemorySamplePlayerSettings& getPlayerSettings() { return *playerSettings; }
    std::int64_t getNumWavetables() const;
    std::int64_t getWavetableLength() const;
    int getTablesPerOctave() const;
    bool getRemoveRipples() const;
    bool getFixedTableSize() const;
    int getInterpolation() const;
    int getOversamplingFactor() const;
    float getLevelsDezipTime() const;
    float getPhaseDezipTime() const;
    static float getCrossfadeTime(bool allowBelowMinimum, float value);
    std::int64_t getWavetableMemorySize() const;
    std::string getSystemWavetableName(float value) const;
    float findSystemWavetable(const std::string& name) const;
    const std::vector<std::string>& getSystemWavetables() const { return systemWavetables; }
    const std::string& getWavetableName() const { return wavetableName; }
    std::shared_ptr<WavetableSet> getWavetableSet() const { return setOwner; }
    /** The changer's timer (the plug-in's main timer unless a test gives another). */
    void setChangerTimer(Vuvazi::MainTimer* timer);
    WavetableChanger* getChanger() const { return changer.get(); }
    /** How many sets this module has built itself (not taken from the registry). */
    int getBuildCount() const { return buildCount; }

    // What the voices read on the audio thread.
    const WavetableSet* getPublishedSet() const { return published.load(std::memory_order_seq_cst); }
    std::uint64_t getPublicationSerial() const { return serial.load(std::memory_order_seq_cst); }
    void beginRead() { readers.fetch_add(1, std::memory_order_seq_cst); }
    void endRead() { readers.fetch_sub(1, std::memory_order_seq_cst); }
    std::int64_t getReaderCount() const { return readers.load(std::memory_order_seq_cst); }
    Vuvazi::IBlockSizeBuffers& getScratch() { return *scratch; }

private:
    Vuvazi::MainTimer* findMainTimer() const;

    std::shared_ptr<WavetableSet> setOwner;
    std::atomic<const WavetableSet*> published{nullptr};
    std::atomic<std::uint64_t> serial{0};
    std::atomic<std::int64_t> readers{0};
    std::string wavetableName;
    std::vector<std::string> systemWavetables;
    std::unique_ptr<WavetableChanger> changer;
    Vuvazi::MainTimer* changerTimer = nullptr;
    std::unique_ptr<Vuvazi::IBlockSizeBuffers> scratch;
    std::unique_ptr<MemorySamplePlayerSettings> playerSettings;
    int buildCount = 0;
};

/** The module's own settings, chained behind the oscillator settings in the same JSON object.
    Read values are clamped to what the tables and kernels support. */
class WavetableOsc::MemorySamplePlayerSettings : public ReruPlugin::Settings
{
public:
    void writeToJson(picojson::value& value) override;
    bool readFromJson(picojson::value& value) override;
    void resetToDefaults() override;

    std::int64_t oversampleAmount = 0;
    std::int64_t tablesPerOctave = 5;
    std::int64_t interpolation = 0;
    bool removeRipples = true;
    bool fixedTableSize = true;
    float levelsDezipTimeMillis = 20.0f;
    float phaseDezipTimeMillis = 20.0f;
    std::int64_t numWavetables = 128;
    std::int64_t wavetableLength = 2048;
    std::int64_t numWavetablesIdx = 3;
    std::int64_t wavetableLengthIdx = 2;
};

/** Loads the system wavetable "WavetableSelect" names, 100 ms after the last change. */
class WavetableOsc::WavetableChanger : public Vuvazi::ThrottledAction
{
public:
    WavetableChanger(WavetableOsc& module, Vuvazi::MainTimer* timer) : ThrottledAction(timer), module(module)
    {
    }
    ~WavetableChanger() override = default;
    void run() override;

private:
    WavetableOsc& module;
};
} // namespace Reru::Osc

#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"
#include "modules/modulators/OutputDisplay.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "lSNAP": a grid of up to 16 x 4 snapshots of eight values. "X" and "Y" pick a position; the
    module blends the four snapshots around it into its parameters "Input1".."Input8", which are
    also its outputs. "Snapshot" stores the eight Inputs into the cell nearest the position. */
class ReruSnapshotModulator : public ReruModulator
{
public:
    static constexpr std::int32_t xParameter = 7;
    static constexpr std::int32_t yParameter = 8;
    static constexpr std::int32_t snapshotParameter = 9;
    static constexpr std::int32_t selectXParameter = 10;
    static constexpr std::int32_t selectYParameter = 11;
    static constexpr std::int32_t firstInputParameter = 12;
    static constexpr std::int32_t numValues = 8;
    static constexpr std::int32_t maxColumns = 16;
    static constexpr std::int32_t maxRows = 4;
    /** Control ticks during which X and Y start no morph after a state was restored. */
    static constexpr std::int32_t holdTicksAfterState = 16;

    class ReruSnapshotModulatorSettings : public ReruPlugin::Settings, public OutputDisplaySettings<8>
    {
    public:
        ReruSnapshotModulatorSettings() { resetToDefaults(); }

        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** The eight values of cell (x, y), column-major. */
        float* cell(std::int64_t x, std::int64_t y) { return grid[x][y]; }

        float grid[maxColumns][maxRows][numValues] = {};
        std::int64_t gridWidth = 2;
        std::int64_t gridHeight = 2;
        bool ignoreXYAfterSettingsState = false;
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);

        void setParameter(std::int32_t index, float value) override;
        /** Drops a pending morph before the parameters reach the voice. */
        void markAllocated() override;
        /** Makes a morph pending. */
        void settingsChanged() override;
        /** After a state restore: with the hold setting, no morph for the next 16 ticks. */
        void reprepare() override;
        void computeOutput() override;
        float getOutput(std::int32_t index) override;

        bool morphPending = true;
        std::int32_t xyHoldTicks = 0;

    private:
        ReruSnapshotModulator& owner() const { return *static_cast<ReruSnapshotModulator*>(module); }
        float valueOf(std::int32_t index) const;
        void store();
    };

    ReruSnapshotModulator(ReruInstrument* owner, const std::string& uid);
    ~ReruSnapshotModulator() override;

    std::int32_t getNumParameters() override { return firstInputParameter + numValues; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** Stores the value; "Select X" and "Select Y" also move "X" and "Y", except while stored
        values are applied. */
    void setParameter(std::int32_t index, float value) override;
    /** Applies stored values as they were saved: the stored "X" and "Y" are kept. */
    void setParameterValues(const picojson::array& values, const picojson::value& state) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    std::int32_t getNumModulatorOutputs() override { return numValues; }
    std::string getDefaultOutputName(std::int32_t index) override;
    bool hasCustomOutputNames() override { return true; }

    /** Writes the blend of the grid at (x, y) into "Input1".."Input8". */
    void morph(float x, float y);

    ReruSnapshotModulatorSettings snapshotSettings;

private:
    bool applyingStoredValues = false;
};
} // namespace Reru

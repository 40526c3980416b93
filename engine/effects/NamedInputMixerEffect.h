#pragma once

#include "engine/effects/NamedInputEffect.h"
#include "framework/modules/IBlockSizeBuffers.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Reru
{
/** "NamedInMixer": mixes the tapped signals of up to eight named outputs, each through its own
    smoothed "Mix" gain, into the signal at its place by "Dry/Wet". */
class NamedInputMixerEffect : public NamedSourceReader
{
public:
    static constexpr int numSlots = ResolvedSources::capacity;
    static constexpr std::int32_t firstMixParameter = numEffectParameters;

    /** "numSlots" (slots in use, 0 to 8) and "dezipperTimeMs" (gain smoothing; 0: none). */
    class NamedInputMixerEffectSettings : public ReruPlugin::Settings
    {
    public:
        NamedInputMixerEffectSettings() { resetToDefaults(); }
        void writeToJson(picojson::value& value) override;
        /** Defaults first, then every key present; always succeeds. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** The slots the audio thread renders: "numSlots" within 0 to 8. */
        int getSlotsInUse() const;

        std::atomic<std::int64_t> slots{2};
        std::atomic<float> dezipperTimeMs{10.0f};
    };

    class Voice : public ReaderVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        void detachOwner() override;
        void settingsChanged() override;
        void reloadParameters() override;
        void prepare() override;

        SourceLink links[numSlots];
        DryWetSmoother gains[numSlots];

    private:
        void updateCoefficients();
    };

    NamedInputMixerEffect(ReruInstrument* owner, const std::string& uid);

    const ReruPluginInfo& getPluginInfo() override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    std::int32_t getNumParameters() override { return numEffectParameters + numSlots; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    void start() override;

    /** Sets one slot (0 to 7); the active voices resolve again. */
    void setSlotSource(int slot, const std::string& uid, std::int64_t tap);
    void clearSources();
    int getNumSlots() const { return mixerSettings.getSlotsInUse(); }
    float getDezipperTimeMs() const { return mixerSettings.dezipperTimeMs.load(); }

    /** Adds "sources": all eight records, whatever "numSlots" says. */
    void getProgramState(picojson::object& program, bool asState) override;
    bool setProgramState(picojson::value& program, bool asState) override;
    void writeRoutingState(picojson::object& state) const;
    /** Empties the eight records, then reads the "sources" array into slots 0, 1, ... (entries that
        are not objects stay empty; more than eight are ignored). Running voices keep their links. */
    bool readRoutingState(const picojson::object& state);

    NamedInputMixerEffectSettings mixerSettings;
    /** The mix accumulator, sized at start. */
    Vuvazi::IBlockSizeBuffers scratch{2, 0};
};
} // namespace Reru

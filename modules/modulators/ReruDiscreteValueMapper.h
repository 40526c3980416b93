#pragma once

#include "engine/modules/ReruModulator.h"
#include "engine/modules/ReruModulatorVoice.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** "nValueMapper": maps its "Value" onto a typed list of integers, each divided by a step count:
    the nearest entry (ties up) or a straight line between neighbours. */
class ReruDiscreteValueMapper : public ReruModulator
{
public:
    static constexpr std::int32_t valueParameter = 7;

    /** A parsed list as the audio thread reads it: never changed once published. */
    struct MappedValues
    {
        std::vector<float> values;
        bool interpolate = false;
    };

    class ReruDiscreteValueMapperSettings : public ReruPlugin::Settings
    {
    public:
        ReruDiscreteValueMapperSettings();
        ~ReruDiscreteValueMapperSettings() override;
        ReruDiscreteValueMapperSettings(const ReruDiscreteValueMapperSettings&) = delete;
        ReruDiscreteValueMapperSettings& operator=(const ReruDiscreteValueMapperSettings&) = delete;

        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** Rebuilds the list from mapping and nsteps and publishes it; a mapping that is not an
            array of at least two integers falls back to "[ 1, 2, 3, 4 ]" without interpolation
            (the text is replaced). Answers the error text, empty when the mapping parsed. Every
            caller is quiet: nothing is shown. Message thread. */
        std::string parseMapping(bool quiet);

        /** The mapped value of x with the published list. Any thread, allocation-free. */
        float map(float x) const;

        std::int64_t nsteps = 4;
        std::string mapping = "[ 1, 2, 3, 4 ]";
        bool interpolate = false;
        /** The values of the published list (message thread). */
        const std::vector<float>& values() const { return published.load()->values; }

    private:
        /** Swaps in the new list, waits for readers of the old one, then frees it. */
        void publish(MappedValues* list);

        std::atomic<MappedValues*> published{nullptr};
        mutable std::atomic<std::int64_t> readers{0};
    };

    class Voice : public ReruModulator::ModulatorVoice
    {
    public:
        using ReruModulator::ModulatorVoice::ModulatorVoice;
        /** The voice's own "Value" mapped with the module's current list. */
        float getOutput(std::int32_t) override;
    };

    ReruDiscreteValueMapper(ReruInstrument* owner, const std::string& uid);
    ~ReruDiscreteValueMapper() override;

    std::int32_t getNumParameters() override { return 8; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    bool hasCustomOutputNames() override { return true; }

    ReruDiscreteValueMapperSettings mapperSettings;
};
} // namespace Reru

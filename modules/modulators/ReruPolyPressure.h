#pragma once

#include "modules/modulators/ReruMidiModulator.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "nPAft": each voice follows the key pressure of its own note (or, in mono mode, the channel
    pressure) through the transfer law. A new note starts from pressure 0. */
class ReruPolyPressure : public ReruMidiModulator
{
public:
    class PolyPressureSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override { mono = false; }

        bool mono = false;
    };

    class Voice : public ReruMidiModulator::Voice
    {
    public:
        using ReruMidiModulator::Voice::Voice;

        /** "Min", "Max" or "Shape" recompute the output from the held pressure. */
        void setParameter(std::int32_t index, float value) override;
        void resetValue() override;
        void polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure) override;
    };

    ReruPolyPressure(ReruInstrument* owner, const std::string& uid);
    ~ReruPolyPressure() override;

    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
    /** Every active voice on the message's channel and note follows the pressure. */
    void polyPressure(std::int8_t channel, std::uint8_t note, std::uint8_t pressure) override;
    /** In mono mode every active voice follows the pressure; otherwise nothing. */
    void channelPressure(std::int8_t channel, std::uint8_t pressure) override;

    PolyPressureSettings pressureSettings;

private:
    template <class F> void forEachPressureVoice(F&& function);
};
} // namespace Reru

#pragma once

#include "modules/effects/DelayLineEffect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** "@Slowdown": a tape stop. It keeps recording its input into a long buffer; while "Engaged" a
    read head that started at the record position plays the recording back at "Speed" (between
    the settings' minimum and 1) with linear interpolation, so the output falls behind the input
    and drops in pitch; disengaged, the input passes. */
class SlowdownEffect : public DelayLineEffect
{
public:
    static constexpr std::int32_t speedParameter = 5;
    static constexpr std::int32_t engagedParameter = 6;

    class ReruSlowdownSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        /** The recording length held to 0.01 .. 120 s (NaN gives 0.01 s). */
        float bufferSeconds() const;
        /** The slowest speed held to 0 .. 1 (NaN gives 0). */
        float minimumSpeed() const;

        float maxLengthSeconds = 20.0f;
        float minPlaybackpeed = 0.25f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        /** Resizes the recording for the module's current rate (keeping what it holds), then
            pushes every parameter again. */
        void reloadParameters() override;
        /** Write index and read position back to 0. */
        void prepare() override;

        /** uint(rate x seconds + 1) samples. */
        std::size_t recordingLength() const;

        std::vector<float> left, right;
        std::uint64_t write = 0;
        /** In double precision: a float loses the sub-sample part of positions past 2^19 (a 20 s
            recording at 44100 Hz holds 882001 samples). */
        double readPosition = 0.0;
    };

    SlowdownEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 2; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The playback speed of a "Speed" value, within minimum .. 1. */
    float speedOf(float v) const;

    ReruSlowdownSettings slowdownSettings;
};
} // namespace Reru

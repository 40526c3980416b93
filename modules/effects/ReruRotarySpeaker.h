#pragma once

#include "modules/effects/DelayLineEffect.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** The sample delay samples before the one at index written of a line, linearly interpolated;
    the position is computed in double precision and brought into the line. */
float readLine(const float* samples, std::int32_t length, std::int32_t written, float delay);

/** "@RotarySpeaker": the stereo input summed to mono and split by two resonant state-variable
    low-passes into a low band and a horn band; each band gives two copies whose amplitude follows
    triangle rotors, sent through cross-fed fixed delays and through Doppler lines whose delay
    follows the same rotors, and mixed to stereo against the dry input by "Dry/Wet". */
class ReruRotarySpeaker : public DelayLineEffect
{
public:
    static constexpr std::int32_t bottomSpeedParameter = 5;
    static constexpr std::int32_t topSpeedParameter = 6;
    static constexpr std::int32_t splitFrequencyParameter = 7;
    static constexpr std::int32_t splitRezParameter = 8;
    static constexpr std::int32_t hornFrequencyParameter = 9;
    static constexpr std::int32_t hornRezParameter = 10;

    class RotarySpeakerSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override;

        float minLowSpeedRpm = 40.0f;
        float maxLowSpeedRpm = 342.0f;
        float minUpSpeedRpm = 48.0f;
        float maxUpSpeedRpm = 400.0f;
        float minSplitFrequency = 100.0f;
        float maxSplitFrequency = 400.0f;
        float minHornFrequency = 500.0f;
        float maxHornFrequency = 1700.0f;
    };

    /** The longest delay, in milliseconds, at which each Doppler line (C, D, E, F) is read (its
        rotor's phase stays within 0..1). Lines of a second each held 4 x fs samples per voice
        of which no read reaches past the last 26 ms; a line as long as its reach plus the
        interpolation's next sample and one for rounding reads the same samples at the same
        fractions, so the output is the same bit for bit and a voice of a per-note rack holds
        about 23 KB instead of 720 KB at 44.1 kHz. */
    static constexpr float dopplerReachMs[4] = {4.0f, 4.6f, 21.0f, 26.0f};

    /** A line of samples with its write and read positions. */
    struct DelayLine
    {
        std::int32_t write = 0;
        std::int32_t read = 0;
        std::vector<float> samples;

        std::int32_t length() const { return static_cast<std::int32_t>(samples.size()); }
    };

    /** A triangle between 0 and 1 that reflects at both ends. */
    struct Rotor
    {
        float phase = 0.0f;
        float step = 0.0f;

        float advance()
        {
            phase += step;
            if (phase > 1.0f)
            {
                phase = 2.0f - phase;
                step = -step;
            }
            else if (phase < 0.0f)
            {
                phase = -phase;
                step = -step;
            }
            return phase;
        }
        /** A new speed in the direction the rotor is going. A step beyond a whole phase per
            sample (above 30 x fs RPM) is held at one, so that the phase stays within 0..1 and
            the Doppler reads within their lines. */
        void setSpeed(float magnitude)
        {
            const float held = std::clamp(magnitude, -1.0f, 1.0f);
            step = step < 0.0f ? -held : held;
        }
    };

    /** A state-variable filter whose low-pass output is held to +-1. */
    struct Filter
    {
        float lp = 0.0f, bp = 0.0f, hp = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
        float g = 0.3249197f, k = 1.0f, d = 0.7547627f, a = 0.2452373f, e = 0.9261982f;
        float lastCutoff = 0.1f;
        float lastResonance = -1.0f;

        /** Answers whether the coefficients changed. */
        bool setCutoff(float normalised);
        bool setResonance(float v);
        void updateCoefficients();
        float process(float x);
        void clear() { lp = bp = hp = s1 = s2 = 0.0f; }
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** Sizes the lines for the module's current rate, then pushes every parameter again. */
        void reloadParameters() override;
        /** Clears the voice: rotor phases 0, 0.5, 0, 0.5, filter states and every line. */
        void prepare() override;

        /** The lines for the rate: the fixed ones 40 and 35 ms, each Doppler line as long as
            the longest delay it is read at (dopplerReachMs) and two samples more. */
        void sizeLines();

        DelayLine fixedA, fixedB;
        DelayLine hornFirst, hornSecond, lowFirst, lowSecond; // C, D, E, F
        Rotor rotors[4];
        Filter split, horn;
        float sampleRate = 44100.0f;
    };

    ReruRotarySpeaker(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 6; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The physical value of an own parameter: RPM for the speeds, Hz for the frequencies, the
        value itself for the resonances. */
    float mappedValue(std::int32_t index, float v) const;

    RotarySpeakerSettings rotarySettings;
};
} // namespace Reru

#pragma once

#include "modules/effects/DelayLineEffect.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
/** "@GranularShifter": one octave up. The input is written into a loop of "Delay Size" seconds;
    two or four taps spread evenly round it move through it at twice the write speed, each adding
    the two frames it passes, and each tap fades out linearly as it nears the write position, over
    the share of the loop that "Fade Range" sets. */
class GranularShifterEffect : public DelayLineEffect
{
public:
    static constexpr std::int32_t fadeRangeParameter = 5;
    static constexpr std::int32_t delaySizeParameter = 6;
    static constexpr std::int32_t fourTapsParameter = 7;

    struct Frame
    {
        float left = 0.0f;
        float right = 0.0f;
    };

    class Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth);
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void setParameter(std::int32_t index, float value) override;
        /** Sizes the ring for the module's current rate, then pushes every parameter again. */
        void reloadParameters() override;
        /** Zeroes the ring; the positions stay. */
        void prepare() override;

        /** The next position round the loop. */
        std::uint64_t next(std::uint64_t i) const
        {
            return i + 1 >= static_cast<std::uint64_t>(loopLength) ? 0 : i + 1;
        }
        /** The gain of a tap at that position against the write index. */
        float tapGain(std::uint64_t tap) const;
        /** Write index one before the loop's start, taps at its quarters. */
        void resetPositions();

        std::vector<Frame> ring;
        std::uint64_t write = 0;
        std::uint64_t taps[4] = {0, 0, 0, 0};
        float fade = 0.125f;
        std::int32_t loopLength = 1;

        /** A new delay size restarts the taps elsewhere in the ring: the taps of the loop before
            go on reading it (its writer no longer writes) and fade out over this many frames
            while the new ones fade in, so the jump does not click. */
        static constexpr std::int32_t crossfadeFrames = 256;
        struct Outgoing
        {
            std::uint64_t write = 0;
            std::uint64_t taps[4] = {0, 0, 0, 0};
            std::int32_t length = 1;
            std::int32_t span = 0;
            /** Frames of the fade still to run; 0: none. */
            std::int32_t remaining = 0;
        } outgoing;
        /** Whether the ring holds what the voice played since it was cleared or resized: only
            then is there a sound to fade out. */
        bool rendered = false;

    private:
        /** A ring of one second at the rate (two frames at least); false when it had that size. */
        bool sizeRing();
        /** n frames (at most a crossfade's) with the outgoing taps fading out. */
        void renderCrossfade(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n,
                             float mix, bool fourTaps);
    };

    GranularShifterEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 3; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    std::string getParameterDisplay(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    /** The loop length in seconds of a "Delay Size" value. */
    static float delaySeconds(float v) { return v * 0.99f + 0.01f; }
};
} // namespace Reru

#pragma once

#include "dsp/effects/reverbs/SmallReverb.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A gated or reverse drum reverb. Both shapes run on one mono tank line in which every allpass
    delay is the stretch between two positions that all move down one place per sample, so only
    the position designated next can fall below 0 and one test per sample replaces a modulo per
    segment. "Gated" diffuses a burst through six allpasses and a comb of five taps that is cut
    off after the Time; "Reverse" chains eleven allpasses with a second chain of six fed from the
    middle, so the late part swells. A dry signal with its own delay is mixed in. Changes of the
    layout (Pre-Delay, Time, Shape) fade the wet signal out, rebuild and fade it back; a Dry
    Delay change does the same with the dry signal. */
class NonLinearReverb : public SmallReverb
{
public:
    enum Parameter : int64_t
    {
        dryDelay,
        preDelay,
        revTime,
        diffusion,
        lowCut,
        highCut,
        width,
        shape,
        mix,
        parameterCount
    };
    static constexpr int32_t positionCount = 18;

    NonLinearReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~NonLinearReverb() override;

    /** "PTCC": fully wet, and fully wet the default of every instance set up later. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    /** The tank line holds tankSize() + 1 entries. */
    int32_t tankSize() const { return n; }
    int32_t getPosition(int32_t k) const { return positions[k]; }
    int32_t getWrapIndex() const { return wrapIndex; }
    bool isGateOpen() const { return gateOpen; }
    bool isReverse() const { return reverse; }
    /** Of the last gated rebuild: the table row, the multiplier h and the allpass scale e. */
    int32_t getGatedRow() const { return gatedRow; }
    int32_t getGatedMultiplier() const { return gatedMultiplier; }
    float getGatedScale() const { return gatedScale; }
    float getDryTarget() const { return dry.target; }
    float getWetTarget() const { return wet.target; }
    float getCurrentWet() const { return wet.current; }
    float getWidthTarget() const { return widthRamp.target; }
    bool isRebuildPending() const { return rebuildPending; }
    int32_t getMuteCountdown() const { return muteCountdown; }

private:
    void rebuildLayout();
    int32_t delayOffset(float x, float maximumMs) const;

    std::unique_ptr<float[]> inputLine; // 2n + 2 floats, frames interleaved (left at odd p)
    int32_t inputLength = 0;
    int32_t writePosition = 1;
    std::unique_ptr<float[]> tank; // n + 1 floats
    int32_t tankLength = 0;
    int32_t n = 0;
    int32_t positions[positionCount] = {};
    int32_t wrapIndex = 0;
    int32_t preOffset = 0;
    int32_t dryOffset = 0;
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    float cHigh = 1.0f, cLow = 0.0f;
    bool reverse = false;
    bool gateOpen = true;
    bool rebuildPending = false;
    bool dryDelayPending = false;
    int32_t muteCountdown = 0;
    int32_t gatedRow = 0;
    int32_t gatedMultiplier = 0;
    float gatedScale = 0.0f;
};
} // namespace Duzar::Ruzave

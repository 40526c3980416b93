#pragma once

#include "dsp/effects/reverbs/SmallReverb.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A light reverb: the mono input, band-limited, runs through six allpasses and a pre-delay laid
    out on one line, then into a four-line feedback network with damped feedback; the stereo wet
    signal is the line's output plus differences of network taps. Pre-Delay and Size changes fade
    the wet signal out, rebuild the layout and fade it back in. */
class EconomyReverb : public SmallReverb
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        revTime,
        lowCut,
        highCut,
        damping,
        size,
        width,
        mix,
        parameterCount
    };

    EconomyReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~EconomyReverb() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    /** Length of allpass segment k (0 … 5) or of the pre-delay segment (6) on line A. */
    int32_t getSegment(int32_t k) const;
    /** The four network delays (B … E), then the taps on E and D. */
    int32_t getNetworkDelay(int32_t k) const;
    float getFeedback() const { return g; }
    float getAllpassA() const { return gA; }
    float getAllpassB() const { return gB; }
    float getDryTarget() const { return dry.target; }
    float getWetTarget() const { return wet.target; }
    float getCurrentWet() const { return wet.current; }
    bool isRebuildPending() const { return rebuildPending; }
    int32_t getMuteCountdown() const { return muteCountdown; }

private:
    void rebuildLayout();
    void networkDelays(int32_t delays[6]) const;

    std::unique_ptr<float[]> lineA;
    int32_t lineALength = 0; // a + 1
    int32_t a = 0;
    int32_t positions[8] = {};
    std::unique_ptr<float[]> lines[4];
    int32_t c = 0;
    int32_t networkWrite = 0;
    float s1 = 0.0f, s2 = 0.0f, cHigh = 1.0f, cLow = 0.0f, cDamp = 1.0f;
    float d[4] = {};
    float g = 0.0f, gA = 0.35f, gB = 0.3f;
    float networkLength = 0.0f;
    bool rebuildPending = false;
    int32_t muteCountdown = 0;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/reverbs/SmallReverb.h"
#include "dsp/foundation/SetupRecords.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A spring tank. The mono input, pre-delayed, band-limited to 5.5 kHz and decimated, is
    convolved with a stored spring response (a dispersive chirp) at the decimated rate and held
    back to the full rate, smoothed, tilted by a low shelf, diffused by four allpasses and fed
    into a four-line feedback network; the wet output is the chirped signal plus two short taps
    of the network. A Pre Delay change fades the wet signal out, moves the pre-delay and fades it
    back after 0.1 s. The shown seconds of Time do not enter the sound: Time sets the network
    feedback from 0.5 to 0.9. */
class SpringReverb : public SmallReverb
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        revTime,
        lowCut,
        diffusion,
        width,
        mix,
        parameterCount
    };
    static constexpr int32_t ringSize = 1000;

    SpringReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SpringReverb() override;

    /** "PTCC": fully wet, and fully wet the default of every instance set up later. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    /** Where the reads and writes lie, in samples behind the point they follow. */
    struct Layout
    {
        int32_t lineA;        ///< entries of line A less one (a)
        int32_t network;      ///< entries of each network line less one (c)
        int32_t inputRegion;  ///< from the input to the first allpass head
        int32_t secondTap;    ///< the input's second tap behind the first
        int32_t allpasses[4]; ///< the four allpass segments
        int32_t delays[4];    ///< the network lines B … E
        int32_t outputTap;    ///< the two output taps
    };
    Layout layout() const;
    int32_t getDecimation() const { return decimation; }
    int32_t getResponseLength() const { return responseLength; }
    float getFeedbackTarget() const { return feedback.target; }
    float getShelfGainTarget() const { return shelfGain.target; }
    float getWidthTarget() const { return widthRamp.target; }
    float getDryTarget() const { return dry.target; }
    float getWetTarget() const { return wet.target; }
    bool isPreDelayPending() const { return preDelayPending; }

private:
    std::unique_ptr<float[]> lineA;
    int32_t a = 0;
    int32_t inputPosition = 0;
    std::unique_ptr<float[]> network[4];
    int32_t c = 0;
    int32_t networkPosition = 0;
    int32_t preDelayFrames = 0;
    float t = 0.0f;
    AllpassCrossover preFilter, postFilter;
    float held = 0.0f;
    float ring[2 * ringSize] = {};
    int32_t ringIndex = 1;
    const float* response = nullptr;
    int32_t responseLength = 0;
    int32_t decimation = 3;
    int32_t decimationCounter = 1;
    float shelfState = 0.0f;
    float d[4] = {};
    BlockRamp g1, g2, feedback, shelfCoefficient, shelfGain;
    float lowPassCoefficient = 0.0f;
    bool preDelayPending = false;
    int32_t muteCountdown = 0;
};
} // namespace Duzar::Ruzave

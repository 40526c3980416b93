#pragma once

#include "dsp/effects/common/SurroundChannels.h"
#include "dsp/effects/reverbs/ReverbBlend.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/SurroundEarlyReflections.h"
#include "dsp/effects/reverbs/SurroundReverbTail.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** First-order sections on the five reverb paths sharing one coefficient pair. */
struct SurroundOnePoleBank
{
    static constexpr int32_t pathCount = 5;

    /** x: the corner as a fraction of Nyquist. */
    void setLowpass(float x);
    void setHighpass(float x);

    float previousInput[pathCount] = {};
    float output[pathCount] = {};
    float a = 0.0f;
    float b = 0.0f;
};

/** The 5.1 reverb: an input-width matrix spreads the five main channels onto five reverb paths
    (L, R, C, Ls, Rs), which pass early reflections from fifteen rooms (with pre-delay and reverb
    delay) and a five-line tail, are blended reflections against tail, filtered by a high cut,
    returned to the speakers by an output-width matrix and mixed with the dry signal. LFE is neither
    read nor written. Channels 0 L, 1 R, 2 Ls, 3 Rs, 4 C, 5 LFE; a null channel pointer is a silent
    input or an output never written. */
class SurroundReverb : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        erGain,
        roomSize,
        timeMain,
        timeHigh,
        freqHigh,
        highCut,
        mix,
        inWidth,
        erType,
        erSpread,
        reverbDelay,
        density,
        ambience,
        timeLow,
        freqLow,
        outWidth,
        parameterCount
    };
    static constexpr int64_t visibleParameterCount = 8;

    /** Reverb time shown as (0.45 + x) / (1 − x) seconds, "+inf" above 0.99; the reverb itself
        uses the normalised value. The stereo reverb's law, under this reverb's name. */
    class vqParameterTypeW5RevT : public StereoReverb::vqParameterTypeW2RevT
    {
    };

    /** How the five inputs reach the five paths. */
    struct InputMatrix
    {
        float direct = 1.0f;
        float cross = 0.0f;
        float common = 0.0f;
    };
    /** How the five paths reach the speakers: p on the own side, q across, X overall. */
    struct OutputMatrix
    {
        float p = 1.0f;
        float q = 0.0f;
        float scale = 1.0f;
    };

    SurroundReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SurroundReverb() override;

    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** 0.35u³ − 1.35u² + 1: 1 at 0, 0.70625 at 0.5, 0 at 1. */
    static float mixCurve(float u);
    static InputMatrix inputMatrixFor(float x);
    static OutputMatrix outputMatrixFor(float x);
    static const vqParameterDescriptor* descriptors();

    const SurroundEarlyReflections& getEarlyReflections() const { return earlyReflections; }
    const SurroundReverbTail& getTail() const { return tail; }
    const SurroundOnePoleBank& getHighCut() const { return highCutBank; }
    InputMatrix getInputMatrix() const { return inputMatrix; }
    OutputMatrix getOutputMatrix() const { return outputMatrix; }
    float getDryTarget() const { return blend.dry.target; }
    float getWetTarget() const { return blend.wet.target; }
    float getReflectionsTarget() const { return blend.reflections.target; }
    float getTailTarget() const { return blend.tail.target; }
    float getDryGain() const { return blend.dry.current; }
    float getWetGain() const { return blend.wet.current; }
    int64_t getMaximumBlockSize() const { return maximumBlockSize; }

private:
    void spreadInputs(int64_t frames, int64_t offset, const float* const* inputs, float* const* outputs);
    void blendReflections(int32_t frames);
    void writeOutputs(int64_t frames, int64_t offset, const float* const* inputs, float* const* outputs);

    int64_t maximumBlockSize = 0;
    std::unique_ptr<float[]> paths[SurroundEarlyReflections::pathCount];
    std::unique_ptr<float[]> reflections[SurroundEarlyReflections::pathCount];
    SurroundEarlyReflections earlyReflections;
    SurroundReverbTail tail;
    SurroundOnePoleBank highCutBank;
    ReverbBlend blend;
    InputMatrix inputMatrix;
    OutputMatrix outputMatrix;
    bool decayLimited = false;
    SurroundChannels channels;
};
} // namespace Duzar::Ruzave

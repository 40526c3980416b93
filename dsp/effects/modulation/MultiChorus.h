#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/modulation/EmphasisFilter.h"
#include "dsp/effects/modulation/VoiceReadPosition.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The library's chorus of three, four or six voices. Each input is high-passed by a low cut and
    written into its own 55 ms line; the voices read the lines at delays that one LFO sweeps with
    fixed phase offsets between voices, retargeted every 32 samples and glided in between. The
    voice sums are narrowed by Width and mixed with the dry signal; what lies below the low cut
    passes untouched. With the triangle and six voices the lines run in cascade. */
class MultiChorus : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        rate,
        depth,
        preDelay,
        width,
        lowCut,
        mode,
        lfoWave,
        mix,
        parameterCount
    };

    /** Option indices of "Voices". */
    enum Voices : int32_t
    {
        threeVoices,
        fourVoices,
        sixVoices
    };

    MultiChorus(vqDSP_Parent* parent, vqStreamInfo* info);
    ~MultiChorus() override;

    /** Sizes and clears both lines, restarts the LFO and the voices; the lines then fill in
        through a fade. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* descriptors();

    static constexpr int32_t controlPeriod = 32;
    static constexpr int32_t voiceCount = 6;

private:
    enum Form
    {
        fourVoiceForm, ///< "3" and "4": voices 0 to 3
        sixVoiceForm,  ///< "6" with the sine: voices 0 to 5 side by side
        cascadeForm    ///< "6" with the triangle: voices 4 and 5 feed the right line
    };

    template <bool ramping, Form form>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    void controlUpdate();
    float lowCutStep(float input, float& low, float& band, float coefficient) const;
    void advancePhase(float amount);

    int32_t voicesRequested = fourVoices;
    int32_t activeVoices = fourVoices;
    int32_t controlCountdown = 0;
    float controlSmoothing = 0.0f;
    bool parametersChanged = false;

    float depthTarget = 0.0f, preDelayTarget = 0.0f, lowCutTarget = 0.0f;
    float depthSamples = 0.0f, preDelaySamples = 0.0f, lowCutCoefficient = 0.0f;
    BlockRamp widthAmount;
    BlockRamp dryGain;
    BlockRamp wetGain;
    /** Gain of what is written into the lines; its target is always 1. */
    BlockRamp inputFade;

    bool sineShape = true;
    bool activeSineShape = true;
    float phase = 0.0f;
    float phaseIncrement = 0.0f;
    float voicePhaseOffset = 0.0f;
    float centreVoiceGain = 1.0f;

    float lowLeft = 0.0f, bandLeft = 0.0f, lowRight = 0.0f, bandRight = 0.0f;
    EmphasisFilter outputLeft;
    EmphasisFilter outputRight;
    float emphasisCoefficient = 1.45f;

    std::unique_ptr<float[]> leftLine;
    std::unique_ptr<float[]> rightLine;
    /** Positions in use (lineLength + 1) and the guard behind them, as allocated. */
    int32_t positions = 0;
    int32_t guardLength = 0;
    /** The highest write position. */
    int32_t lineLength = 0;
    int32_t writeIndex = 0;
    VoiceReadPosition voices[voiceCount];
};
} // namespace Duzar::Ruzave

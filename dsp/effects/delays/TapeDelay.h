#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A tape echo with one record head and four playback heads. The mono input plus the heads'
    feedback is biased, clipped and bent by a saturation curve, band-limited in proportion to the
    tape speed and written onto a circular tape whose speed wobbles with wow and flutter; the
    write resamples the signal to the moving tape. Each head reads at its own distance behind
    the record head with its own level, pan and bipolar feedback, so halving the speed doubles
    the echo time and a gliding speed bends the pitch. Five head patterns are offered through the
    hidden Preset entry and property 33. */
class TapeDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        sync,
        time,
        speed,
        input,
        output,
        feedback,
        highpass,
        lowpass,
        flutterRate,
        flutter,
        wowRate,
        wow,
        mix,
        firstHead,
        preset = 33,
        visibleCount = 33,
        parameterCount = 34
    };
    enum HeadEntry : int64_t
    {
        headOn,
        headDelay,
        headMix,
        headPan,
        headFeedback,
        headEntries
    };
    static constexpr int32_t headCount = 4;
    static constexpr uint32_t propertyPattern = 33;

    static constexpr int64_t headIndex(int32_t head, HeadEntry entry)
    {
        return firstHead + 5 * (head - 1) + entry;
    }

    struct Glide
    {
        float target = 0.0f;
        float current = 0.0f;
        float step = 0.0f;
    };
    struct Head
    {
        Glide distance, gain, pan, feedback;
    };

    /** Only squared head levels are built: every owner passes true. */
    TapeDelay(vqDSP_Parent* parent, vqStreamInfo* info, bool squaredLevels = true);
    ~TapeDelay() override;

    /** "Tnzz" lowers every head feedback above 0.25 to 0.25 until it is next set. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** 33: the 20 values of the chosen head pattern. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == time; }
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* descriptors();

    float getTapeRate() const { return tapeRate; }
    float getDistance() const { return distance; }
    const Head& getHead(int32_t head) const { return heads[head - 1]; }
    float getSpeedTarget() const { return speedGlide.target; }

private:
    void updateDistance();
    void updateFeedback();
    void updateHeadGain(int32_t head);
    void snapGlides();

    SwappableDescriptor timeDescriptor;
    bool syncOn = false;
    float tapeRate = 44100.0f;
    std::unique_ptr<float[]> tape;
    int32_t N = 0;
    int32_t writePosition = 0;
    float tapePosition = 0.0f;
    float history[3] = {};
    float distance = 0.0f;
    Glide speedGlide, inputGain, dryGain;
    Head heads[headCount];
    float wetGain = 0.0f;
    float wowPhase = 0.0f, wowIncrement = 0.0f, wowDepth = 0.0f;
    float flutterState = 1.0f, flutterCoefficient = 0.0f, flutterDepth = 0.0f;
    float lowCutCoefficient = 0.0f;
    float highPassStates[3] = {};
    float highCutFactor = 0.7f;
    float lastFrequency = -1.0f;
    AllpassCrossover inputFilter, leftFilter, rightFilter, feedbackFilter;
};
} // namespace Duzar::Ruzave

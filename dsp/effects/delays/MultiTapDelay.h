#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A five-tap delay with a routable loop. The filtered mono input goes onto two lines, one that
    also takes the loop's feedback and one that stays clean; five taps read at fractions of a
    master delay, each with a switch, level and pan. The loop is read at one tap's time ("From")
    and fed back at the input or at another tap's time ("To"): a tap beyond the injection point
    hears the repeats, one before it reads the clean line. Every change of a tap or of the
    routing crossfades. Seventeen tap patterns are offered through the hidden Preset entry and
    property 28. */
class MultiTapDelay : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        sync,
        delay,
        feedback,
        from,
        to,
        lowCut,
        highCut,
        mix,
        firstTap,
        preset = 28,
        visibleCount = 28,
        parameterCount = 29
    };
    enum TapEntry : int64_t
    {
        tapOn,
        tapDelay,
        tapLevel,
        tapPan,
        tapEntries
    };
    static constexpr int32_t tapCount = 5;
    static constexpr uint32_t propertyPattern = 28;
    static constexpr uint32_t propertyLoopRuns = 30;
    static constexpr uint32_t propertyFits = 31;

    static constexpr int64_t tapIndex(int32_t tap, TapEntry entry)
    {
        return firstTap + 4 * (tap - 1) + entry;
    }

    /** The free Delay: seconds on a squared law up to maximum, shown in ms below one second;
        typed numbers above the maximum are read as milliseconds. */
    class vqParameterTypeDelay : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeDelay(bool squared, float maximum);
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
        float textToNormalised(const char* text, float current) const override;
        float normalisedToValue(float x) const override;

    private:
        bool squared;
    };

    struct Tap
    {
        int32_t currentDelay = 0;
        int32_t newDelay = 0;
        int32_t targetDelay = -1; ///< −1: no change pending
        float currentLeft = 0.0f, currentRight = 0.0f;
        float newLeft = 0.0f, newRight = 0.0f;
        float targetLeft = 0.0f, targetRight = 0.0f;
        float position = 0.0f;
        float step = 0.0f;

        void process(const float* line, int64_t writeStart, int64_t length, float* outL, float* outR,
                     int64_t n);
        void settle();
    };

    /** Only tap times in percent of the master delay are built: every owner passes true. */
    MultiTapDelay(vqDSP_Parent* parent, vqStreamInfo* info, bool percentTapTimes = true);
    ~MultiTapDelay() override;

    /** 28: the 20 values of the chosen pattern; 30: answers when the loop recirculates; 31:
        answers when the synced time was not halved. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == delay || (index >= firstTap && index < preset && (index - firstTap) % 4 == tapDelay);
    }
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* descriptors();
    static const vqParameterType* delayType();

    float getMasterDelay() const { return master; }
    int32_t getFromTarget() const { return fromTarget; }
    int32_t getToTarget() const { return toTarget; }
    float getFeedbackTarget() const { return feedbackTarget; }
    float getWetScale() const { return wetScale; }
    const Tap& getTap(int32_t tap) const { return taps[tap - 1]; }

private:
    void updateDelayTimes();
    void updateTap(int32_t tap);
    void settle();

    SwappableDescriptor delayDescriptor;
    BeatClock beatClock;
    bool syncOn = true;
    bool fits = true;
    float master = 0.0f;
    int32_t fromTarget = 0, fromCurrent = 0, fromNew = 0;
    int32_t toTarget = 0, toCurrent = 0, toNew = 0;
    float routing = 0.0f;
    float routingStep = 0.0f;
    float feedbackTarget = 0.0f, feedbackCurrent = 0.0f;
    float dryTarget = 1.0f, dryCurrent = 1.0f;
    float fadeIn = 0.0f;
    float wetScale = 0.0f;
    float lowCutCoefficient = 0.0f, highCutCoefficient = 1.0f;
    float inputLowPass = 0.0f, inputHighPass = 0.0f, loopLowPass = 0.0f, loopHighPass = 0.0f;
    bool idle = false;
    std::unique_ptr<float[]> loopLine;
    std::unique_ptr<float[]> cleanLine;
    int64_t lineLength = 0;
    int64_t writePosition = 0;
    int64_t blockLimit = 1;
    Tap taps[tapCount];
};
} // namespace Duzar::Ruzave

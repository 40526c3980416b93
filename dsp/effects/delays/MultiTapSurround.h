#pragma once

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/effects/common/SurroundChannels.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** A five-tap delay for surround: every input channel is summed into one line, five taps read
    it at fractions of a master time (free, or synced in sixteenths) and spread their signal
    over the front and rear pairs with pan and rear controls. The loop takes the signal at one
    tap (From), filters it and writes it back at the input or at another tap (To); it runs only
    while From lies later than To. Channels in the order L, R, Ls, Rs, C; C gets no tap signal.

    A null channel pointer reads as silence and is never written. Without the surround bits in
    the flags word only L and R are read and passed dry; the taps still add into Ls and Rs. */
class MultiTapSurround : public TarnEffect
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
        centreOutput,
        mix,
        firstTap,
        preset = 34,
    };
    /** The parameters of tap t (0 … 4) start at firstTap + tapStride·t. */
    enum TapParameter : int64_t
    {
        tapOn,
        tapDelay,
        tapLevel,
        tapPan,
        tapRear,
    };
    static constexpr int64_t tapStride = 5;
    static constexpr int32_t tapCount = 5;
    static constexpr int32_t channelCount = 5;
    static constexpr int64_t visibleParameters = 34;
    static constexpr int64_t totalParameters = 35;
    static constexpr int32_t presetCount = 6;
    static constexpr int64_t surroundBits = 0x100000 | 0x200000;

    static constexpr int64_t tapIndex(int32_t tap, TapParameter which)
    {
        return firstTap + tapStride * tap + which;
    }

    /** A delay whose range depends on the instance: the master (max 16 sixteenths synced, else
        4 s on a squared law) or a tap (a fraction of the master). Free times below 0.9995 s show
        in whole milliseconds, else in seconds. Typed text above the maximum is taken as
        milliseconds. Each instance owns its type objects, so instances never show each other's
        ranges. */
    class vqParameterTypeDelay : public vqParameterTypeFloat
    {
    public:
        vqParameterTypeDelay(const MultiTapSurround& owner, bool master);
        void valueToText(char* text, size_t size, float x) const override;
        void unitText(char* text, size_t size, float x) const override;
        float textToNormalised(const char* text, float current) const override;
        /** The delay in sixteenths (synced) or seconds (free). */
        float normalisedToValue(float x) const override;
        /** The largest value of the range as the owner stands now. */
        float maximum() const;

    private:
        const MultiTapSurround& owner;
        bool master;
    };

    MultiTapSurround(vqDSP_Parent* parent, vqStreamInfo* info);
    ~MultiTapSurround() override;

    /** 34 (the double quote): the 25 floats of the chosen preset; 36 ("$"): non-null while the
        loop is valid (From later than To); 37 ("%"): non-null while the synced master fits
        without halving. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    /** With Sync on the master follows the tempo (halving without notices). */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override;
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    /** The 25 values (per tap: on, delay fraction, level, pan, rear) of preset 0 … 5. */
    static const float* presetValues(int32_t preset);

    float getMasterDelay() const { return masterDelay; }
    /** The delay (samples) and gains (L, R, Ls, Rs, C) a tap moves to (gains: once a block
        has taken the change up). */
    int32_t getTapDelay(int32_t tap) const
    {
        return taps[tap].pendingDelay >= 0 ? taps[tap].pendingDelay : taps[tap].targetDelay;
    }
    float getTapGain(int32_t tap, int32_t channel) const { return taps[tap].targetGains[channel]; }
    float getDryGain() const { return dryGain.target; }
    float getWetGain() const { return wetGain; }
    float getHighCutCoefficient() const { return highCutCoefficient; }

private:
    struct Tap
    {
        int32_t currentDelay = 0;
        int32_t targetDelay = 0;
        int32_t pendingDelay = -1;
        float currentGains[channelCount] = {};
        float targetGains[channelCount] = {};
        float pendingGains[channelCount] = {};
        bool gainsPending = false;
        bool running = false;
        float phase = 0.0f;
    };
    struct Offset
    {
        int32_t current = 0;
        int32_t target = 0;
        int32_t pending = 0;
    };

    void computeMaster(bool notify);
    void updateTap(int32_t tap);
    int32_t tapOffset(int32_t tap) const;
    void setAgain(int64_t index) { setParameter(index, values[index]); }
    void snapCrossfades();
    void runStretch(const float* const* in, float* const* out, int32_t readChannels, int64_t frames);

    vqParameterTypeDelay masterType;
    vqParameterTypeDelay tapType;
    vqParameterDescriptor ownRows[tapCount + 1];
    BeatClock beatClock;
    SurroundChannels channels;

    std::vector<float> lineA, lineB;
    int32_t lineLength = 0;
    int32_t writeIndex = 0;

    std::atomic<bool> syncOn{true};
    float masterDelay = 0.0f;
    bool fits = true;

    BlockRamp feedbackGain;
    Offset fromOffset, toOffset;
    bool feedbackRunning = false;
    float feedbackPhase = 0.0f;
    float crossfadeStep = 0.0f;
    float inputHigh = 0.0f, inputLow = 0.0f;
    float feedbackLow = 0.0f, feedbackHigh = 0.0f;

    BlockRamp dryGain;
    float wetGain = 0.0f;
    float lowCutCoefficient = 0.0f;
    float highCutCoefficient = 1.0f;
    BlockRamp startFade;
    /** Set by a parameter change or sound, cleared once a silent block has landed every glide. */
    bool changedSinceSilence = true;

    Tap taps[tapCount];
    double propertyAnswer = 0.0;
};
} // namespace Duzar::Ruzave

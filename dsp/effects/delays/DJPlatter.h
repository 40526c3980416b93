#pragma once

#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/effects/delays/BeatClock.h"
#include "dsp/foundation/SmoothedOnePole.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** A turntable stopped or spun backwards: the stereo input is recorded all the time and, when
    switched on, played back at a varying speed, either slowing from normal speed to a halt
    ("Stop") or first spinning back to a fast reverse speed and then slowing that reverse motion to
    a halt ("Backspin"), over a number of beats. Once halted it stays silent until switched off and
    on again. */
class DJPlatter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        onParameter,
        modeParameter,
        beatsParameter,
        spinupParameter,
        visibleParameterCount,
        curveParameter = visibleParameterCount,
        startSpeedParameter,
        hpParameter,
        parameterCount
    };
    enum Mode : int32_t
    {
        backspin,
        stop
    };
    /** The recording's scale: ±10 fills the 16-bit range. */
    static constexpr float recordScale = 3276.8f;

    DJPlatter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DJPlatter() override;

    /** Sizes and clears the 18.5-second recording and re-applies every parameter. */
    bool prepare(vqStreamInfo* info) override;
    /** The motion's length follows the tempo. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    bool isParameterDescriptorDynamic(int64_t index) const override
    {
        return index == beatsParameter || index == startSpeedParameter;
    }
    /** Beats and StartSpeed answer this instance's own rows: StartSpeed shows "--" in "Stop". */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();
    /** A sample as the recording holds it: scaled, rounded toward zero, held to 16 bits. */
    static int16_t toRecording(float x);

    // Read-outs for tests.
    int32_t getMode() const { return mode; }
    bool isOn() const { return on; }
    float getEngage() const { return engage; }
    float getSpeed() const { return speed; }
    float getTargetSpeed() const { return targetSpeed; }
    float getDecayStartSpeed() const { return decayStartSpeed; }
    float getProgress() const { return progress; }
    float getDecayRate() const { return decayRate; }
    float getPower() const { return power; }
    float getLevel() const { return level; }
    bool isSpinningUp() const { return spinningUp; }
    double getReadPosition() const { return readPosition; }
    int64_t getWritePosition() const { return writePosition; }
    int64_t getRecordingLength() const { return length; }

private:
    void computeDecayRate();
    void computeSpinupRate();
    void reapply(int64_t index) { setParameter(index, values[index]); }
    void motion();

    BeatClock beatClock;
    std::vector<int16_t> left, right;
    int64_t length = 0, writePosition = 0;
    // Double: a float position at the end of an 18-second recording would stop a slow turntable
    // early, its small steps rounding away.
    double readPosition = 0.0;
    float speed = 1.0f, targetSpeed = 1.0f, decayStartSpeed = 1.0f;
    float spin = 1.0f;
    bool spinningUp = false;
    float progress = 0.0f, decayRate = 0.0f, power = 1.0f;
    float engage = 0.0f, engageIncrement = 0.0f, engageRate = 0.0f;
    bool on = false, trigger = false;
    float levelTarget = 1.0f, level = 1.0f;
    SmoothedOnePole highPass;
    float smoothing = 0.0f;

    int32_t mode = backspin;
    float beats = 2.0f, spinupTime = 0.7f, startSpeed = 2.0f, spinupRate = 0.0f, cutoff = 50.0f;

    SwappableDescriptor beatsDescriptor;
    SwappableDescriptor startSpeedDescriptor;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** Transposes a stereo signal by up to two octaves either way in the time domain: both channels
    run through short rings read by a tap that moves at the transposition ratio; when the tap
    runs out of ring it is spliced, with a smoothstep crossfade, to a position a whole number of
    measured periods away (a zero-crossing detector on the mono sum measures them). Five modes
    set the ring length, the splice length and the detector's band; an owner may select a sixth,
    the reverb setting, with the command "revb".

    A mode change fades the output out over 10 ms, stays silent for three process calls, rebuilds
    for the new mode on the audio thread (the rings are sized for the longest mode in prepare, so
    nothing is allocated) and fades back in over 10 ms. */
class PitchShifter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        shift,
        mode,
        mix,
        parameterCount
    };

    enum Setting : int32_t
    {
        vocal,
        bass,
        beats,
        chords,
        textures,
        reverb
    };

    enum FadeState : int32_t
    {
        running,
        fadingOut,
        silent,
        rebuilt,
        fadingIn
    };

    /** Process calls spent silent between the fade-out and the rebuild. */
    static constexpr int32_t silentCalls = 3;

    PitchShifter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~PitchShifter() override;

    /** Sizes both rings for the longest mode (allocating only when the rate changed), builds
        the requested mode and cancels any pending fade. */
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** "revb" locks Mode and requests the reverb setting; "nrvb" unlocks Mode, the setting
        staying until Mode is set again. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** The reset hook: the rebuild happens in process, so nothing is left to do here. */
    void reset() override;

    /** The block algorithm for an owning effect: no silence protocol, no offset, and an unshifted
        tap drifts back towards the newest sample. */
    void processBlock(const float* const* inputs, float* const* outputs, int64_t frames);
    /** Shift as a frequency ratio. */
    void setRatio(double ratio);
    /** Zeroes up to count + 1 stale ring entries ahead of the writing. */
    void clearAhead(int64_t count);

    static const vqParameterDescriptor* descriptors();

    int32_t getBufferLength() const { return bufferLength; }
    float getSpliceLength() const { return spliceLength; }
    float getDetectorCoefficient() const { return detectorCoefficient; }
    int32_t getFadeState() const { return fadeState; }
    float getFadeGain() const { return fadeGain; }
    int32_t getRequestedMode() const { return requestedMode; }
    int32_t getActiveMode() const { return activeMode; }
    float getWetTarget() const { return wetTarget; }
    float getDryTarget() const { return dryTarget; }
    bool isSwitching() const { return switching; }
    bool getLastDirection() const { return lastDirection; }

private:
    struct Ring
    {
        std::unique_ptr<float[]> samples;
        int32_t circularLength = 0;
        int32_t guardCount = 0;
    };

    float rate() const;
    void configure();
    /** What every block does first: clears the line ahead of the write position for frames and
        moves the mode fade on. */
    void beginBlock(int64_t frames);
    /** Counts one silent process call; the last one rebuilds. */
    void countSilentCall();
    template <bool ownerBlock>
    void render(const float* inL, const float* inR, float* outL, float* outR, int64_t frames);
    float readTap(const float* ring, float delay, float u) const;

    float wetTarget = 0.5f;
    float dryTarget = 0.0f;
    float shiftTarget = 0.0f;
    float spliceLength = 0.0f;
    float wetGain = 0.5f;
    float dryGain = 0.0f;
    Ring left;
    Ring right;
    int32_t capacity = 0;
    int32_t bufferLength = 0;
    int32_t writeIndex = 0;
    float bandState = 0.0f;
    float lowState = 0.0f;
    float smoothed = 0.0f;
    float detectorCoefficient = 0.0f;
    float period = 500.0f;
    float sinceCrossing = 500.0f;
    float minimumPeriod = 0.0f;
    float tapDelay = 0.0f;
    float nextTapDelay = 0.0f;
    float maximumTapDelay = 0.0f;
    float spliceStep = 0.0f;
    bool lastDirection = true;
    bool switching = false;
    bool switchDirection = true;
    float switchPosition = 0.0f;
    float heldShift = 0.0f;
    float switchStep = 0.0f;
    float splicePosition = 1.0f;
    float currentShift = 0.0f;
    int32_t requestedMode = 0;
    int32_t activeMode = 0;
    int32_t fadeState = running;
    int32_t silentCountdown = 0;
    float fadeStep = 0.0f;
    float fadeRate = 0.0f;
    float fadeGain = 1.0f;
    bool chordRule = false;
    bool modeLocked = false;
    int32_t clearPosition = 0;
};
} // namespace Duzar::Ruzave

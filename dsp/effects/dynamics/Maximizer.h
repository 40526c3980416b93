#pragma once

#include "dsp/effects/dynamics/MeterReadout.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A look-ahead peak limiter used as a loudness maximiser: the input is driven by the inverse
    of the Threshold, optionally made mono under the LF Mono frequency, delayed by the look-ahead
    and multiplied by a gain that keeps its peaks under 1 before the Ceiling applies.

    Look Ahead under 0.1 uses a per-block backward peak envelope; longer settings a segmented
    detector in which each segment's reduction fades in over eight segments along a fixed
    S-curve. "limt" switches it once into a plain limiter whose first two parameters mean drive
    and ceiling in dB. */
class Maximizer : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        threshold,
        ceiling,
        lookAhead,
        release,
        knee,
        lowMono,
    };
    static constexpr int64_t parameterCount = 6;
    static constexpr int32_t queueLength = 8;

    Maximizer(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Maximizer() override;

    /** Sizes the delay lines for the longest look-ahead plus one block, the block scratch and
        the 0.7 s meter windows, then re-applies every parameter with the ramps settled. */
    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    /** Blocks longer than the prepared block size are taken in pieces of that size. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** "LAH5" sets Look Ahead to 2.45 ms once; "limt" switches to the limiter ranges once. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    /** "ltcy" latency in frames (the first query sets Look Ahead to 2.45 ms once); "rmet"
        reduction; "imtl", "imtr", "omtl", "omtr" peaks; "iRMt", "RMmt" mean squares. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Entries 0 and 1 are this object's own copies, whose types change with "limt". */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    int32_t getLatency() const { return latency; }
    bool isShortMode() const { return shortMode; }
    int32_t getSegmentLength() const { return segmentLength; }

    static const vqParameterDescriptor* parameterTable();

private:
    void processPiece(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int32_t n);
    void updateDriveAndCeiling();
    void applyLookAheadOnce();
    /** Ramps in force at their targets and the read taps at the look-ahead: nothing was heard
        since prepare. */
    void settleBeforeAudio();

    vqParameterDescriptor thresholdDescriptor;
    vqParameterDescriptor ceilingDescriptor;
    float attackShape[queueLength] = {};
    float pendingReduction[queueLength] = {};
    std::unique_ptr<float[]> delayLeft;
    std::unique_ptr<float[]> delayRight;
    /** The short path's backward envelope, one block long. */
    std::unique_ptr<float[]> scratch;
    int32_t scratchLength = 0;
    bool shortMode = true;
    /** The look-ahead changed while long: the next block refills the segment queue from the line. */
    bool queueNeedsPriming = false;
    /** Audio ran since prepare: from then on a new setting ramps and the taps crossfade. */
    bool processedSincePrepare = false;
    float lowMonoCoefficient = 0.0f;
    float sideLow1 = 0.0f, sideLow2 = 0.0f;
    int32_t delayLength = 0;
    int32_t writeIndex = 0;
    int32_t segmentCounter = 0;
    int32_t segmentLength = 1;
    int32_t latency = 8;
    int32_t readTapOld = 0, readTapNew = 0;
    float targetGain = 1.0f, targetSlope = 0.0f;
    float gain = 1.0f;
    float releaseCoefficient = 0.0f, releaseInForce = 0.0f;
    float segmentPeak = 0.0f;
    float previousSum = 0.0f;
    float tapFraction = 0.0f;
    float driveGain = 1.0f, smoothedDrive = 1.0f;
    float ceilingGain = 1.0f, smoothedCeiling = 1.0f;
    float kneeAmount = 0.0f;
    float envelopeDecay = 0.0f;
    float meterHold = 1.0f;
    float inputPeak[2] = {};
    float outputPeak[2] = {};
    float outputMeanSquareMax = 0.0f, inputMeanSquareMax = 0.0f;
    Dynamics::MeterReadout meter;
    int32_t latencyValue = 0;
    bool lookAheadLocked = false;
    bool maximizerMode = true;
    std::unique_ptr<float[]> outputWindow;
    std::unique_ptr<float[]> inputWindow;
    int32_t windowLength = 0;
    int32_t windowPosition = 0;
    /** Running sums in double: a float sum drifts over hours of adding and removing squares. */
    double outputSum = 0.0, inputSum = 0.0;
};
} // namespace Duzar::Ruzave

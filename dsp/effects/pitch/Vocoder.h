#pragma once

#include "dsp/foundation/LatticeFilter.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One band of the analog vocoder: a two-stage band-pass for the carrier and one for the
    modulator, with the modulator's envelope follower. */
struct VocoderBand
{
    float carrierCoefficient = 0.0f, carrierSecondCoefficient = 0.0f;
    float carrierBand1 = 0.0f, carrierLow1 = 0.0f, carrierBand2 = 0.0f, carrierLow2 = 0.0f;
    float damping = 0.0f;
    float modulatorCoefficient = 0.0f, modulatorSecondCoefficient = 0.0f;
    float modulatorBand1 = 0.0f, modulatorLow1 = 0.0f, modulatorBand2 = 0.0f, modulatorLow2 = 0.0f;
    float envelope = 0.0f;
    float attack = 0.0f, release = 0.0f;

    /** Zeroes the filter states and the envelope. */
    void clear();
};

/** Imposes the spectral envelope of the modulator channel on the carrier channel, either through a
    bank of 4 to 24 band-pass pairs with envelope followers ("Analog") or through frame-wise linear
    prediction driving an all-pole lattice ("Digital", with a formant shift). The low parts are
    vocoded at about 22 kHz; the high parts carry the sibilants. Mono result on both outputs. */
class Vocoder : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramModulator,
        paramMode,
        paramBands,
        paramLowBand,
        paramHighBand,
        paramLogLin,
        paramResonance,
        paramAttack,
        paramRelease,
        paramFormant,
        paramModMix,
        paramModHigh,
        paramVocMix,
        paramVocHigh,
        paramCarMix,
        parameterCount
    };
    static constexpr int32_t maxBands = 24;
    static constexpr int32_t frameLength = 720;
    static constexpr int32_t predictionOrder = 48;

    Vocoder(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Vocoder() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();
    /** Resamples a 720-value frame by the formant factor into out (room for capacity values);
        answers the count written. */
    static int32_t resampleFrame(const float* frame, float factor, float* out, int32_t capacity);

    // Read-only views for tests.
    int32_t getDecimationFactor() const { return decimationFactor; }
    int32_t getBandCount() const { return bands; }
    int32_t getBandsInUse() const { return bandsInUse; }
    const VocoderBand& getBand(int32_t i) const { return bandStates[i]; }
    float getHighEnvelope() const { return highEnvelope; }
    float getFormantFactor() const { return formantFactor; }
    bool isDigital() const { return digital != 0; }

private:
    void setupBands();
    void vocodeFrame(float* modulator, float* carrier, int32_t length, int32_t order);

    int32_t digital = 0;
    int32_t bands = 14;
    int32_t bandsInUse = 0;
    bool recalculate = true;
    bool modulatorRight = false;
    float lowBandAngle = 0.0f, highBandAngle = 0.0f;
    float spacing = 0.0f;
    float damping = 0.15f;
    float attack = 0.0f, release = 0.0f;
    float formantFactor = 1.0f;
    float bandGain = 1.0f;
    float modulatorMix = 0.0f, modulatorHigh = 0.0f;
    float highEnvelope = 0.0f;
    float vocoderMix = 0.0f, vocoderHigh = 0.0f, carrierMix = 0.0f;
    int32_t decimationCountdown = 1, decimationFactor = 1;
    float preEmphasisState = 0.0f, preEmphasisCoefficient = 0.0f;
    float heldOutput = 0.0f;
    float previousCarrierLow = 0.0f, previousModulatorLow = 0.0f;
    AllpassCrossover carrierSplitter, modulatorSplitter, outputSplitter;
    VocoderBand bandStates[maxBands];
    float carrierFrameA[frameLength] = {}, carrierFrameB[frameLength] = {};
    float modulatorFrameA[frameLength] = {}, modulatorFrameB[frameLength] = {};
    float window[frameLength] = {};
    float scratch[2 * frameLength] = {};
    int32_t framePositionA = 0, framePositionB = 360;
    LatticeFilter lattice;
    float reflection[predictionOrder] = {};
    float latticeGain = 0.0f;
    int32_t bandClearCountdown = 0, frameClearCountdown = 0;
};
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/effects/common/SampleBuffer.h"
#include "dsp/effects/common/SwappableDescriptor.h"
#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/OverlapFFT.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** One channel's frame processor of the spectral effect: per-bin gate, limiter, band pass,
    dissolve mask and harmonic filter on 2048-point spectra. The owner writes its settings. */
class SpectralOverlapFFT : public OverlapFFT
{
public:
    SpectralOverlapFFT();

    int32_t lowBin = 0, highBin = 0;
    float minimumLevel = 0.0f, maximumLevel = 0.0f;
    float attack = 1.0f, release = 1.0f;
    bool sync = false;
    float dissolve = 0.0f;
    float rate = 0.0f;
    float ratePhase = 0.0f;
    /** Bin k: its power at 2k, its smoothed gain at 2k + 1. */
    float binTable[2048] = {};
    /** Bin k: entry 2k is set while the bin is muted. */
    uint8_t dissolveMask[2048] = {};
    float inverseSampleRate = 0.0f;
    float harmonicTolerance = 0.0f;
    bool harmonize = false;
    float rootFrequency = 220.0f;
    bool firstFrame = true;

    void setPhaseTable(float* table) { phaseOffsets = table; }
    void setPhaseAmount(float amount) { phaseScale = amount; }
    /** In spectrum float indices (twice the bin number). */
    void setPhaseLimit(int32_t limit) { firstRotatedBin = limit; }
    float getPhaseAmount() const { return phaseScale; }

protected:
    void processSpectrum(float* spectrum, int32_t n) override;
};

/** A frequency-domain gate, limiter and band selector with two textures, a random bin dissolve
    (free or tempo-synced) and a harmonic filter around a root note, plus per-channel phase
    randomisation above a frequency. The wet signal lags by one 2048-point frame; the dry path is
    delayed to match. */
class Spectral : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        paramMinFreq,
        paramMaxFreq,
        paramMinLev,
        paramMaxLev,
        paramAttack,
        paramRelease,
        paramDissolve,
        paramSync,
        paramRate,
        paramStereo,
        paramStereoLP,
        paramMix,
        paramGain,
        paramHarm,
        paramHarmOn,
        parameterCount
    };
    static constexpr int32_t frameSize = 2048;

    Spectral(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Spectral() override;

    /** "ltcy": the frame latency of 2048 samples. */
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** A note-on with a velocity above 0 sets the root of Harmonize. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    void setParameter(int64_t index, float value) override;
    /** Rate only: its type follows Sync. */
    bool isParameterDescriptorDynamic(int64_t index) const override { return index == paramRate; }
    /** Rate answers this instance's own descriptor, with the divisions while Sync is on. */
    const vqParameterDescriptor* getParameterDescriptor(int64_t index) const override;

    static const vqParameterDescriptor* parameterTable();

    // Read-only views for tests.
    const SpectralOverlapFFT& getLeftProcessor() const { return *left; }
    const SpectralOverlapFFT& getRightProcessor() const { return *right; }
    float getGainTarget() const { return gainTarget; }
    float getMixTarget() const { return mixTarget; }
    float getSyncLength() const { return syncLength; }

private:
    int32_t binOf(float frequency) const;

    SampleBuffer inputLeft, inputRight, wetLeft, wetLeft2, wetRight, wetRight2;
    int32_t latency = 2048;
    std::unique_ptr<SpectralOverlapFFT> left, right;
    float phaseTableLeft[2048] = {};
    float phaseTableRight[2048] = {};
    FastRandom random;
    SampleBuffer dryLeft, dryRight;
    int32_t dryIndex = 0;
    float mixTarget = 1.0f, mix = 1.0f;
    float gainTarget = 1.0f, gain = 1.0f;
    bool sync = false;
    float beatsPerSample = 0.0f;
    float syncLength = 1.0f;
    int32_t blockCapacity = 0;
    SwappableDescriptor rateDescriptor;
};
} // namespace Duzar::Ruzave

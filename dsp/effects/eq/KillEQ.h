#pragma once

#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** A three-band kill equaliser: each channel is split into low, mid and high bands by two allpass
    crossovers, each band has a gain from silence to +12 dB and a Kill switch that fades it out,
    and one offset moves both crossover points together. */
class KillEQ : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        low,
        mid,
        high,
        lowGain,
        lowFreq,
        midGain,
        highFreq,
        highGain,
        freqOffset,
        output,
    };
    static constexpr int64_t parameterCount = 10;

    enum Band
    {
        lowBand,
        midBand,
        highBand,
    };

    KillEQ(vqDSP_Parent* parent, vqStreamInfo* info);
    ~KillEQ() override;

    bool prepare(vqStreamInfo* info) override;
    void setParameter(int64_t index, float value) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    float getBandGain(Band band) const { return gain[band]; }
    float getBandGainTarget(Band band) const { return gainTarget[band]; }
    /** The crossover points as fractions of Nyquist (at most 0.9). */
    float getLowCrossover() const { return lowCrossover; }
    float getHighCrossover() const { return highCrossover; }
    bool isGliding() const { return glidePending; }

    static const vqParameterDescriptor* parameterTable();

private:
    void designCrossovers();
    /** Moves the designed crossovers toward their targets by at most half an octave and designs
        them; true while a target is still ahead. */
    bool stepCrossovers();

    int32_t crossoverChangeCount = 0;
    int32_t seenCrossoverChangeCount = 0;
    bool glidePending = false;
    float gainTarget[3] = {};
    float gain[3] = {};
    float lowCrossover = 0.5f;
    float highCrossover = 0.5f;
    /** The crossovers the sections are designed for now. */
    float designedLow = 0.5f;
    float designedHigh = 0.5f;
    float outputScale = 4.0f;
    /** Left low, left high, right low, right high. */
    AllpassCrossover crossovers[4];
};
} // namespace Duzar::Ruzave

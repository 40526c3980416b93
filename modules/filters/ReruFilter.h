#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/modules/SlotValues.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
/** The 256-point magnitude curve (dB) of a 4096-sample buffer whose first 2048 samples hold an
    impulse response: windowed, transformed, and read at mapping(x) Hz for x from 0 to 1. A bin
    whose magnitude is below 3.1622776e-8 reads exactly -150 dB. Message thread. */
void computeResponseCurve(std::vector<float>& samples, std::vector<float>& curve,
                          const std::function<float(float)>& mapping, float sampleRate);

/** Notes 0 to 128 of the process-wide default scale over x = 0..1, whatever the instrument's
    own tuning. */
float responseCurveFrequency(float x);

/** The base of every filter module: an effect whose per-note voices filter in place, which
    offers the waveform display its magnitude response, recomputed only after a parameter that
    shapes the response was written. */
class ReruFilter : public ReruEffect, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t curvePoints = 256;
    static constexpr std::int32_t impulseLength = 2048;

    ReruFilter(ReruInstrument* owner, const std::string& uid);

    /** The module's filter, one channel, for an impulse from a cleared state, as a fresh voice
        would be set up by the module's current values, settings and rate; fills every element.
        Message thread: touches no voice. */
    virtual void computeImpulseResponse(std::vector<float>& out) = 0;
    /** True for the own parameters computeImpulseResponse reads. */
    virtual bool isResponseParameter(std::int32_t index) = 0;

    /** Stores the value; a response parameter raises the data version. Any thread. */
    void setParameter(std::int32_t index, float value) override;

    std::int32_t getNumWaveforms() override { return 1; }
    /** The module's name, whatever the index. */
    std::string getWaveformName(std::int32_t index) override;
    /** A new response-curve provider, computed at once when the version is not 0. */
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(std::int32_t index, std::int32_t width,
                                                                std::int32_t channels) override;

    /** The value of an own parameter read from a voice's list, 0 when the list is shorter. */
    static float voiceValue(const Vuvazi::SlotValues& values, std::int32_t index)
    {
        return index >= 0 && static_cast<std::size_t>(index) < values.size()
                   ? values[static_cast<std::size_t>(index)]
                   : 0.0f;
    }
};
} // namespace Reru

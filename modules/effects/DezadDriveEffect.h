#pragma once

#include "engine/modules/ReruEffect.h"
#include "framework/ISampleDataProviderInterface.h"
#include "framework/dsp/Decimator5.h"
#include "framework/dsp/Oversampler.h"
#include "framework/dsp/VSimd.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Reru
{
namespace DriveShape
{
inline float lower(float a, float b)
{
    return b < a ? b : a;
}
inline float upper(float a, float b)
{
    return a < b ? b : a;
}
inline VSimd<float, 2> lower(const VSimd<float, 2>& a, const VSimd<float, 2>& b)
{
    return Vuvazi::vmin(a, b);
}
inline VSimd<float, 2> upper(const VSimd<float, 2>& a, const VSimd<float, 2>& b)
{
    return Vuvazi::vmax(a, b);
}
} // namespace DriveShape

/** The drive's tanh-like curve, a rational function: within 4e-4 of tanh up to u = 5, 1.0 near
    u = 4.64 and falling beyond (0.982 at 10). Inputs beyond +-1e6 count as +-1e6, where the curve
    is about 2.4e-5: further out its powers overflow and the quotient would turn into NaN. */
template <class S> S driveCurve(S u)
{
    u = DriveShape::upper(DriveShape::lower(u, S(1e6f)), S(-1e6f));
    const S u2 = u * u;
    const S numerator = u * ((u2 + S(70.0f)) * u2 + S(600.0f));
    const S denominator = ((u2 * S(0.041666668f) + S(11.0f)) * u2 + S(270.0f)) * u2 + S(600.0f);
    return numerator / denominator;
}

/** The gain after the curve at the drive factor k, so that a full-scale input comes out at a
    level that falls with the drive: 0.746 at k = 1.05, 0.600 at 2, 0.432 at 5, 0.404 at 10. */
float driveOutputGain(float k);

/** "@AMBDRV": saturates the signal through driveCurve at a drive factor of 1 to 10, with an
    output gain that falls as the drive rises, mixed with the dry signal by "Dry/Wet". The curve
    runs at 1, 2, 4 or 8 times the sample rate ("oversample" 0 to 3, taken when the voices are
    built); the dry term is not delayed to match the decimators. Below a factor of 1.05 the
    effect leaves the buffers as they are. It offers the editor its transfer curve. */
class DezadDriveEffect : public ReruEffect, public Vuvazi::ISampleDataProviderInterface
{
public:
    static constexpr std::int32_t driveParameter = 5;

    class DezadDriveSettings : public ReruPlugin::Settings
    {
    public:
        void writeToJson(picojson::value& value) override;
        /** A whole number under "oversample"; anything else keeps 0. */
        bool readFromJson(picojson::value& value) override;
        void resetToDefaults() override { oversample = 0; }

        /** 0 none, 1 2x, 2 4x, 3 8x; any other value builds no voices, and the audio passes. */
        std::int64_t oversample = 0;
    };

    using Lanes = VSimd<float, 2>;
    using Decimator = Vuvazi::Dsp::Decimator5<Lanes>;
    using Oversample1X = Vuvazi::OversampleNone<Lanes>;
    using Oversample2X = Vuvazi::Oversample2X<Lanes, Decimator>;
    using Oversample4X = Vuvazi::OversampleCombiner<Oversample2X, Lanes, Decimator>;
    using Oversample8X = Vuvazi::OversampleCombiner<Oversample4X, Lanes, Decimator>;

    /** Both channels run through the oversampler O as one two-lane vector. */
    template <class O> class alignas(32) Voice : public ReruPlugin::ReruVoice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth) {}
        std::int32_t getNumChannels() override { return 2; }
        /** Reads "Dry/Wet" and "Drive" from the voice's values at every call. */
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override;
        void prepare() override { oversampler.clear(); }

        O oversampler;
    };

    DezadDriveEffect(ReruInstrument* owner, const std::string& uid);

    std::int32_t getNumParameters() override { return numEffectParameters + 1; }
    std::string getParameterName(std::int32_t index) override;
    float getParameterDefault(std::int32_t index) override;
    /** "Drive" raises the data version: the curve changes. */
    void setParameter(std::int32_t index, float value) override;
    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;

    int getNumWaveforms() override { return 1; }
    std::string getWaveformName(int index) override { return getName(); }
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;

    /** The drive factor of a "Drive" value: 1 to 10. */
    static float driveFactor(float v) { return 1.0f + 9.0f * v; }
    /** The curve at the module's "Drive" over n points from -1 (the straight line below 1.05). */
    void transferCurve(float* points, int n);

    DezadDriveSettings driveSettings;
};

extern template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample1X>;
extern template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample2X>;
extern template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample4X>;
extern template class DezadDriveEffect::Voice<DezadDriveEffect::Oversample8X>;
} // namespace Reru

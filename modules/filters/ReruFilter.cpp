/*
 * Turns a filter's impulse response into the decibel curve shown by the waveform display. Writing
 * a response parameter raises the module's data version, and a provider that is notified asks the
 * module for a new impulse response. That is windowed, transformed and read at frequencies spaced
 * evenly in notes. The provider keeps a plain pointer to its module, which must outlive it.
 */
#include "modules/filters/ReruFilter.h"

#include "engine/dsp/FftTransform.h"
#include "framework/midi/TuningScale.h"

#include <cmath>

namespace Reru
{
namespace
{
// The length must stay 2 to the power of transformLog2. At twice the impulse length, the zero
// padding halves the bin spacing: 48000 / 4096 is about 11.7 Hz.
constexpr std::uint64_t transformLength = 4096;
constexpr unsigned transformLog2 = 12;
constexpr float magnitudeFloor = 3.1622776e-8f;

/** The response curve of one filter module, recomputed when the module's version moves. */
class ResponseCurveProvider : public Vuvazi::SampleProvider
{
public:
    explicit ResponseCurveProvider(ReruFilter* owner)
        : owner(owner), curve(static_cast<std::size_t>(ReruFilter::curvePoints), 0.0f)
    {
    }

    std::uint64_t size() override { return curve.size(); }
    float getValue(std::uint64_t index) override { return index < curve.size() ? curve[index] : 0.0f; }
    void notifyChanged() override
    {
        // The module sees exactly 2048 elements to fill. The reserve lets the later resize add the
        // zeros without a second allocation.
        std::vector<float> samples(static_cast<std::size_t>(ReruFilter::impulseLength), 0.0f);
        samples.reserve(transformLength);
        owner->computeImpulseResponse(samples);
        samples.resize(transformLength, 0.0f);
        computeResponseCurve(samples, curve, &responseCurveFrequency, owner->getSampleRate());
        ++refreshes;
        Vuvazi::SampleProvider::notifyChanged();
    }

    ReruFilter* owner;
    std::vector<float> curve;
    std::int64_t refreshes = 0;
};
} // namespace

float responseCurveFrequency(float x)
{
    return Vuvazi::TuningScale::getDefault().noteToFrequency(128.0f * x);
}

void computeResponseCurve(std::vector<float>& samples, std::vector<float>& curve,
                          const std::function<float(float)>& mapping, float sampleRate)
{
    samples.resize(transformLength, 0.0f);
    for (std::size_t n = 0; n < static_cast<std::size_t>(ReruFilter::impulseLength); ++n)
    {
        // The factor is pi / 4096, so the squared cosine falls from 1 at n = 0 through 0.5 at 1024
        // to almost 0 at 2047. A response still ringing at the cut would otherwise end in a step
        // and ripple the curve.
        const float c = std::cos(static_cast<float>(n) * 0.0007669904f);
        samples[n] = samples[n] * c * c;
    }
    std::vector<float> re(transformLength), im(transformLength);
    fftTransform({transformLength, transformLog2}, samples.data(), nullptr, re.data(), im.data(), false);
    std::vector<float> db(transformLength);
    for (std::size_t k = 0; k < transformLength; ++k)
    {
        const float m = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        // 8.685889 is 20 / ln 10: magnitude 0.5 gives about -6.02 dB. The floor also keeps zero
        // away from the logarithm.
        db[k] = m < magnitudeFloor ? -150.0f : std::log(m) * 8.685889f;
    }
    // Fewer than two points would make n - 1 zero or wrap around.
    if (curve.size() < 2) curve.assign(static_cast<std::size_t>(ReruFilter::curvePoints), 0.0f);
    const std::size_t n = curve.size();
    const float step = 1.0f / static_cast<float>(n - 1);
    const float inverseRate = sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f;
    constexpr std::size_t lastBin = transformLength - 1;
    for (std::size_t i = 0; i < n; ++i)
    {
        const float x = static_cast<float>(i) * step;
        const float f = mapping(x);
        // Position in bins: 1000 Hz at 48000 is 85.33, a third of the way from bin 85 to 86.
        float p = f * static_cast<float>(transformLength) * inverseRate;
        // Written negated so that NaN also becomes 0; the cast below needs a value in range.
        if (!(p >= 0.0f)) p = 0.0f;
        if (p > static_cast<float>(transformLength)) p = static_cast<float>(transformLength);
        const std::size_t k = static_cast<std::size_t>(p);
        // Positions at or past the last bin have no neighbour above: they read the last bin.
        if (k >= lastBin)
        {
            curve[i] = db[lastBin];
            continue;
        }
        const float t = p - static_cast<float>(k);
        curve[i] = db[k] + (db[k + 1] - db[k]) * t;
    }
}

ReruFilter::ReruFilter(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid) {}

void ReruFilter::setParameter(std::int32_t index, float value)
{
    // The value is stored before the version rises, so a recomputation prompted by the new version
    // reads it.
    ReruEffect::setParameter(index, value);
    if (isResponseParameter(index)) dataChanged();
}

std::string ReruFilter::getWaveformName(std::int32_t index)
{
    return getInstanceName();
}

std::unique_ptr<Vuvazi::SampleProvider>
ReruFilter::getWaveformProvider(std::int32_t index, std::int32_t width, std::int32_t channels)
{
    auto provider = std::make_unique<ResponseCurveProvider>(this);
    const int version = getDataVersion();
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru

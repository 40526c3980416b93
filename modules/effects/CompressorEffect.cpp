#include "modules/effects/CompressorEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/FastMath.h"
#include "framework/dsp/GainConversions.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"
#include "modules/effects/ZeroInput.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
constexpr float decibelToExponent = 0.115129255f;
constexpr std::int32_t piece = 64;

/** Runs body(i) for every i below n; a full piece runs with its count known, so the compiler may
    run the body on several frames at once. */
template <class Body> inline void overPiece(std::int32_t n, Body&& body)
{
    if (n == piece)
    {
        for (std::int32_t i = 0; i < piece; ++i)
            body(i);
        return;
    }
    for (std::int32_t i = 0; i < n; ++i)
        body(i);
}

/** Runs four(i) for i = 0, 4, 8 … while four frames remain below n, then one(i) for the rest. */
template <class Four, class One> inline void overPieceInFours(std::int32_t n, Four&& four, One&& one)
{
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        four(i);
    for (; i < n; ++i)
        one(i);
}

/** The transfer curve of one compressor for a display, read point by point. */
class TransferCurveProvider : public Vuvazi::SampleProvider
{
public:
    TransferCurveProvider(CompressorEffect* owner, int points) : owner(owner), points(points > 0 ? points : 0)
    {
    }

    std::uint64_t size() override { return static_cast<std::uint64_t>(points); }
    float getValue(std::uint64_t index) override
    {
        return owner->transferPoint(static_cast<int>(std::min<std::uint64_t>(index, 1u << 30)), points);
    }
    int getValueRange() override { return 0; }

private:
    CompressorEffect* owner;
    int points;
};
} // namespace

void CompressorEffect::ReruCompressorSettings::resetToDefaults()
{
    legacyRatio = false;
    minAttack = 0.0f;
    maxAttack = 150.0f;
    minRelease = 10.0f;
    maxRelease = 300.0f;
    minWindow = 1.0f;
    maxWindow = 10.0f;
    minThreshold = -36.0f;
    gainScale = 0.0f;
    autogainDezipper = 0.0f;
    ratioDezipper = 0.0f;
    minRatio = 1.0f;
    maxRatio = 4.0f;
    inverseMinRatio = 1.0f;
    inverseMaxRatio = 0.25f;
    minMakeupGain = 0.5f;
    maxMakeupGain = 1.0f;
    minRange = -100.0f;
    maxRange = -30.0f;
    maxKneeDb = 30.0f;
    rmsKmodScale = 1.0f;
    uiLowRange = -90.0f;
    uiHighRange = 1.0f;
}

void CompressorEffect::ReruCompressorSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    const auto number = [&object](const char* key, float x)
    { object[key] = picojson::value(static_cast<double>(x)); };
    object["legacyRatio"] = picojson::value(legacyRatio);
    number("minAttack", minAttack);
    number("maxAttack", maxAttack);
    number("minRelease", minRelease);
    number("maxRelease", maxRelease);
    number("minWindow", minWindow);
    number("maxWindow", maxWindow);
    number("minThreshold", minThreshold);
    number("gainScale", gainScale);
    number("autogainDezipper", autogainDezipper);
    number("ratioDezipper", ratioDezipper);
    number("minRatio", minRatio);
    number("maxRatio", maxRatio);
    number("minMakeupGain", minMakeupGain);
    number("maxMakeupGain", maxMakeupGain);
    number("minRange", minRange);
    number("maxRange", maxRange);
    number("maxKneeDb", maxKneeDb);
    number("rmsKmodScale", rmsKmodScale);
    number("uiLowRange", uiLowRange);
    number("uiHighRange", uiHighRange);
}

bool CompressorEffect::ReruCompressorSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    // Settings stored before the ratio's direction was chosen ran it the legacy way.
    legacyRatio = true;
    readFlag(object, "legacyRatio", legacyRatio);
    // Ranges held when read: beyond them a setting is no compressor setting but a gain of
    // hundreds of dB, as content can write. Times up to 10 s (a detector slower than that sees
    // its first seconds of signal as silence, which the upward mode lifts by up to 160 dB); the
    // threshold's far end to -96 dB and the make-up factor to 0..1, so the automatic make-up
    // stays within the threshold's depth; a ratio of at least 1:1 (below, the curve expands
    // above the threshold without bound); a floor of the gain change of at most 0 dB (above, the
    // floor itself is a boost); a knee of at most 120 dB (a knee of a billion dB bent the upward
    // curve into a gain that overflowed to inf and NaN).
    readNumber(object, "minAttack", minAttack, 0.0f, 10000.0f);
    readNumber(object, "maxAttack", maxAttack, 0.0f, 10000.0f);
    readNumber(object, "minRelease", minRelease, 0.0f, 10000.0f);
    readNumber(object, "maxRelease", maxRelease, 0.0f, 10000.0f);
    readNumber(object, "minWindow", minWindow, 0.0f, 10000.0f);
    readNumber(object, "maxWindow", maxWindow, 0.0f, 10000.0f);
    readNumber(object, "minThreshold", minThreshold, -96.0f, 0.0f);
    readNumber(object, "gainScale", gainScale, -48.0f, 48.0f);
    readNumber(object, "autogainDezipper", autogainDezipper);
    readNumber(object, "ratioDezipper", ratioDezipper);
    readNumber(object, "minRatio", minRatio);
    readNumber(object, "maxRatio", maxRatio);
    readNumber(object, "minMakeupGain", minMakeupGain, 0.0f, 1.0f);
    readNumber(object, "maxMakeupGain", maxMakeupGain, 0.0f, 1.0f);
    readNumber(object, "minRange", minRange, -1000.0f, 0.0f);
    readNumber(object, "maxRange", maxRange, -1000.0f, 0.0f);
    readNumber(object, "maxKneeDb", maxKneeDb, 0.0f, 120.0f);
    readNumber(object, "rmsKmodScale", rmsKmodScale);
    readNumber(object, "uiLowRange", uiLowRange);
    readNumber(object, "uiHighRange", uiHighRange);

    // Values that would divide by zero (a slope, a reduction scale, a curve axis, a typed value)
    // give NaN everywhere downstream: such a pair keeps its defaults.
    if (minRatio == 0.0f || maxRatio == 0.0f)
    {
        minRatio = 1.0f;
        maxRatio = 4.0f;
    }
    minRatio = std::fmin(std::fmax(minRatio, 1.0f), 1000.0f);
    maxRatio = std::fmin(std::fmax(maxRatio, 1.0f), 1000.0f);
    if (minRange == maxRange)
    {
        minRange = -100.0f;
        maxRange = -30.0f;
    }
    if (uiLowRange == uiHighRange)
    {
        uiLowRange = -90.0f;
        uiHighRange = 1.0f;
    }
    if (minThreshold == 0.0f) minThreshold = -36.0f;
    if (maxKneeDb == 0.0f) maxKneeDb = 30.0f;
    autogainDezipper = std::max(autogainDezipper, 0.0f);
    ratioDezipper = std::max(ratioDezipper, 0.0f);

    inverseMinRatio = 1.0f / minRatio;
    inverseMaxRatio = 1.0f / maxRatio;
    return true;
}

CompressorEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    makeup.current = makeup.target = 0.0f;
    slope.current = slope.target = 0.0f;
}

void CompressorEffect::Voice::updateMakeupTarget()
{
    const auto& settings = static_cast<CompressorEffect*>(module)->compressorSettings;
    const float share = storedParameter(*this, autogainParameter);
    makeup.setTarget(boundedFactor(
        std::exp(((makeupFactor - 1.0f) * threshold + settings.gainScale) * share * decibelToExponent)));
}

void CompressorEffect::Voice::updateSmoothingCoefficients()
{
    const auto& settings = static_cast<CompressorEffect*>(module)->compressorSettings;
    const float rate = module->getSampleRate();
    makeup.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(settings.autogainDezipper, rate);
    slope.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(settings.ratioDezipper, rate);
}

void CompressorEffect::Voice::setParameter(std::int32_t index, float value)
{
    auto* effect = static_cast<CompressorEffect*>(module);
    const float rate = module->getSampleRate();
    switch (index)
    {
    case attackParameter:
        detector.attack = seriesCoefficient(effect->attackMs(value), rate);
        break;
    case releaseParameter:
        detector.release = seriesCoefficient(effect->releaseMs(value), rate);
        break;
    case windowParameter:
        detector.window = seriesCoefficient(effect->windowMs(value), rate);
        break;
    case thresholdParameter:
        threshold = effect->thresholdDb(value);
        detector.curve.threshold = threshold;
        updateMakeupTarget();
        break;
    case ratioParameter:
        makeupFactor = effect->makeupFactorOf(value);
        slope.setTarget(effect->slopeOf(value));
        updateMakeupTarget();
        break;
    case autogainParameter:
        updateMakeupTarget();
        break;
    case rangeParameter:
        detector.curve.range = effect->rangeDb(value);
        break;
    case upwardsParameter:
        detector.curve.downwards = value <= 0.5f;
        break;
    case kneeParameter:
        detector.curve.knee = effect->kneeDb(value);
        detector.curve.inverseKnee = detector.curve.knee > 0.0f ? 1.0f / detector.curve.knee : 1.0f;
        break;
    default:
        break;
    }
}

void CompressorEffect::Voice::settingsChanged()
{
    updateMakeupTarget();
    updateSmoothingCoefficients();
    makeup.jumpToTarget();
    slope.jumpToTarget();
}

void CompressorEffect::Voice::prepare()
{
    detector.envelope = 0.0f;
    updateSmoothingCoefficients();
    makeup.jumpToTarget();
    slope.jumpToTarget();
}

bool CompressorEffect::Voice::sameDetector(const Detector& a, const Detector& b)
{
    const Curve& p = a.curve;
    const Curve& q = b.curve;
    return a.attack == b.attack && a.release == b.release && a.envelope == b.envelope &&
           a.window == b.window && a.meanSquare == b.meanSquare && a.rms == b.rms &&
           p.threshold == q.threshold && p.slope == q.slope && p.knee == q.knee &&
           p.inverseKnee == q.inverseKnee && p.range == q.range && p.downwards == q.downwards;
}

bool CompressorEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                     std::int32_t frames)
{
    const float mix = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Zeros give zeros whatever the gain: at rest only the detector could move, and it does not.
    const bool zeroInput = isZeroInput(inL, inR, frames);
    const bool glidesSettled = makeup.settled && slope.settled;
    if (resting && zeroInput && glidesSettled && sameDetector(detector, restingDetector))
    {
        writeZeroOutput(inputs, outputs, offset, frames);
        return true;
    }
    const Detector before = detector;
    float lowest = 100000.0f;
    // A local copy: the output stores could alias the voice's fields, which would keep the
    // detector's state in memory between samples.
    Detector d = detector;
    if (slope.settled) d.curve.slope = slope.target;
    // The frames run in pieces, each in passes: the two recursions (mean square, envelope) alone
    // are serial; powers, logarithms and exponentials run over whole pieces into local rows.
    float row[piece];
    float gains[piece];
    for (std::int32_t start = 0; start < frames; start += piece)
    {
        const std::int32_t n = std::min(piece, frames - start);
        const float* l = inL + start;
        const float* r = inR + start;
        overPieceInFours(
            n,
            [&](std::int32_t i)
            { _mm_storeu_ps(row + i, Detector::powerOfFour(_mm_loadu_ps(l + i), _mm_loadu_ps(r + i))); },
            [&](std::int32_t i) { row[i] = Detector::powerOf(l[i], r[i]); });
        float meanSquare = d.meanSquare;
        const float window = d.window;
        for (std::int32_t i = 0; i < n; ++i)
        {
            meanSquare = (meanSquare - row[i]) * window + row[i];
            row[i] = meanSquare;
        }
        d.meanSquare = meanSquare;
        overPieceInFours(
            n,
            [&](std::int32_t i)
            { _mm_storeu_ps(row + i, Detector::levelOfMeanSquareFour(_mm_loadu_ps(row + i))); },
            [&](std::int32_t i) { row[i] = Detector::levelOfMeanSquare(row[i]); });
        if (slope.settled)
        {
            for (std::int32_t i = 0; i < n; ++i)
            {
                d.follow(row[i]);
                row[i] = d.curve.changeAt(d.envelope);
            }
        }
        else
        {
            for (std::int32_t i = 0; i < n; ++i)
            {
                d.curve.slope = slope.next();
                d.follow(row[i]);
                row[i] = d.curve.changeAt(d.envelope);
            }
        }
        overPieceInFours(
            n,
            [&](std::int32_t i)
            {
                const __m128 exponent = _mm_mul_ps(_mm_loadu_ps(row + i), _mm_set1_ps(decibelToExponent));
                _mm_storeu_ps(gains + i, Vuvazi::Dsp::fastExpFour(exponent));
            },
            [&](std::int32_t i) { gains[i] = Vuvazi::Dsp::fastExp(row[i] * decibelToExponent); });
        for (std::int32_t i = 0; i < n; ++i)
            lowest = std::min(lowest, row[i]);
        if (!makeup.settled)
        {
            for (std::int32_t i = 0; i < n; ++i)
                gains[i] *= makeup.next();
        }
        else
        {
            const float h = makeup.target;
            overPiece(n, [&](std::int32_t i) { gains[i] *= h; });
        }
        float* oL = outL + start;
        float* oR = outR + start;
        // Four frames a step, each read before its output is written (in place or not).
        const __m128 mixes = _mm_set1_ps(mix);
        overPieceInFours(
            n,
            [&](std::int32_t i)
            {
                const __m128 g = _mm_loadu_ps(gains + i);
                const __m128 x = _mm_loadu_ps(l + i);
                const __m128 y = _mm_loadu_ps(r + i);
                _mm_storeu_ps(oL + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(x, g), x), mixes), x));
                _mm_storeu_ps(oR + i, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_mul_ps(y, g), y), mixes), y));
            },
            [&](std::int32_t i)
            {
                const float x = l[i];
                const float y = r[i];
                oL[i] = (x * gains[i] - x) * mix + x;
                oR[i] = (y * gains[i] - y) * mix + y;
            });
    }
    d.rms = std::sqrt(d.meanSquare);
    if (!makeup.settled) makeup.endBlock();
    if (!slope.settled) slope.endBlock();
    detector = d;

    // A NaN or infinite sample would hold the detector there, and the gain at the floor, for good.
    if (!std::isfinite(detector.meanSquare) || !std::isfinite(detector.envelope))
    {
        detector.meanSquare = 1e-25f;
        detector.envelope = 0.0f;
    }

    resting = zeroInput && glidesSettled && makeup.settled && slope.settled && sameDetector(before, detector);
    if (resting) restingDetector = detector;

    auto* effect = static_cast<CompressorEffect*>(module);
    const auto& settings = effect->compressorSettings;
    effect->publish(rmsOutput, clampUnit(detector.rms * settings.rmsKmodScale));
    effect->publish(gainReductionOutput,
                    clampUnit((lowest - settings.minRange) / (settings.maxRange - settings.minRange)));
    return true;
}

CompressorEffect::CompressorEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &compressorSettings;
    addOutput("RMS", 0.0f);
    addOutput("Gain Reduction", 0.0f);
}

float CompressorEffect::attackMs(float v) const
{
    return compressorSettings.minAttack + (compressorSettings.maxAttack - compressorSettings.minAttack) * v;
}

float CompressorEffect::releaseMs(float v) const
{
    return compressorSettings.minRelease +
           (compressorSettings.maxRelease - compressorSettings.minRelease) * v;
}

float CompressorEffect::windowMs(float v) const
{
    return compressorSettings.minWindow + (compressorSettings.maxWindow - compressorSettings.minWindow) * v;
}

float CompressorEffect::slopeOf(float v) const
{
    const auto& s = compressorSettings;
    return s.inverseMaxRatio + (s.inverseMinRatio - s.inverseMaxRatio) * ratioPosition(v);
}

float CompressorEffect::makeupFactorOf(float v) const
{
    const auto& s = compressorSettings;
    return s.minMakeupGain + (s.maxMakeupGain - s.minMakeupGain) * ratioPosition(v);
}

float CompressorEffect::rangeDb(float v) const
{
    return compressorSettings.minRange + (compressorSettings.maxRange - compressorSettings.minRange) * v;
}

float CompressorEffect::kneeDb(float v) const
{
    const float k = v * compressorSettings.maxKneeDb;
    return k < 0.05f ? 0.0f : k;
}

CompressorEffect::Curve CompressorEffect::curveOf(float thresholdValue, float ratio, float range,
                                                  float upwards, float knee) const
{
    Curve curve;
    curve.threshold = thresholdDb(thresholdValue);
    curve.slope = slopeOf(ratio);
    curve.range = rangeDb(range);
    curve.downwards = upwards <= 0.5f;
    curve.knee = kneeDb(knee);
    curve.inverseKnee = curve.knee > 0.0f ? 1.0f / curve.knee : 1.0f;
    return curve;
}

float CompressorEffect::transferPoint(int i, int n)
{
    if (n <= 0) return 0.0f;
    const auto& s = compressorSettings;
    const Curve curve =
        curveOf(getParameter(thresholdParameter), getParameter(ratioParameter), getParameter(rangeParameter),
                getParameter(upwardsParameter), getParameter(kneeParameter));
    const float span = s.uiHighRange - s.uiLowRange;
    const float x = s.uiLowRange + span * static_cast<float>(i) / static_cast<float>(n);
    return clampUnit((x + curve.changeAt(x) - s.uiLowRange) / span);
}

std::string CompressorEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Attack",   "Release", "Window",  "Threshold", "Ratio",
                                        "Autogain", "Range",   "Upwards", "Knee Width"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float CompressorEffect::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f};
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return index < getNumParameters() ? defaults[index - numEffectParameters] : 0.0f;
}

std::pair<float, float> CompressorEffect::getParameterRange(std::int32_t index)
{
    const auto& s = compressorSettings;
    switch (index)
    {
    case attackParameter:
        return {s.minAttack, s.maxAttack};
    case releaseParameter:
        return {s.minRelease, s.maxRelease};
    case windowParameter:
        return {s.minWindow, s.maxWindow};
    case thresholdParameter:
        return {s.minThreshold, 0.0f};
    case rangeParameter:
        return {s.minRange, s.maxRange};
    case kneeParameter:
        return {0.0f, s.maxKneeDb};
    default:
        return {0.0f, 100.0f};
    }
}

float CompressorEffect::normalizeParameterValue(std::int32_t index, float value)
{
    const auto& s = compressorSettings;
    switch (index)
    {
    case thresholdParameter:
        return value / s.minThreshold;
    case kneeParameter:
        return value / s.maxKneeDb;
    case ratioParameter:
    {
        const bool downwards = getParameter(upwardsParameter) <= 0.5f;
        const float slope = downwards ? (value == 0.0f ? 1.0f : 1.0f / value) : value;
        const float span = s.inverseMinRatio - s.inverseMaxRatio;
        // Equal ratio ends leave nothing to choose.
        if (span == 0.0f) return 0.0f;
        const float n = (slope - s.inverseMaxRatio) / span;
        return s.legacyRatio ? n : 1.0f - n;
    }
    default:
        return ReruEffect::normalizeParameterValue(index, value);
    }
}

void CompressorEffect::setParameter(std::int32_t index, float value)
{
    ReruEffect::setParameter(index, value);
    if (index == thresholdParameter || index == ratioParameter || index == rangeParameter ||
        index == upwardsParameter || index == kneeParameter)
        dataChanged();
}

std::string CompressorEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return formatMilliseconds(attackMs(value));
    case releaseParameter:
        return formatMilliseconds(releaseMs(value));
    case windowParameter:
        return formatMilliseconds(windowMs(value));
    case thresholdParameter:
        return fmt::format("{:.1f} dB", thresholdDb(value));
    case ratioParameter:
        return fmt::format("{:.2f}:1", 1.0f / slopeOf(value));
    case autogainParameter:
        if (value == 0.0f) return "OFF";
        return fmt::format("{:.0f} %", std::nearbyint(value * 100.0f) + 0.0f);
    case rangeParameter:
        return fmt::format("{:.1f} dB", rangeDb(value));
    case upwardsParameter:
        return value <= 0.5f ? "Downwards" : "Upwards";
    case kneeParameter:
        return fmt::format("{:.1f}", kneeDb(value));
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* CompressorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& CompressorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Compressor");
    return info;
}

std::unique_ptr<Vuvazi::SampleProvider> CompressorEffect::getWaveformProvider(int index, int numPoints,
                                                                              int numPeriods)
{
    auto provider = std::make_unique<TransferCurveProvider>(this, numPoints);
    const int version = getDataVersion();
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru

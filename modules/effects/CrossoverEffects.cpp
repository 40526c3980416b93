/*
 * Splits stereo audio into two, three or four frequency bands, with one effect class and one voice
 * class for each band count. An effect's settings hold the Hz ranges that stored parameter values
 * are mapped through, and its voices read them through the module pointer. A voice only marks a
 * split dirty when a frequency parameter changes; applyPendingSplit then retargets that split's
 * glide and redesigns its filters. After prepare, applyPendingSplit has to run before split,
 * because prepare drops the glide values. split fills band buffers laid out as left, right for
 * each band from low to high, redesigning between sub-blocks while a glide is moving.
 */
#include "modules/effects/CrossoverEffects.h"

#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Reru
{
namespace
{
// The entries run from low to high, the order in which split fills its buffer pairs: band 0 uses
// bands[0] and bands[1], band 1 uses bands[2] and bands[3]. The count passed to BandSplitEffect in
// the constructor must match the table.
constexpr BandDescription twoBands[] = {
    {"_LOW", "Low Processor", "low"},
    {"_HI", "Hi Processor", "hi"},
};
constexpr BandDescription threeBands[] = {
    {"_LOW", "Low Processor", "low"},
    {"_MID", "Mid Processor", "mid"},
    {"_HI", "Hi Processor", "hi"},
};
constexpr BandDescription fourBands[] = {
    {"_LOW", "Low Processor", "low"},
    {"_MID1", "Mid1 Processor", "Mid1"},
    {"_MID2", "Mid2 Processor", "Mid2"},
    {"_HI", "Hi Processor", "hi"},
};

/** The soloed band's display: the text at the index, held within the table's N + 1 texts. */
std::string soloText(float value, const std::vector<std::string>& texts)
{
    // The texts include "OFF" at index 0, so three texts mean two bands. A value of 0.5 then gives
    // x = 1.5 and index 1, the low band.
    const auto bands = static_cast<std::int32_t>(texts.size()) - 1;
    const float x = value * static_cast<float>(bands) + 0.5f;
    std::int32_t index = 0;
    // The comparisons come before the conversion, so only an x inside the table is converted. A
    // value that is not a number fails both and shows index 0, as a negative x does.
    if (x >= static_cast<float>(bands))
        index = bands;
    else if (x > 0.0f)
        index = static_cast<std::int32_t>(x);
    return texts[static_cast<std::size_t>(index)];
}

// Maps 0..1 linearly onto the range: 0.5 over 100..7000 gives 3550. Nothing is clamped here, so
// callers that design filters bound the frequency themselves.
float mapped(float v, float minimum, float maximum)
{
    return minimum + (maximum - minimum) * v;
}

// Leaves precision as it was when the key is missing, has another type or holds a number out of
// range. The callers reset it to the default first, so that default is what remains.
void readPrecision(const picojson::object& object, std::int64_t& precision)
{
    const auto found = object.find("precision");
    if (found == object.end()) return;
    // Integers are tested first because picojson also reports them as doubles; this way a large
    // integer is not rounded on its way through a double.
    if (found->second.is<std::int64_t>())
        precision = found->second.get<std::int64_t>();
    else if (found->second.is<double>())
    {
        // The bound lies just below the largest 64-bit integer, about 9.22e18, so the conversion
        // cannot overflow. Fractions are cut off: 1.9 becomes 1.
        const double x = found->second.get<double>();
        // Any other approximation choice falls to the exact tangent, as 2 does.
        if (std::isfinite(x) && std::fabs(x) < 9.0e18) precision = static_cast<std::int64_t>(x);
    }
}

/** Writes the two lanes of a vector to two samples. */
inline void storeLanes(const QuadPoleSplit::Lanes& v, float& left, float& right)
{
#if defined(__SSE2__)
    left = _mm_cvtss_f32(v.v);
    // _mm_cvtss_f32 reads only the lowest lane, so lane 1 is first copied down to it.
    right = _mm_cvtss_f32(_mm_shuffle_ps(v.v, v.v, _MM_SHUFFLE(1, 1, 1, 1)));
#else
    left = v[0];
    right = v[1];
#endif
}

/** The lowest frequency a quad-pole split glides through, at the rate. */
float quadPoleFloor(float rate)
{
    // The constant is a fraction of the rate and the glides run in Hz, hence the product.
    // QuadPoleSplit::design switches to its pass-through below the same fraction.
    return QuadPoleSplit::lowestStableFrequency * rate;
}

/** Runs n frames as the glides' sub-blocks: before each, `step` moves the glides on and
    redesigns what moved; `piece` then runs the frames from `at`. */
template <class Step, class Piece> void inSubBlocks(std::int32_t n, Step step, Piece piece)
{
    // Each call starts a new sub-block at frame 0, and the last piece may be shorter than the
    // others. A short piece still takes a whole glide step, so a glide's length in frames depends
    // on the block sizes.
    for (std::int32_t at = 0; at < n; at += CoefficientGlide::subBlock)
    {
        step();
        piece(at, std::min(CoefficientGlide::subBlock, n - at));
    }
}

void splitStereo(QuadPoleSplit& target, const float* left, const float* right, float* lowLeft,
                 float* lowRight, float* highLeft, float* highRight, std::int32_t n)
{
    // A local copy: the band buffers cannot alias it, so its histories stay in registers.
    QuadPoleSplit split = target;
    for (std::int32_t i = 0; i < n; ++i)
    {
        QuadPoleSplit::Lanes low, high;
        split.process(QuadPoleSplit::Lanes(left[i], right[i]), low, high);
        storeLanes(low, lowLeft[i], lowRight[i]);
        storeLanes(high, highLeft[i], highRight[i]);
    }
    // Writes the histories back; without this the next block would start from the old ones and
    // click at the seam.
    target = split;
}
} // namespace

// The unit is chosen before rounding, so 999.7 shows as "1000 Hz" while 1234 shows as "1.23 kHz".
std::string formatCrossoverFrequency(float hz)
{
    if (hz >= 1000.0f) return fmt::format("{:.2f} kHz", hz * 0.001f);
    // Adding a half and cutting off the fraction rounds to the nearest whole number: 99.6 gives
    // 100. Values from 1000 up have already returned, so the conversion needs a bound only on the
    // low side.
    const float rounded = hz + 0.5f;
    // A frequency no setting should give still shows a number, never an out-of-range conversion.
    const auto whole = rounded > -2.0e9f ? static_cast<std::int32_t>(rounded) : 0;
    return fmt::format("{} Hz", whole);
}

std::int32_t soloedBandIndex(float value, std::int32_t bands)
{
    const float x = value * static_cast<float>(bands) + 0.5f;
    // The test is written as a negation so that a value that is not a number fails it too. The
    // limits keep the integer conversion below within its range.
    if (!(x > -1.0e6f && x < 1.0e6f)) return bands + 1;
    return static_cast<std::int32_t>(x);
}

// ---------------------------------------------------------------------------------------------
// Quad-pole split

float QuadPoleSplit::tangentRatio(float f, float x, std::int64_t precision)
{
    // All branches give x / tan(x) for x = pi * f; the two polynomials take f itself and avoid the
    // tangent. At f = 0.25 each of them gives about 0.7854, as the exact form does.
    if (precision == 0) return 1.0f - ((2.7219f * f + 2.5249f) * f + 0.057052f) * f;
    if (precision == 1) return (((-5.42423f * f + 2.01731f) * f - 3.70625f) * f + 0.0268275f) * f + 1.0f;
    // The ratio tends to 1 as x goes to 0, but computing it there would divide zero by zero.
    if (f == 0.0f) return 1.0f;
    return static_cast<float>(static_cast<double>(x) / std::tan(x));
}

// Computes the low output's numerator (b), the high output's numerator (c) and the denominator
// they share (a) for one frequency. Only coefficients and the stored frequency change; the
// histories stay, so a glide can redesign in mid-signal.
void QuadPoleSplit::design(float fc, float fs, std::int64_t precision)
{
    // The cap keeps f below 0.5, where the tangent is still positive. The negated test below also
    // turns a frequency that is not a number into 0.
    const float top = 0.499f * fs;
    if (!(fc > 0.0f))
        fc = 0.0f;
    else if (fc > top)
        fc = top;
    // A rate of zero or less gives f = 0 instead of a division by it.
    const float f = fs > 0.0f ? fc / fs : 0.0f;
    // Stores the clamped frequency, not the requested one, and does so before the early return so
    // that the pass-through case records it too.
    frequency = fc;
    if (f < lowestStableFrequency)
    {
        // The low output is silent and the high output passes unchanged, exactly: the design's
        // double poles at (or rounded onto) z = 1 would let float rounding grow without bound.
        b0 = b1 = b2 = 0.0f;
        c0 = 1.0f;
        c1 = c2 = a1 = a2 = 0.0f;
        return;
    }
    const auto x = static_cast<float>(3.141592653589793 * static_cast<double>(f));
    const float k = tangentRatio(f, x, precision);
    // Dividing by d scales the denominator's leading term to 1. At f = 0.25, x and k are both
    // about 0.785, so d is 4 * x * x, b0 and c0 are 0.25, and a1 and a2 are about 0.
    const float d = (x + k) * (x + k);
    b0 = x * x / d;
    b1 = 2.0f * b0;
    b2 = b0;
    c0 = k * k / d;
    c1 = -2.0f * c0;
    c2 = c0;
    // a1 and a2 expand the square of 1 + ((x - k) / (x + k)) / z, a double real pole at (k - x) /
    // (k + x). As f falls, x nears 0 and k nears 1, so the pole moves towards z = 1; this is why
    // very low frequencies take the branch above.
    a1 = (2.0f * x * x - 2.0f * k * k) / d;
    a2 = (x - k) * (x - k) / d;
}

// Zeroes signal histories only. The coefficients stay valid, so clearing does not call for a new
// design.
void QuadPoleSplit::clear()
{
    for (Lanes* history :
         {&x1, &x2, &ly1, &ly2, &hy1, &hy2, &lx1, &lx2, &ly1b, &ly2b, &hx1, &hx2, &hy1b, &hy2b})
        *history = Lanes(0.0f);
}

// ---------------------------------------------------------------------------------------------
// 2 bands

void Crossover2BandsEffect::CrossoverSettings::resetToDefaults()
{
    minFreq = 100.0f;
    maxFreq = 7000.0f;
    precision = 0;
}

void Crossover2BandsEffect::CrossoverSettings::writeToJson(picojson::value& value)
{
    // An existing object is kept, so keys written by others survive; any other kind of value is
    // replaced by an empty object.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minFreq"] = Vuvazi::makeFiniteJsonFloat(minFreq);
    object["maxFreq"] = Vuvazi::makeFiniteJsonFloat(maxFreq);
    object["precision"] = picojson::value(precision);
}

bool Crossover2BandsEffect::CrossoverSettings::readFromJson(picojson::value& value)
{
    // Resetting first means that a missing precision gives the default rather than the value of an
    // earlier load.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "minFreq", minFreq);
    readNumber(object, "maxFreq", maxFreq);
    readPrecision(object, precision);
    return true;
}

// The frequency value is not used here: applyPendingSplit reads the stored parameter, so several
// changes before it runs cost one design. The soloed band takes effect directly, and other indices
// change nothing.
void Crossover2BandsEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == frequencyParameter)
        splitDirty = true;
    else if (index == soloParameter)
        soloedBand = soloedBandIndex(value, 2);
}

// Marks the split dirty even if the parameter has not moved, so a changed range or precision
// reaches the next design as well.
void Crossover2BandsEffect::Voice::reloadParameters()
{
    splitDirty = true;
    BandSplitEffect::Voice::reloadParameters();
}

void Crossover2BandsEffect::Voice::prepare()
{
    splitter.clear();
    // With the glide forgotten, the split needs a new target; the dirty flag makes
    // applyPendingSplit set one even though no parameter changed.
    glide.forget();
    splitDirty = true;
}

void Crossover2BandsEffect::Voice::applyPendingSplit()
{
    if (!splitDirty) return;
    splitDirty = false;
    const auto& settings = static_cast<Crossover2BandsEffect*>(module)->crossoverSettings;
    const float rate = module->getSampleRate();
    glide.setTarget(mapped(storedParameter(*this, frequencyParameter), settings.minFreq, settings.maxFreq),
                    quadPoleFloor(rate), CoefficientGlide::stepsAt(rate), false);
    // Designs at the glide's present value, not at its target, so setTarget has to come first. If
    // the two differ, split covers the rest of the way.
    splitter.design(glide.value(), rate, settings.precision);
}

void Crossover2BandsEffect::Voice::split(const float* left, const float* right, float* const* bands,
                                         std::int32_t n)
{
    // With no glide under way the coefficients hold for the whole block, which then runs in one
    // pass.
    if (!glide.gliding())
    {
        splitStereo(splitter, left, right, bands[0], bands[1], bands[2], bands[3], n);
        return;
    }
    const auto& settings = static_cast<Crossover2BandsEffect*>(module)->crossoverSettings;
    const float rate = module->getSampleRate();
    inSubBlocks(
        n,
        [&]
        {
            // The glide can arrive partway through the block; the remaining sub-blocks then keep
            // the last design.
            if (!glide.gliding()) return;
            glide.advance();
            splitter.design(glide.value(), rate, settings.precision);
        },
        [&](std::int32_t at, std::int32_t m)
        {
            splitStereo(splitter, left + at, right + at, bands[0] + at, bands[1] + at, bands[2] + at,
                        bands[3] + at, m);
        });
}

Crossover2BandsEffect::Crossover2BandsEffect(ReruInstrument* owner, const std::string& uid)
    : BandSplitEffect(owner, uid, twoBands, 2)
{
    // This is done in the body because crossoverSettings is a member and is not yet constructed
    // while the base constructor runs.
    settings = &crossoverSettings;
}

std::string Crossover2BandsEffect::getParameterName(std::int32_t index)
{
    // names[0] belongs to index numEffectParameters, so that constant has to equal
    // frequencyParameter. Indices past the last parameter give an empty string.
    static const std::string names[] = {"Frequency", "Soloed Band"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float Crossover2BandsEffect::getParameterDefault(std::int32_t index)
{
    // With the default range this is 3550 Hz.
    if (index == frequencyParameter) return 0.5f;
    if (index == soloParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string Crossover2BandsEffect::getParameterDisplay(std::int32_t index, float value)
{
    static const std::vector<std::string> solo = {"OFF", "Low", "Hi"};
    // Shows the frequency the settings ask for. The voice may run lower, since design caps it just
    // under half the sample rate.
    if (index == frequencyParameter)
        return formatCrossoverFrequency(mapped(value, crossoverSettings.minFreq, crossoverSettings.maxFreq));
    if (index == soloParameter) return soloText(value, solo);
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* Crossover2BandsEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& Crossover2BandsEffect::getPluginInfo()
{
    // The lookup runs once, on the first call; later calls return the same reference.
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Crossover2");
    return info;
}

// ---------------------------------------------------------------------------------------------
// 3 bands

void Crossover3BandsEffect::CrossoverSettings::resetToDefaults()
{
    // Both split parameters default to 0, so a new effect splits at 100 Hz and 2500 Hz. The
    // default ranges do not overlap, which keeps the low split under the high one; readFromJson
    // does not check this for loaded ranges.
    minLow = 100.0f;
    maxLow = 2000.0f;
    minHigh = 2500.0f;
    maxHigh = 5000.0f;
    approximateCutoff = false;
}

void Crossover3BandsEffect::CrossoverSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minLow"] = Vuvazi::makeFiniteJsonFloat(minLow);
    object["maxLow"] = Vuvazi::makeFiniteJsonFloat(maxLow);
    object["minHigh"] = Vuvazi::makeFiniteJsonFloat(minHigh);
    object["maxHigh"] = Vuvazi::makeFiniteJsonFloat(maxHigh);
    object["approximateCutoff"] = picojson::value(approximateCutoff);
}

bool Crossover3BandsEffect::CrossoverSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "minLow", minLow);
    readNumber(object, "maxLow", maxLow);
    readNumber(object, "minHigh", minHigh);
    readNumber(object, "maxHigh", maxHigh);
    readFlag(object, "approximateCutoff", approximateCutoff);
    return true;
}

Crossover3BandsEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : BandSplitEffect::Voice(synth)
{
    // Steps through the even units only, as these are the highpass ones. The cutoff of 0.12, a
    // fraction of the sample rate, serves until applyPendingSplit designs them.
    for (std::int32_t u = 0; u < 6; u += 2)
    {
        units[u].highpass = true;
        units[u].setCutoffAndResonance(0.12f, 0.0f);
    }
}

// Each split has its own flag, so moving "Low" redesigns units 0 and 1 and leaves the other four
// alone.
void Crossover3BandsEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == lowParameter)
        lowDirty = true;
    else if (index == highParameter)
        highDirty = true;
    else if (index == soloParameter)
        soloedBand = soloedBandIndex(value, 3);
}

void Crossover3BandsEffect::Voice::reloadParameters()
{
    lowDirty = true;
    highDirty = true;
    BandSplitEffect::Voice::reloadParameters();
}

void Crossover3BandsEffect::Voice::prepare()
{
    for (Unit& unit : units)
        unit.clearState();
    lowGlide.forget();
    highGlide.forget();
    lowDirty = highDirty = true;
}

// Gives units first to last, both included, the glide's present cutoff without advancing it. A
// split's highpass and lowpass units must share one cutoff, or the bands no longer sum flat; the
// high split therefore spans 2 to 5, with the allpass pair.
void Crossover3BandsEffect::Voice::designSplit(const CoefficientGlide& glide, std::int32_t first,
                                               std::int32_t last)
{
    const bool approximate = static_cast<Crossover3BandsEffect*>(module)->crossoverSettings.approximateCutoff;
    for (std::int32_t i = first; i <= last; ++i)
        units[i].setCutoffAndResonance(glide.value(), 0.0f, approximate);
}

void Crossover3BandsEffect::Voice::applyPendingSplit()
{
    const auto& settings = static_cast<Crossover3BandsEffect*>(module)->crossoverSettings;
    const float rate = module->getSampleRate();
    // Below this fraction of the rate the units design no lower.
    constexpr float floor = 1.0e-4f;
    // Turns a stored parameter into a fraction of the rate: 5000 Hz at 48000 is about 0.104. At a
    // rate of 8000 the same frequency would be 0.625 and is held at 0.499, under half the rate. A
    // zero rate or a value that is not a number gives 0.
    const auto cutoff = [&](std::int32_t parameter, float minimum, float maximum)
    {
        const float fc = mapped(storedParameter(*this, parameter), minimum, maximum);
        const float u = rate > 0.0f ? fc * (1.0f / rate) : 0.0f;
        if (!(u > 0.0f)) return 0.0f;
        return u > 0.499f ? 0.499f : u;
    };
    if (lowDirty)
    {
        lowGlide.setTarget(cutoff(lowParameter, settings.minLow, settings.maxLow), floor,
                           CoefficientGlide::stepsAt(rate), false);
        designSplit(lowGlide, 0, 1);
    }
    if (highDirty)
    {
        highGlide.setTarget(cutoff(highParameter, settings.minHigh, settings.maxHigh), floor,
                            CoefficientGlide::stepsAt(rate), false);
        designSplit(highGlide, 2, 5);
    }
    lowDirty = false;
    highDirty = false;
}

void Crossover3BandsEffect::Voice::split(const float* left, const float* right, float* const* bands,
                                         std::int32_t n)
{
    if (!lowGlide.gliding() && !highGlide.gliding())
    {
        splitPiece(left, right, bands, 0, n);
        return;
    }
    inSubBlocks(
        n,
        [&]
        {
            // The two glides move independently and may end in different sub-blocks; the units of
            // a finished one keep their design.
            if (lowGlide.gliding())
            {
                lowGlide.advance();
                designSplit(lowGlide, 0, 1);
            }
            if (highGlide.gliding())
            {
                highGlide.advance();
                designSplit(highGlide, 2, 5);
            }
        },
        [&](std::int32_t at, std::int32_t m) { splitPiece(left, right, bands, at, m); });
}

void Crossover3BandsEffect::Voice::splitPiece(const float* left, const float* right, float* const* bands,
                                              std::int32_t at, std::int32_t n)
{
    // Local copies: the band buffers cannot alias them, so the states stay in registers.
    Unit u0 = units[0], u1 = units[1], u2 = units[2], u3 = units[3], u4 = units[4], u5 = units[5];
    // Both lanes in one pass per sample: their two independent chains overlap in the pipeline.
    for (std::int32_t i = at; i < at + n; ++i)
    {
        const float l = left[i];
        const float r = right[i];
        // The second argument picks the channel's state inside a unit, so left stays on 0 and
        // right on 1 throughout. u0 and u1 part the input at the low split; u2 and u3 then part
        // the upper half into high and mid.
        const float upL = u0.processSample(l, 0);
        const float upR = u0.processSample(r, 1);
        const float loL = u1.processSample(l, 0);
        const float loR = u1.processSample(r, 1);
        bands[4][i] = u2.processSample(upL, 0);
        bands[5][i] = u2.processSample(upR, 1);
        bands[2][i] = u3.processSample(upL, 0);
        bands[3][i] = u3.processSample(upR, 1);
        // Adding the high split's highpass and lowpass outputs keeps the level and shifts the
        // phase as that split does, so the low band lines up with the other two. u4 and u5 cannot
        // be shared with u2 and u3, since they filter a different signal and need their own
        // states.
        bands[0][i] = u4.processSample(loL, 0) + u5.processSample(loL, 0);
        bands[1][i] = u4.processSample(loR, 1) + u5.processSample(loR, 1);
    }
    // The states must go back before the next piece, which copies them again, possibly after
    // designSplit has changed the coefficients.
    units[0] = u0;
    units[1] = u1;
    units[2] = u2;
    units[3] = u3;
    units[4] = u4;
    units[5] = u5;
}

Crossover3BandsEffect::Crossover3BandsEffect(ReruInstrument* owner, const std::string& uid)
    : BandSplitEffect(owner, uid, threeBands, 3)
{
    settings = &crossoverSettings;
}

std::string Crossover3BandsEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Low", "Hi", "Soloed Band"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float Crossover3BandsEffect::getParameterDefault(std::int32_t index)
{
    // Relies on the three indices being adjacent, 5 to 7. Zero means the bottom of both ranges and
    // no soloed band.
    if (index >= lowParameter && index <= soloParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string Crossover3BandsEffect::getParameterDisplay(std::int32_t index, float value)
{
    // With four texts there are three bands: 0.67 gives x = 2.51 and index 2, "Mid".
    static const std::vector<std::string> solo = {"OFF", "Low", "Mid", "Hi"};
    const CrossoverSettings& s = crossoverSettings;
    if (index == lowParameter) return formatCrossoverFrequency(mapped(value, s.minLow, s.maxLow));
    if (index == highParameter) return formatCrossoverFrequency(mapped(value, s.minHigh, s.maxHigh));
    if (index == soloParameter) return soloText(value, solo);
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* Crossover3BandsEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& Crossover3BandsEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Crossover");
    return info;
}

// ---------------------------------------------------------------------------------------------
// 4 bands

void Crossover4BandsEffect::CrossoverSettings::resetToDefaults()
{
    // The parameters default to 0.5, so these ranges put the splits at 260, 2100 and 6000 Hz. They
    // rise without overlapping, which keeps the splits in order.
    minLowFreq = 20.0f;
    maxLowFreq = 500.0f;
    minMidFreq = 700.0f;
    maxMidFreq = 3500.0f;
    minHiFreq = 4000.0f;
    maxHiFreq = 8000.0f;
    precision = 0;
}

void Crossover4BandsEffect::CrossoverSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minLowFreq"] = Vuvazi::makeFiniteJsonFloat(minLowFreq);
    object["maxLowFreq"] = Vuvazi::makeFiniteJsonFloat(maxLowFreq);
    object["minMidFreq"] = Vuvazi::makeFiniteJsonFloat(minMidFreq);
    object["maxMidFreq"] = Vuvazi::makeFiniteJsonFloat(maxMidFreq);
    object["minHiFreq"] = Vuvazi::makeFiniteJsonFloat(minHiFreq);
    object["maxHiFreq"] = Vuvazi::makeFiniteJsonFloat(maxHiFreq);
    object["precision"] = picojson::value(precision);
}

bool Crossover4BandsEffect::CrossoverSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "minLowFreq", minLowFreq);
    readNumber(object, "maxLowFreq", maxLowFreq);
    readNumber(object, "minMidFreq", minMidFreq);
    readNumber(object, "maxMidFreq", maxMidFreq);
    readNumber(object, "minHiFreq", minHiFreq);
    readNumber(object, "maxHiFreq", maxHiFreq);
    readPrecision(object, precision);
    return true;
}

void Crossover4BandsEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == lowParameter)
        lowDirty = true;
    else if (index == midParameter)
        midDirty = true;
    else if (index == highParameter)
        highDirty = true;
    else if (index == soloParameter)
        soloedBand = soloedBandIndex(value, 4);
}

void Crossover4BandsEffect::Voice::reloadParameters()
{
    lowDirty = midDirty = highDirty = true;
    BandSplitEffect::Voice::reloadParameters();
}

// All three flags are raised because each forgotten glide needs a target before the next split
// call.
void Crossover4BandsEffect::Voice::prepare()
{
    splitM.clear();
    splitA.clear();
    splitB.clear();
    glideM.forget();
    glideA.forget();
    glideB.forget();
    lowDirty = midDirty = highDirty = true;
}

void Crossover4BandsEffect::Voice::applyPendingSplit()
{
    const auto& s = static_cast<Crossover4BandsEffect*>(module)->crossoverSettings;
    const float rate = module->getSampleRate();
    const float floor = quadPoleFloor(rate);
    const std::int32_t steps = CoefficientGlide::stepsAt(rate);
    // Retargets and redesigns one split of the tree. dirty is passed by value, so the flags
    // themselves are cleared after the three calls.
    const auto retarget = [&](bool dirty, CoefficientGlide& glide, QuadPoleSplit& splitter,
                              std::int32_t parameter, float minimum, float maximum)
    {
        if (!dirty) return;
        glide.setTarget(mapped(storedParameter(*this, parameter), minimum, maximum), floor, steps, false);
        splitter.design(glide.value(), rate, s.precision);
    };
    // The pairing has to match splitPiece: A works on M's low output and B on its high output, so
    // "Low" goes to A, "Mid" to M and "Hi" to B.
    retarget(lowDirty, glideA, splitA, lowParameter, s.minLowFreq, s.maxLowFreq);
    retarget(midDirty, glideM, splitM, midParameter, s.minMidFreq, s.maxMidFreq);
    retarget(highDirty, glideB, splitB, highParameter, s.minHiFreq, s.maxHiFreq);
    lowDirty = midDirty = highDirty = false;
}

void Crossover4BandsEffect::Voice::split(const float* left, const float* right, float* const* bands,
                                         std::int32_t n)
{
    if (!glideM.gliding() && !glideA.gliding() && !glideB.gliding())
    {
        splitPiece(left, right, bands, 0, n);
        return;
    }
    const auto& s = static_cast<Crossover4BandsEffect*>(module)->crossoverSettings;
    const float rate = module->getSampleRate();
    inSubBlocks(
        n,
        [&]
        {
            // The pairs hold pointers, so copying them in the loop still moves the voice's own
            // glides and splits. Each split is redesigned only while its own glide is moving.
            for (auto [glide, splitter] :
                 {std::pair{&glideM, &splitM}, std::pair{&glideA, &splitA}, std::pair{&glideB, &splitB}})
            {
                if (!glide->gliding()) continue;
                glide->advance();
                splitter->design(glide->value(), rate, s.precision);
            }
        },
        [&](std::int32_t at, std::int32_t m) { splitPiece(left, right, bands, at, m); });
}

void Crossover4BandsEffect::Voice::splitPiece(const float* left, const float* right, float* const* bands,
                                              std::int32_t at, std::int32_t n)
{
    // Local copies: the band buffers cannot alias them, so the histories stay in registers.
    QuadPoleSplit m = splitM, a = splitA, b = splitB;
    for (std::int32_t i = at; i < at + n; ++i)
    {
        QuadPoleSplit::Lanes low, high, b1, b2, b3, b4;
        // m has to run first, since a and b take its outputs from this same sample. b1 to b4 are
        // the bands from low to high, not filter coefficients.
        m.process(QuadPoleSplit::Lanes(left[i], right[i]), low, high);
        a.process(low, b1, b2);
        b.process(high, b3, b4);
        storeLanes(b1, bands[0][i], bands[1][i]);
        storeLanes(b2, bands[2][i], bands[3][i]);
        storeLanes(b3, bands[4][i], bands[5][i]);
        storeLanes(b4, bands[6][i], bands[7][i]);
    }
    // Returns all three histories to the voice so that the next piece carries on from this sample.
    splitM = m;
    splitA = a;
    splitB = b;
}

Crossover4BandsEffect::Crossover4BandsEffect(ReruInstrument* owner, const std::string& uid)
    : BandSplitEffect(owner, uid, fourBands, 4)
{
    settings = &crossoverSettings;
}

std::string Crossover4BandsEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Low", "Mid", "Hi", "Soloed Band"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float Crossover4BandsEffect::getParameterDefault(std::int32_t index)
{
    // Covers the three split parameters through their adjacent indices, 5 to 7.
    if (index >= lowParameter && index <= highParameter) return 0.5f;
    if (index == soloParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string Crossover4BandsEffect::getParameterDisplay(std::int32_t index, float value)
{
    // The order has to follow fourBands with "OFF" in front: 0.5 gives x = 2.5 and index 2,
    // "Mid1".
    static const std::vector<std::string> solo = {"OFF", "Low", "Mid1", "Mid2", "Hi"};
    const CrossoverSettings& s = crossoverSettings;
    // Uses the same mapping and ranges as applyPendingSplit, so the text follows a change of
    // settings; during a glide it already shows the target.
    if (index == lowParameter) return formatCrossoverFrequency(mapped(value, s.minLowFreq, s.maxLowFreq));
    if (index == midParameter) return formatCrossoverFrequency(mapped(value, s.minMidFreq, s.maxMidFreq));
    if (index == highParameter) return formatCrossoverFrequency(mapped(value, s.minHiFreq, s.maxHiFreq));
    if (index == soloParameter) return soloText(value, solo);
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* Crossover4BandsEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& Crossover4BandsEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Crossover4");
    return info;
}
} // namespace Reru

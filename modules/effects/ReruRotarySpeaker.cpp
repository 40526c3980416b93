/*
 * Renders a rotating-speaker effect from filters, triangle rotors and delay lines, and maps its
 * normalised parameters onto RPM and Hz ranges kept in the settings. The voice sizes its lines for
 * the module's rate, then takes parameters, which become rotor steps and filter coefficients, and
 * render runs the audio through that state block by block. Line sizing and parameter conversion
 * both depend on the rate, so a rate change needs reloadParameters, which does them in that order.
 * Display texts use the same mapping as the voice.
 */
#include "modules/effects/ReruRotarySpeaker.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"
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
constexpr float pi = 3.14159265358979f;

/** A normalised value mapped linearly onto a settings range. */
float mapRange(float minimum, float maximum, float v)
{
    return minimum + (maximum - minimum) * v;
}

/** A line length of at least one sample, so that no index wraps at zero. */
std::size_t lineLength(float samples)
{
    // A NaN fails the comparison and gives one sample too.
    return samples >= 1.0f ? static_cast<std::size_t>(samples) : 1u;
}

/** A line's samples and indices in locals for one block. */
struct Cursor
{
    // The data pointer is valid only while the line's vector is not resized. Samples are written
    // straight through it, but the indices reach the line only by store().
    explicit Cursor(ReruRotarySpeaker::DelayLine& line)
        : data(line.samples.data()), length(line.length()), write(line.write), read(line.read)
    {
    }
    void store(ReruRotarySpeaker::DelayLine& line) const
    {
        line.write = write;
        line.read = read;
    }
    void advanceWrite()
    {
        if (++write >= length) write = 0;
    }
    void advanceBoth()
    {
        advanceWrite();
        if (++read >= length) read = 0;
    }

    float* data;
    std::int32_t length;
    std::int32_t write;
    std::int32_t read;
};
} // namespace

float readLine(const float* samples, std::int32_t length, std::int32_t written, float delay)
{
    // With length 8, written 2 and delay 3.25 the position is -1.25, wrapped to 6.75: the result
    // is a quarter of sample 6 plus three quarters of sample 7.
    const auto size = static_cast<double>(length);
    double position = static_cast<double>(written) - static_cast<double>(delay);
    if (position < 0.0)
        position += size;
    else if (position >= size)
        position -= size;
    // Only a line far shorter than its delays (a rate change that kept the old lines) gets here.
    if (!(position >= 0.0 && position < size))
    {
        position = std::fmod(position, size);
        if (position < 0.0) position += size;
        // A NaN delay fails every comparison above and arrives here; index 0 is used because
        // converting NaN to an integer is undefined.
        if (!(position >= 0.0 && position < size)) position = 0.0;
    }
    const auto i0 = static_cast<std::int32_t>(position);
    // The neighbour of the last sample is the first one, as the line is circular.
    const std::int32_t i1 = i0 + 1 >= length ? 0 : i0 + 1;
    const double s0 = samples[i0];
    return static_cast<float>(s0 +
                              (static_cast<double>(samples[i1]) - s0) * (position - static_cast<double>(i0)));
}

void ReruRotarySpeaker::RotarySpeakerSettings::resetToDefaults()
{
    *this = RotarySpeakerSettings();
}

void ReruRotarySpeaker::RotarySpeakerSettings::writeToJson(picojson::value& value)
{
    // An existing object is kept, so members under other keys survive the write.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["minLowSpeedRpm"] = Vuvazi::makeFiniteJsonFloat(minLowSpeedRpm);
    object["maxLowSpeedRpm"] = Vuvazi::makeFiniteJsonFloat(maxLowSpeedRpm);
    object["minUpSpeedRpm"] = Vuvazi::makeFiniteJsonFloat(minUpSpeedRpm);
    object["maxUpSpeedRpm"] = Vuvazi::makeFiniteJsonFloat(maxUpSpeedRpm);
    object["minSplitFrequency"] = Vuvazi::makeFiniteJsonFloat(minSplitFrequency);
    object["maxSplitFrequency"] = Vuvazi::makeFiniteJsonFloat(maxSplitFrequency);
    object["minHornFrequency"] = Vuvazi::makeFiniteJsonFloat(minHornFrequency);
    object["maxHornFrequency"] = Vuvazi::makeFiniteJsonFloat(maxHornFrequency);
}

bool ReruRotarySpeaker::RotarySpeakerSettings::readFromJson(picojson::value& value)
{
    // Starting from the defaults means a member missing from the JSON gets its default, not the
    // value of an earlier load.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "minLowSpeedRpm", minLowSpeedRpm);
    readNumber(object, "maxLowSpeedRpm", maxLowSpeedRpm);
    readNumber(object, "minUpSpeedRpm", minUpSpeedRpm);
    readNumber(object, "maxUpSpeedRpm", maxUpSpeedRpm);
    readNumber(object, "minSplitFrequency", minSplitFrequency);
    readNumber(object, "maxSplitFrequency", maxSplitFrequency);
    readNumber(object, "minHornFrequency", minHornFrequency);
    readNumber(object, "maxHornFrequency", maxHornFrequency);
    return true;
}

bool ReruRotarySpeaker::Filter::setCutoff(float normalised)
{
    // The tangent is costly, so an unchanged cutoff is skipped. The initial lastCutoff of 0.1
    // agrees with the initial coefficients, which are those of g = tan(0.1 pi).
    if (normalised == lastCutoff) return false;
    lastCutoff = normalised;
    g = std::tan(pi * normalised);
    updateCoefficients();
    return true;
}

bool ReruRotarySpeaker::Filter::setResonance(float v)
{
    if (v == lastResonance) return false;
    lastResonance = v;
    // The damping k falls with the fourth power: v = 0 gives 1, 0.25 gives about 0.316, and 1
    // gives 0, an undamped filter. The initial lastResonance of -1 makes a first setting within
    // 0..1 always take effect.
    const float u = 1.0f - v;
    k = u * u * u * u;
    updateCoefficients();
    return true;
}

void ReruRotarySpeaker::Filter::updateCoefficients()
{
    // Each output of the filter depends on the others within the same sample. Solving hp = x - lp
    // - k * bp, bp = g * hp + s1 and lp = g * bp + s2 for lp yields these factors, which must be
    // recomputed whenever g or k changes.
    d = 1.0f / (1.0f + k * g);
    a = g * d;
    e = 1.0f / (1.0f + g * a);
}

float ReruRotarySpeaker::Filter::process(float x)
{
    // The low-pass is solved first and limited before the band and high outputs are derived from
    // it, so the stored states follow the limited value.
    lp = std::clamp(e * (a * (g * x + s1) + s2), -1.0f, 1.0f);
    const float t = x - lp;
    bp = d * (g * t + s1);
    hp = t - k * bp;
    s1 = g * hp + bp;
    s2 = g * bp + lp;
    return lp;
}

ReruRotarySpeaker::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    // An allocation failure here leaves the constructor as an exception; only reloadParameters
    // catches it.
    sizeLines();
}

void ReruRotarySpeaker::Voice::sizeLines()
{
    const float fs = static_cast<ReruRotarySpeaker*>(module)->sizingRate();
    // Every new line is built before any old one goes, so a failure leaves the voice as it was,
    // delays included: the Doppler lines reach only the old rate's delays.
    std::vector<float> a(lineLength(40.0f * fs * 0.001f));
    std::vector<float> b(lineLength(35.0f * fs * 0.001f));
    // In the render's own single-precision terms: ms samples per millisecond times the delay.
    const float msSamples = fs * 0.001f;
    // At 44.1 kHz line D reaches 4.6 * 44.1 = 202.86 samples, cut to 202 and given 2 more: 204.
    // The interpolation then touches the samples 203 and 202 back, both still in the line.
    const auto reach = [msSamples](int line) { return lineLength(dopplerReachMs[line] * msSamples) + 2; };
    std::vector<float> c(reach(0)), d(reach(1)), e(reach(2)), f(reach(3));
    std::pair<DelayLine*, std::vector<float>*> lines[] = {
        {&fixedA, &a}, {&fixedB, &b}, {&hornFirst, &c}, {&hornSecond, &d}, {&lowFirst, &e}, {&lowSecond, &f}};
    for (auto& [line, samples] : lines)
    {
        // Moving a vector cannot fail, so from here all six lines change together. The indices
        // restart because old ones could lie past the end of a shorter line.
        line->samples = std::move(*samples);
        line->write = line->read = 0;
    }
    // Render scales its delays by this stored rate, so it must change only together with the
    // lines.
    sampleRate = fs;
}

void ReruRotarySpeaker::Voice::reloadParameters()
{
    try
    {
        sizeLines();
    }
    catch (const std::bad_alloc&)
    {
        static_cast<ReruRotarySpeaker*>(module)->bufferResizeFailed();
    }
    // This runs after a failed resize as well, since rotor steps and cutoffs depend on the
    // module's rate and not on the line lengths.
    ReruVoice::reloadParameters();
}

void ReruRotarySpeaker::Voice::prepare()
{
    // The rotors of a pair start half a phase apart. Their steps are kept, as are the filters'
    // coefficients, so no parameter has to be pushed again after this.
    rotors[0].phase = 0.0f;
    rotors[1].phase = 0.5f;
    rotors[2].phase = 0.0f;
    rotors[3].phase = 0.5f;
    split.clear();
    horn.clear();
    for (DelayLine* line : {&fixedA, &fixedB, &hornFirst, &hornSecond, &lowFirst, &lowSecond})
        std::fill(line->samples.begin(), line->samples.end(), 0.0f);
}

void ReruRotarySpeaker::Voice::setParameter(std::int32_t index, float value)
{
    auto* effect = static_cast<ReruRotarySpeaker*>(module);
    const float fs = effect->sizingRate();
    switch (index)
    {
    case bottomSpeedParameter:
    case topSpeedParameter:
    {
        const float rpm = effect->mappedValue(index, value);
        // One turn takes the triangle from 0 to 1 and back, two phase units, hence the factor 2.
        // For example, 342 RPM is 5.7 turns or 11.4 units per second, about 0.000259 per sample at
        // 44.1 kHz.
        const float step = 2.0f * (rpm * (1.0f / 60.0f)) / fs;
        // Both rotors of a pair take the same step at the same moment, which preserves their
        // offset.
        const int first = index == bottomSpeedParameter ? 0 : 2;
        rotors[first].setSpeed(step);
        rotors[first + 1].setSpeed(step);
        break;
    }
    // The frequency becomes a fraction of the rate, 1700 Hz at 44.1 kHz being about 0.0385. The
    // upper limit keeps tan(pi * f) short of its pole at 0.5.
    case splitFrequencyParameter:
    case hornFrequencyParameter:
    {
        // fmax first, so that a NaN frequency gives 0 rather than a NaN coefficient.
        const float f = std::fmin(std::fmax(effect->mappedValue(index, value) / fs, 0.0f), 0.499f);
        (index == splitFrequencyParameter ? split : horn).setCutoff(f);
        break;
    }
    case splitRezParameter:
        split.setResonance(value);
        break;
    case hornRezParameter:
        horn.setResonance(value);
        break;
    // Nothing is cached for other parameters; render reads the mix from the stored values itself.
    default:
        break;
    }
}

bool ReruRotarySpeaker::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                      std::int32_t frames)
{
    const float mix = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    const float msSamples = sampleRate * 0.001f;
    // Filters and rotors live in locals through the block: the outputs cannot alias them.
    Filter sf = split;
    Filter hf = horn;
    Rotor r1 = rotors[0], r2 = rotors[1], r3 = rotors[2], r4 = rotors[3];
    Cursor lineA(fixedA), lineB(fixedB), lineC(hornFirst), lineD(hornSecond), lineE(lowFirst),
        lineF(lowSecond);
    for (std::int32_t i = 0; i < frames; ++i)
    {
        // Both inputs are copied before either output is written, so a channel may be rendered in
        // place.
        const float l = inL[i];
        const float r = inR[i];
        // Two full-scale channels enter at 0.2, well below the +-1 limit inside the filter.
        const float x = 0.1f * (l + r);
        const float lp = sf.process(x);
        const float low = 0.375f * lp;
        // The horn filter gets what the split left over, so this band lies between the two
        // cutoffs.
        const float high = hf.process(x - lp);
        const float p1 = r1.advance();
        const float p2 = r2.advance();
        const float p3 = r3.advance();
        const float p4 = r4.advance();
        // Over a rotor's travel from 0 to 1, hA goes from 2.0 to 1.4 times the band, hB from 1.0
        // to 1.6, lA from 3.9 to 2.0 and lB from 2.0 to 3.9.
        const float hA = (2.0f - 0.6f * p1) * high;
        const float hB = (1.0f + 0.6f * p2) * high;
        const float lA = (2.0f + 1.9f * (1.0f - p3)) * low;
        const float lB = (2.0f + 1.9f * p4) * low;

        // Read and write positions start equal and move together, so reading before writing yields
        // the sample from one full line ago: 1764 samples, or 40 ms, at 44.1 kHz. Swapping the two
        // steps would remove the delay.
        const float a = lineA.data[lineA.read];
        lineA.data[lineA.write] = hA + lA - 0.5f * hB;
        lineA.advanceBoth();
        const float b = lineB.data[lineB.read];
        lineB.data[lineB.write] = hB + lB - 0.5f * hA;
        lineB.advanceBoth();

        // These lines are written before they are read, so a delay counts back from the current
        // sample; the write index may advance only after the reads.
        lineC.data[lineC.write] = hA;
        lineD.data[lineD.write] = hB;
        lineE.data[lineE.write] = lA;
        lineF.data[lineF.write] = lB;
        // The delays span 3.4 to 4.0 ms for C, 20 to 21 for E, 4.0 to 4.6 for D and 25 to 26 for
        // F. A longer delay here needs a larger dopplerReachMs, or the read wraps onto newer
        // samples.
        const float c = readLine(lineC.data, lineC.length, lineC.write, (4.0f - 0.6f * p1) * msSamples);
        const float e = readLine(lineE.data, lineE.length, lineE.write, (21.0f - p3) * msSamples);
        const float d = readLine(lineD.data, lineD.length, lineD.write, (4.0f + 0.6f * p2) * msSamples);
        const float f = readLine(lineF.data, lineF.length, lineF.write, (25.0f + p4) * msSamples);
        lineC.advanceWrite();
        lineD.advanceWrite();
        lineE.advanceWrite();
        lineF.advanceWrite();

        const float wetL = 0.3f * hA + 1.5f * a + c + e;
        const float wetR = -1.5f * b + 0.3f * hB + d + f;
        // A mix of 0 returns the input and 1 the wet sum alone, in which each side also carries
        // the other's signal.
        outL[i] = l + (0.75f * wetL + wetR - l) * mix;
        outR[i] = r + (0.75f * wetR + wetL - r) * mix;
    }
    // A non-finite input (or an undamped filter driven beyond range) must not stay in a state for
    // good: such a filter starts again from silence.
    for (Filter* filter : {&sf, &hf})
    {
        // The delay lines need no such reset: their output is never fed back, so a bad sample is
        // overwritten after one pass.
        if (!std::isfinite(filter->s1) || !std::isfinite(filter->s2)) filter->clear();
        // A decaying state settles on zero instead of lingering in the denormal range.
        if (std::fabs(filter->s1) < 1e-15f) filter->s1 = 0.0f;
        if (std::fabs(filter->s2) < 1e-15f) filter->s2 = 0.0f;
    }
    split = sf;
    horn = hf;
    lineA.store(fixedA);
    lineB.store(fixedB);
    lineC.store(hornFirst);
    lineD.store(hornSecond);
    lineE.store(lowFirst);
    lineF.store(lowSecond);
    rotors[0] = r1;
    rotors[1] = r2;
    rotors[2] = r3;
    rotors[3] = r4;
    return true;
}

ReruRotarySpeaker::ReruRotarySpeaker(ReruInstrument* owner, const std::string& uid)
    : DelayLineEffect(owner, uid)
{
    // The base's settings pointer and mappedValue must refer to the same object.
    settings = &rotarySettings;
}

float ReruRotarySpeaker::mappedValue(std::int32_t index, float v) const
{
    // Voices store results derived from this mapping, so changed ranges reach them only when the
    // parameters are set again. With the default ranges, a bottom speed of 0.5 is 40 + 302 * 0.5 =
    // 191 RPM.
    const RotarySpeakerSettings& s = rotarySettings;
    switch (index)
    {
    case bottomSpeedParameter:
        return mapRange(s.minLowSpeedRpm, s.maxLowSpeedRpm, v);
    case topSpeedParameter:
        return mapRange(s.minUpSpeedRpm, s.maxUpSpeedRpm, v);
    case splitFrequencyParameter:
        return mapRange(s.minSplitFrequency, s.maxSplitFrequency, v);
    case hornFrequencyParameter:
        return mapRange(s.minHornFrequency, s.maxHornFrequency, v);
    default:
        return v;
    }
}

std::string ReruRotarySpeaker::getParameterName(std::int32_t index)
{
    // The order must follow the parameter constants, as the name is picked by the offset from the
    // base's parameters.
    static const std::string names[] = {"Bottom Speed", "Top Speed",      "Split Frequency",
                                        "Split Rez",    "Horn Frequency", "Horn Rez"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float ReruRotarySpeaker::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    // With the default ranges these are 40 and 48 RPM, and below, 400 and 1700 Hz.
    case bottomSpeedParameter:
    case topSpeedParameter:
        return 0.0f;
    case splitFrequencyParameter:
    case hornFrequencyParameter:
        return 1.0f;
    case splitRezParameter:
        return 0.25f;
    case hornRezParameter:
        return 0.15f;
    default:
        return ReruEffect::getParameterDefault(index);
    }
}

std::string ReruRotarySpeaker::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case bottomSpeedParameter:
    case topSpeedParameter:
        return fmt::format("{:.1f} RPM", mappedValue(index, value));
    case splitFrequencyParameter:
    case hornFrequencyParameter:
        return Vuvazi::formatFrequency(mappedValue(index, value));
    default:
        // The resonances show as the base's percentage.
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* ReruRotarySpeaker::createVoiceManager()
{
    return createBufferedVoiceManager<Voice>();
}

const ReruPluginInfo& ReruRotarySpeaker::getPluginInfo()
{
    // The lookup runs once, on the first call, and its result is kept: a key still unknown then
    // would leave the empty record in place.
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@RotarySpeaker");
    return info;
}
} // namespace Reru

/*
 * Converts fractional note numbers to frequencies and back through a table of 128 frequencies. The
 * table comes from the ratios of one period, a reference note and that note's frequency; rebuild
 * derives it, the step count and the period ratio, and the conversions read only these derived
 * values. Outside the table both conversions shift by whole periods until they are inside, then
 * undo the shift on the result. Scala text and JSON are read into temporaries, which replace the
 * current scale only once everything has been accepted.
 */
#include "framework/midi/TuningScale.h"

#include "framework/midi/ScalaText.h"
#include "framework/state/JsonText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace Vuvazi
{
namespace
{
// Beyond this many periods outside the table a note or frequency is far past hearing; the walk
// stops there instead of running on (or forever, for a period ratio of 1).
constexpr int maxPeriods = 256;

using ScalaText::scanInt;

bool readPitch(std::string_view line, float& ratio)
{
    ScalaText::Pitch pitch;
    if (!ScalaText::readPitch(line, pitch)) return false;
    // 1200 cents are one octave, a doubling: 700 cents give about 1.4983, while the ratio 3/2
    // gives 1.5.
    ratio = pitch.inCents ? std::exp2(pitch.cents / 1200.0f)
                          : static_cast<float>(pitch.numerator) / static_cast<float>(pitch.denominator);
    return true;
}

// Plain division rounds towards zero, which would put notes just below the reference in the wrong
// period: -9 / 12 is 0, but the floor is -1. b must not be 0.
int64_t floorDivide(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

float clampFrequency(float f)
{
    // NaN goes to the lower bound too, so the table always holds playable values.
    if (!(f > TuningScale::minFrequency)) return TuningScale::minFrequency;
    return f < TuningScale::maxFrequency ? f : TuningScale::maxFrequency;
}
} // namespace

TuningScale::TuningScale()
{
    setEqualTemperament();
}

TuningScale::~TuningScale() = default;

void TuningScale::setEqualTemperament()
{
    // Thirteen entries make twelve steps: the first is 1, and the last, 2, is the period ratio
    // rather than a step of its own.
    ratios.clear();
    for (int i = 0; i <= 12; ++i)
        ratios.push_back(std::exp2(static_cast<float>(i * 100) / 1200.0f));
    name = "Equal Temperament";
    description = "A440";
    referenceNote = 69;
    referenceFrequency = 440.0f;
    rebuild();
}

void TuningScale::setReferenceNote(int32_t note)
{
    referenceNote = note;
    rebuild();
}

void TuningScale::setReferenceFrequency(float hz)
{
    referenceFrequency = hz;
    rebuild();
}

// Sets both values with a single rebuild, so no table is built from a new note with an old
// frequency.
void TuningScale::setReference(int32_t note, float hz)
{
    referenceNote = note;
    referenceFrequency = hz;
    rebuild();
}

bool TuningScale::isUsableScale(const std::vector<float>& candidate)
{
    // At least one step per period, and ratios a frequency can be multiplied by.
    if (candidate.size() < 2) return false;
    return std::all_of(candidate.begin(), candidate.end(),
                       [](float r) { return std::isfinite(r) && r > 0.0f; });
}

// Each note is split into whole periods from the reference and a step within the period. In equal
// temperament note 60 is k = -9, so octave -1 and step 3: 0.5 * 440 * 1.1892 is about 261.63 Hz.
// ratios needs at least two entries, as isUsableScale demands, because numSteps is a divisor here.
void TuningScale::rebuild()
{
    periodRatio = ratios.back();
    inversePeriodRatio = 1.0f / periodRatio;
    numSteps = static_cast<int32_t>(ratios.size()) - 1;
    inverseNumSteps = numSteps != 0 ? 1.0f / static_cast<float>(numSteps) : 0.083333336f;
    for (int n = 0; n < 128; ++n)
    {
        // Widened before the subtraction, since the reference note may be any 32-bit value.
        const int64_t k = static_cast<int64_t>(n) - referenceNote;
        const int64_t octave = floorDivide(k, numSteps);
        // The floor keeps this within 0..numSteps - 1, also for notes below the reference, so it
        // is a valid index.
        const auto step = static_cast<size_t>(k - octave * numSteps);
        const float f = std::pow(periodRatio, static_cast<float>(octave)) * referenceFrequency * ratios[step];
        frequencies[static_cast<size_t>(n)] = clampFrequency(f);
    }
}

bool TuningScale::loadScalaFile(const std::string& path, bool rebuildTable)
{
    struct Closer
    {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "r"));
    if (!file) return false;
    std::string text;
    char buffer[16384];
    size_t n = 0;
    // fread returns 0 both at the end and on an error; the ferror check below tells them apart, so
    // a partly read file is not parsed.
    while ((n = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0)
        text.append(buffer, n);
    if (std::ferror(file.get())) return false;
    const size_t slash = path.find_last_of('/');
    // The scale is named after the last part of the path: "scales/just.scl" becomes "just.scl".
    return readScala(text, slash == std::string::npos ? path : path.substr(slash + 1), rebuildTable);
}

// With rebuildTable false the new ratios are stored, but conversions go on using the previous
// table, step count and period until something calls rebuild.
bool TuningScale::readScala(std::string_view text, const std::string& newName, bool rebuildTable)
{
    // Scala text leaves the starting pitch 1/1 out of its list, so it is put in here; that is why
    // a count of 12 must end with 13 ratios.
    std::vector<float> newRatios{1.0f};
    std::string newDescription;
    int count = 0;
    size_t start = 0;
    while (start < text.size())
    {
        // The last line may lack a newline, and a newline at the very end adds no empty line,
        // which would fail as a pitch.
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string_view line = text.substr(start, stop - start);
        start = stop + 1;
        // Files written on Windows end their lines with a carriage return as well.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // Lines that begin with an exclamation mark are comments and may stand anywhere, even
        // between the pitches.
        if (!line.empty() && line.front() == '!') continue;
        if (newDescription.empty())
        {
            newDescription.assign(line);
            continue;
        }
        if (count == 0)
        {
            const char* p = line.data();
            if (!scanInt(p, line.data() + line.size(), count) || count < 0) return false;
            continue;
        }
        float ratio = 0.0f;
        if (!readPitch(line, ratio)) return false;
        newRatios.push_back(ratio);
    }
    if (newRatios.size() != static_cast<size_t>(count) + 1 || !isUsableScale(newRatios)) return false;
    ratios = std::move(newRatios);
    description = std::move(newDescription);
    name = newName;
    if (rebuildTable) rebuild();
    return true;
}

// Interpolates linearly in hertz between neighbouring entries, so 60.5 lies halfway between the
// frequencies of notes 60 and 61. With twelve steps and a period of 2, note 130 is read as note
// 118 and the result doubled.
float TuningScale::noteToFrequency(float x) const
{
    if (std::isnan(x)) return minFrequency;
    int periods = 0;
    // numSteps notes make exactly one period, so the shift keeps the place within the scale.
    while (x < 0.0f && periods > -maxPeriods)
    {
        x += static_cast<float>(numSteps);
        --periods;
    }
    while (x > 127.0f && periods < maxPeriods)
    {
        x -= static_cast<float>(numSteps);
        ++periods;
    }
    // The walk may give up at maxPeriods, or a period longer than the table may jump across it, so
    // x can still be outside; the clamp keeps the index valid.
    x = std::clamp(x, 0.0f, 127.0f);
    const int i = static_cast<int>(x);
    const float a = frequencies[static_cast<size_t>(i)];
    // Note 127 has no upper neighbour to interpolate towards.
    const float b = i == 127 ? a : frequencies[static_cast<size_t>(i + 1)];
    float f = a + (b - a) * (x - static_cast<float>(i));
    for (; periods < 0; ++periods)
        f *= inversePeriodRatio;
    for (; periods > 0; --periods)
        f *= periodRatio;
    // Many multiplications by the period ratio can overflow to infinity; the result is held at the
    // largest finite float.
    return std::min(f, std::numeric_limits<float>::max());
}

// The inverse of noteToFrequency: finds the pair of entries around f and interpolates between
// them. A frequency that lands on note 118 after one division by the period is note 130 in a
// twelve-step scale.
float TuningScale::frequencyToNote(float f) const
{
    // Written as a negation so that NaN is caught too; -512 is the answer for anything below the
    // lowest frequency.
    if (!(f >= minFrequency)) return -512.0f;
    int periods = 0;
    while (f < frequencies[0] && periods > -maxPeriods)
    {
        f *= periodRatio;
        --periods;
    }
    while (f > frequencies[127] && periods < maxPeriods)
    {
        f *= inversePeriodRatio;
        ++periods;
    }
    float note = 0.0f;
    bool found = false;
    for (size_t k = 0; k < 127; ++k)
    {
        // The interval is half open, so equal neighbours, such as entries clamped to the same
        // bound, never match and the divisor below is above 0.
        if (frequencies[k] <= f && f < frequencies[k + 1])
        {
            note = static_cast<float>(k) + (f - frequencies[k]) / (frequencies[k + 1] - frequencies[k]);
            found = true;
            break;
        }
    }
    // The top entry closes the table: it lies in no half-open interval but is note 127.
    if (!found && f == frequencies[127]) note = 127.0f;
    // Undoes the walk: each period multiplied in above takes numSteps notes off again.
    for (; periods < 0; ++periods)
        note -= static_cast<float>(numSteps);
    for (; periods > 0; --periods)
        note += static_cast<float>(numSteps);
    return note;
}

// Goes through frequency, so the shift is right in unequal scales too. Cents here are hundredths
// of the way to the next note of this scale, not 1200ths of an octave. In equal temperament note
// 69 with ratio 2 goes from 440 to 880 Hz, which is note 81.
void TuningScale::transposeByRatio(int32_t& note, float& cents, float ratio) const
{
    const float f = noteToFrequency(static_cast<float>(note) + cents * 0.01f) * ratio;
    float x = frequencyToNote(f);
    if (!std::isfinite(x)) x = -512.0f;
    // Keeps the value within what an int32_t can hold, since the conversion below would otherwise
    // be undefined.
    x = std::clamp(x, -1.0e9f, 1.0e9f);
    // Truncates towards zero, so cents take the sign of x: 60.25 is note 60 and 25 cents, -0.5 is
    // note 0 and -50 cents.
    note = static_cast<int32_t>(x);
    cents = (x - static_cast<float>(note)) * 100.0f;
}

// The interval is measured up from note 0, and a negative one gives the reciprocal of its positive
// counterpart. In an unequal scale the same interval from another note may have another ratio.
float TuningScale::intervalToRatio(float x) const
{
    if (x == 0.0f) return 1.0f;
    const float f = noteToFrequency(std::fabs(x));
    if (x > 0.0f) return f / frequencies[0];
    if (x < 0.0f) return frequencies[0] / f;
    // Only NaN gets here, as it fails all three comparisons; it counts as no interval.
    return 1.0f;
}

void TuningScale::writeToJson(picojson::value& value)
{
    // An existing object keeps its other members; any other kind of value is replaced by an empty
    // object.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object_type, false);
    auto& members = value.get<picojson::object>();
    members["name"] = picojson::value(name);
    members["description"] = picojson::value(description);
    members["baseNote"] = picojson::value(static_cast<int64_t>(referenceNote));
    members["baseFrequency"] = makeJsonFloat(referenceFrequency);
    picojson::array tunings;
    tunings.reserve(ratios.size());
    for (const float r : ratios)
        tunings.push_back(makeJsonFloat(r));
    members["tunings"] = picojson::value(std::move(tunings));
}

// Members that are absent keep their current values, so partial JSON changes just what it names. A
// member of the wrong kind or range rejects the whole and leaves the scale as it was.
bool TuningScale::readFromJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) return false;
    const auto& members = value.get<picojson::object>();
    std::string newName = name;
    std::string newDescription = description;
    int32_t newNote = referenceNote;
    float newFrequency = referenceFrequency;
    std::vector<float> newRatios = ratios;

    if (const auto it = members.find("name"); it != members.end())
    {
        if (!it->second.is<std::string>()) return false;
        newName = it->second.get<std::string>();
    }
    if (const auto it = members.find("description"); it != members.end())
    {
        if (!it->second.is<std::string>()) return false;
        newDescription = it->second.get<std::string>();
    }
    if (const auto it = members.find("baseNote"); it != members.end())
    {
        double x = 0.0;
        // The negated comparisons also turn NaN away, before a conversion that would be undefined
        // for it.
        if (!readJsonNumber(it->second, x) || !(x >= std::numeric_limits<int32_t>::min()) ||
            !(x <= std::numeric_limits<int32_t>::max()))
            return false;
        newNote = static_cast<int32_t>(x);
    }
    if (const auto it = members.find("baseFrequency"); it != members.end())
    {
        double x = 0.0;
        // Tested after narrowing, because a finite double such as 1e300 is infinite as a float.
        if (!readJsonNumber(it->second, x) || !std::isfinite(static_cast<float>(x))) return false;
        newFrequency = static_cast<float>(x);
    }
    if (const auto it = members.find("tunings"); it != members.end())
    {
        if (!it->second.is<picojson::array>()) return false;
        const auto& elements = it->second.get<picojson::array>();
        // Asks for at least two steps per period, one more than isUsableScale does.
        if (elements.size() < 3) return false;
        newRatios.clear();
        for (const auto& element : elements)
        {
            // Ratios are written as floating-point numbers; an integer is not a ratio here.
            if (!element.is<double>() || element.is<int64_t>()) return false;
            newRatios.push_back(static_cast<float>(element.get<double>()));
        }
        // Checks the narrowed values: a tiny positive double can become 0 as a float.
        if (!isUsableScale(newRatios)) return false;
    }
    name = std::move(newName);
    description = std::move(newDescription);
    referenceNote = newNote;
    referenceFrequency = newFrequency;
    ratios = std::move(newRatios);
    // Must follow the assignments, as the table is derived from the members and not from the
    // temporaries.
    rebuild();
    return true;
}

// Created at the first call and shared from then on, so a change made through the reference is
// seen by every user of the default scale.
TuningScale& TuningScale::getDefault()
{
    static TuningScale scale;
    return scale;
}
} // namespace Vuvazi

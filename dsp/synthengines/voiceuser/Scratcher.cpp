/*
 * Plays one sample the way a hand moves a record: a note starts the pair of curves stored for its
 * key, one moving the play position and the other opening and closing the gain. Commands fill the
 * curve table and load the sample, notes and bends set the playing state, and process() gathers
 * the block's constants and hands them to renderPattern(). There is a single playing state, so a
 * new note takes over from the last. A curve replaced while it plays is kept in a retired slot
 * until the next note has moved on to other curves.
 */
#include "dsp/synthengines/voiceuser/Scratcher.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp speedType("%", "%.0f", 10.0f, 1000.0f);
const vqParameterTypeFloat pitchType("%+.2f", "semi", -24.0f, 24.0f);

constexpr int32_t text = vqParameterDescriptor::groupText;
const vqParameterDescriptor table[Scratcher::firstKeyIndex] = {
    {"Level", "Level", &levelType, nullptr, 0, 0, 0.5f, 0},
    {"Start", "Start", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"Speed", "Speed", &speedType, nullptr, 2, 0, 0.5f, 0},
    {"Pitch", "Pitch", &pitchType, nullptr, 3, 0, 0.5f, 0},
    {"VelPitch", "Velocity To Pitch", &percentType, nullptr, 4, 0, 0.5f, 0},
    {"Content", nullptr, nullptr, nullptr, 5, text, 0.0f, 0},
};
const char* const keyIdFormats[3] = {"Pos_%.3d", "Fade%.3d", "Name%.3d"};

constexpr float logSpeedRange = 2.07944f;
// This is ln 16, so the ends of the row lie at factors of 1/4 and 4, which is 24 semitones down or
// up.
constexpr float logPitchRange = 2.77259f;
// Velocity 64 is neutral. At the full setting velocity 32 halves the rate, and velocity 127
// multiplies it by about 3.9.
constexpr float logFourPerVelocity = 1.3862944f / 64.0f;
/** The gain a fade may ask for at most: an absurd curve or note gain must not overflow. */
constexpr float maxGain = 1000.0f;

const char* const key60Position =
    "22\n"
    "0.0, 0.0011, 0.0\n0.1575, 0.1383, 0.0074\n0.3256, 0.2218, 0.0454\n0.4102, 0.2488, 0.0\n"
    "0.5231, 0.1412, -0.0213\n0.6018, 0.0317, -0.0102\n0.6744, -0.003, 0.0\n0.7625, 0.0864, 0.0187\n"
    "0.8412, 0.175, 0.0231\n0.9016, 0.2105, 0.0\n0.9833, 0.1127, -0.0165\n1.0548, 0.0206, -0.0048\n"
    "1.1202, 0.0019, 0.0\n1.2087, 0.0973, 0.0212\n1.2871, 0.1904, 0.0139\n1.3459, 0.2297, 0.0\n"
    "1.4311, 0.1356, -0.0244\n1.5106, 0.0402, -0.0091\n1.5872, 0.0057, 0.0\n1.7023, 0.1188, 0.0305\n"
    "1.8347, 0.2011, 0.0116\n1.9592, 0.2164, 0.0";

const char* const key60Fade = "2\n"
                              "0.0, 1.0, 0.0\n1.9592, 1.0, 0.0";

const char* const key62Position =
    "16\n"
    "0.0, 0.0001, 0.0\n0.214, 0.0812, 0.0103\n0.4275, 0.193, 0.0251\n0.6318, 0.2876, 0.0178\n"
    "0.8422, 0.3422, 0.0\n1.0563, 0.2611, -0.0197\n1.2671, 0.1405, -0.0263\n1.479, 0.0417, -0.0112\n"
    "1.6894, 0.0023, 0.0\n1.9025, 0.0958, 0.0224\n2.1137, 0.2187, 0.0286\n2.3262, 0.3105, 0.0131\n"
    "2.5368, 0.329, 0.0\n2.7493, 0.2234, -0.0248\n2.958, 0.0871, -0.0192\n3.1466, 0.0104, 0.0";

// Switches the sound on and off with short ramps, such as from 1 at 0.1789 to 0 at 0.1839. A
// segment needs a positive length to give a value, so a switch takes two points at different
// times.
const char* const key62Fade = "43\n"
                              "0.0, 1.0, 0.0\n0.1789, 1.0, 0.0\n0.1839, 0.0, 0.0\n0.2357, 0.0, 0.0\n"
                              "0.2407, 1.0, 0.0\n0.2685, 1.0, 0.0\n0.2735, 0.0, 0.0\n0.2756, 0.0, 0.0\n"
                              "0.2806, 1.0, 0.0\n0.3263, 1.0, 0.0\n0.3313, 0.0, 0.0\n0.4179, 0.0, 0.0\n"
                              "0.4229, 1.0, 0.0\n0.4929, 1.0, 0.0\n0.4979, 0.0, 0.0\n0.6934, 0.0, 0.0\n"
                              "0.6984, 1.0, 0.0\n0.972, 1.0, 0.0\n0.977, 0.0, 0.0\n1.088, 0.0, 0.0\n"
                              "1.093, 1.0, 0.0\n1.1738, 1.0, 0.0\n1.1788, 0.0, 0.0\n1.2509, 0.0, 0.0\n"
                              "1.2559, 1.0, 0.0\n1.2762, 1.0, 0.0\n1.2812, 0.0, 0.0\n1.4806, 0.0, 0.0\n"
                              "1.4856, 1.0, 0.0\n1.5594, 1.0, 0.0\n1.5644, 0.0, 0.0\n1.6736, 0.0, 0.0\n"
                              "1.6786, 1.0, 0.0\n1.813, 1.0, 0.0\n1.818, 0.0, 0.0\n1.8781, 0.0, 0.0\n"
                              "1.8831, 1.0, 0.0\n2.3654, 1.0, 0.0\n2.3704, 0.0, 0.0\n2.7002, 0.0, 0.0\n"
                              "2.7052, 1.0, 0.0\n2.8875, 1.0, 0.0\n2.8925, 0.0, 0.0";

const char* const key64Position =
    "19\n"
    "0.0, 0.0, 0.0\n0.0956, 0.0831, 0.0142\n0.1912, 0.1874, 0.0219\n0.2868, 0.2763, 0.0105\n"
    "0.3824, 0.3225, 0.0\n0.478, 0.231, -0.0236\n0.5736, 0.1102, -0.0187\n0.6692, 0.0124, -0.0043\n"
    "0.7648, -0.0238, 0.0\n0.8604, 0.0647, 0.0201\n0.956, 0.1721, 0.0264\n1.0516, 0.2582, 0.0122\n"
    "1.1472, 0.289, 0.0\n1.2428, 0.1963, -0.0215\n1.3384, 0.0905, -0.0178\n1.434, 0.0188, -0.0031\n"
    "1.5296, 0.0054, 0.0\n1.6731, 0.137, 0.029\n1.8163, 0.2246, 0.0";

const char* const key64Fade = "52\n"
                              "0.0, 1.0, 0.0\n0.1229, 1.0, 0.0\n0.1269, 0.0, 0.0\n0.1443, 0.0, 0.0\n"
                              "0.1483, 1.0, 0.0\n0.1496, 1.0, 0.0\n0.1536, 0.0, 0.0\n0.2404, 0.0, 0.0\n"
                              "0.2444, 1.0, 0.0\n0.284, 1.0, 0.0\n0.288, 0.0, 0.0\n0.3442, 0.0, 0.0\n"
                              "0.3482, 1.0, 0.0\n0.3858, 1.0, 0.0\n0.3898, 0.0, 0.0\n0.5239, 0.0, 0.0\n"
                              "0.5279, 1.0, 0.0\n0.5406, 1.0, 0.0\n0.5446, 0.0, 0.0\n0.555, 0.0, 0.0\n"
                              "0.559, 1.0, 0.0\n0.5643, 1.0, 0.0\n0.5683, 0.0, 0.0\n0.6605, 0.0, 0.0\n"
                              "0.6645, 1.0, 0.0\n0.7515, 1.0, 0.0\n0.7555, 0.0, 0.0\n0.7938, 0.0, 0.0\n"
                              "0.7978, 1.0, 0.0\n0.9498, 1.0, 0.0\n0.9538, 0.0, 0.0\n1.0056, 0.0, 0.0\n"
                              "1.0096, 1.0, 0.0\n1.0122, 1.0, 0.0\n1.0162, 0.0, 0.0\n1.1002, 0.0, 0.0\n"
                              "1.1042, 1.0, 0.0\n1.1687, 1.0, 0.0\n1.1727, 0.0, 0.0\n1.1993, 0.0, 0.0\n"
                              "1.2033, 1.0, 0.0\n1.3567, 1.0, 0.0\n1.3607, 0.0, 0.0\n1.3926, 0.0, 0.0\n"
                              "1.3966, 1.0, 0.0\n1.4625, 1.0, 0.0\n1.4665, 0.0, 0.0\n1.6568, 0.0, 0.0\n"
                              "1.6608, 1.0, 0.0\n1.75, 1.0, 0.0\n1.8163, 0.9, 0.0";

/** A curve's segment at the pattern time, kept between samples: it moves forward only, and
    holds what its evaluation needs, so that a sample within the segment costs no division. */
struct Segment
{
    const ScratchPoint* points;
    int32_t last;
    int32_t index;
    float t0, t1, inverse, v0, rise, slope;

    // at is the segment an earlier block stopped in. It is clamped so that points[index + 1]
    // exists; a one-point curve gets index 0, and load() then reads only that point.
    Segment(const ScratchCurve* curve, int32_t at) : points(curve->points()), last(curve->getCount() - 1)
    {
        index = std::clamp(at, 0, std::max(last - 1, 0));
        load();
    }
    void load()
    {
        if (last == 0)
        {
            // A one-point curve holds its value: a segment that never ends.
            t0 = -std::numeric_limits<float>::infinity();
            t1 = std::numeric_limits<float>::infinity();
            inverse = rise = slope = 0.0f;
            v0 = points[0].value;
            return;
        }
        const ScratchPoint &a = points[index], &b = points[index + 1];
        t0 = a.time;
        t1 = b.time;
        // Points with equal or falling times get 0 here, which valueAt() takes as a segment
        // without values and which avoids a division by zero.
        inverse = t1 - t0 > 0.0f ? 1.0f / (t1 - t0) : 0.0f;
        v0 = a.value;
        rise = b.value - a.value;
        // The bend is taken from the point that ends the segment, so the first point's slope goes
        // unused.
        slope = b.slope;
    }
    /** True, with the value in v, while t lies before the end of a segment of positive length. */
    bool valueAt(float t, float& v)
    {
        if (t > t1 && index < last - 1)
        {
            // A long time step can cross several short segments. They are skipped by comparing
            // times alone, and load() divides once, for the segment reached.
            do
                ++index;
            while (index < last - 1 && t > points[index + 1].time);
            load();
        }
        // Past the last point this is false and v keeps what it had. The caller then lets the
        // position rest and takes the fade's last value.
        if (!(t < t1 && inverse > 0.0f)) return last == 0 ? (v = v0, true) : false;
        const float u = (t - t0) * inverse;
        // A straight line plus a bulge of u(1 − u)·slope that vanishes at both ends. From 0.1383
        // to 0.2218 with slope 0.0454, the middle is 0.1383 + 0.5 · (0.0835 + 0.0227) = 0.1914,
        // where the straight line would give about 0.1801.
        v = v0 + u * (rise + (1.0f - u) * slope);
        return true;
    }
};
} // namespace

Scratcher::Scratcher(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    // Every instance has its own rows, so one instance's descriptors never change under another.
    descriptors = std::make_unique<vqParameterDescriptor[]>(size_t(parameterCount));
    // The descriptors point into this array, so it must live as long as they do. Eight bytes hold
    // an id such as "Pos_060" and its terminator exactly.
    keyIds = std::make_unique<char[][8]>(size_t(3 * keyCount));
    std::copy(std::begin(table), std::end(table), descriptors.get());
    for (int32_t i = firstKeyIndex; i < parameterCount; ++i)
    {
        // Each key has three rows in a row: position curve, fade curve, name. Offset 182 is key
        // 60, kind 2, its name. handleCommand() and getProperty() split codes in the same way.
        const int32_t key = (i - firstKeyIndex) / 3, kind = (i - firstKeyIndex) % 3;
        char* id = keyIds[size_t(i - firstKeyIndex)];
        std::snprintf(id, 8, keyIdFormats[kind], key);
        descriptors[size_t(i)] = {id, nullptr, nullptr, nullptr, i, text, 0.0f, 0};
    }
    setParameterTable(descriptors.get(), visibleCount, parameterCount);
    if (auto* p = dynamic_cast<TarnPatch*>(findPatch(parent))) contentManager = p->getContentManager();
    updateRate();
    tempoChanged(0x20, 0.0f);
    // Comes after updateRate(), because the speed row's step is computed from samplePeriod.
    for (int32_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);

    struct Factory
    {
        int32_t key;
        const char* position;
        const char* fade;
        const char* name;
    };
    static const Factory factory[] = {
        {60, key60Position, key60Fade, "Scratch 1"},
        {62, key62Position, key62Fade, "Scratch 2"},
        {64, key64Position, key64Fade, "Scratch 1"},
    };
    for (const Factory& f : factory)
    {
        // Size 0 makes parse() read up to the terminator. It copies the numbers into a new block,
        // so the constant text is not written to.
        handleCommand(uint32_t(positionCurveIndex(f.key)), 0, const_cast<char*>(f.position));
        handleCommand(uint32_t(fadeCurveIndex(f.key)), 0, const_cast<char*>(f.fade));
        handleCommand(uint32_t(nameIndex(f.key)), 0, const_cast<char*>(f.name));
    }
}

Scratcher::~Scratcher()
{
    if (contentItem != nullptr) contentItem->release();
    for (auto& key : curves)
        for (ScratchCurve* c : key)
            ScratchCurve::destroy(c);
    // A retired curve has already left the table, so no block is freed twice.
    freeRetiredCurves();
}

void Scratcher::updateRate()
{
    const float rate =
        streamInfo != nullptr && streamInfo->sampleRate > 0.0f && std::isfinite(streamInfo->sampleRate)
            ? streamInfo->sampleRate
            : 44100.0f;
    samplePeriod = 1.0f / rate;
    // One-pole coefficients with a time constant of about 10 ms: at 44100 Hz, 100 / 44100 closes
    // the remaining distance by a factor of e in roughly 441 samples.
    gainCoefficient = dcCoefficient = 100.0f * samplePeriod;
}

void Scratcher::tempoChanged(int32_t, float)
{
    const double tempo = streamInfo != nullptr ? streamInfo->tempo : 120.0;
    // Without a tempo the pattern stands still instead of moving by an infinite step.
    if (!(tempo > 0.0) || !std::isfinite(tempo))
    {
        beatsPerSecond = secondsPerBeat = 0.0f;
        return;
    }
    // 120 beats per minute give 2 beats per second and 0.5 seconds per beat.
    beatsPerSecond = float(tempo / 60.0);
    secondsPerBeat = float(60.0 / tempo);
}

bool Scratcher::prepare(vqStreamInfo* info)
{
    vqDSP::prepare(info);
    tempoChanged(0x20, 0.0f);
    updateRate();
    // With both gains at 0 a pattern that was playing falls silent, and it takes a new note to be
    // heard again.
    currentGain = targetGain = 0.0f;
    bendFactor = 1.0f;
    leftBand = leftLow = rightBand = rightLow = leftDc = rightDc = 0.0f;
    // Renews the values derived from the rows. It must follow updateRate(), since speedStep
    // depends on the sample period.
    for (int32_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void Scratcher::updateSpeedAndPitch()
{
    speedFactor = std::exp((values[speedIndex] - 0.5f) * logSpeedRange);
    const float pitchFactor = std::exp((values[pitchIndex] - 0.5f) * logPitchRange);
    // Dividing by the speed keeps it from changing the pitch: at speed 2 the pattern time runs
    // twice as fast but each curve step moves the sample half as far, so the frames moved per
    // output sample stay the same.
    rateFactor = pitchFactor / speedFactor;
    speedStep = speedFactor * samplePeriod;
}

void Scratcher::setParameter(int64_t index, float value)
{
    // A non-finite value is dropped here, since it would spread into the gains and rates derived
    // from the row.
    if (!isParameterIndex(index) || !std::isfinite(value)) return;
    // The five sound rows are brought into 0 … 1; the text rows keep what they are given.
    if (index < visibleCount) value = std::clamp(value, 0.0f, 1.0f);
    vqDSP::setParameter(index, value);
    const float x = values[index];
    switch (index)
    {
    case levelIndex:
        // A square law: the middle of the row gives 4 · 0.25 = 1, or 0 dB, and the top gives 4,
        // about +12 dB.
        levelGain = 4.0f * x * x;
        break;
    case startIndex:
        start = x;
        break;
    case speedIndex:
    case pitchIndex:
        updateSpeedAndPitch();
        break;
    case velocityPitchIndex:
        velocityPitch = x * logFourPerVelocity;
        break;
    default:
        break;
    }
}

// May run only while neither current pointer refers to a retired curve: after a note has set both,
// or on destruction.
void Scratcher::freeRetiredCurves()
{
    for (ScratchCurve*& c : retired)
    {
        ScratchCurve::destroy(c);
        c = nullptr;
    }
}

// Takes ownership of curve. One retired slot per kind is enough: once the playing curve has been
// replaced it is no longer in the table, so it cannot be retired again, and the next note empties
// the slot before another curve of that kind can be retired.
void Scratcher::replaceCurve(int32_t key, int32_t which, ScratchCurve* curve)
{
    ScratchCurve* old = curves[key][which];
    curves[key][which] = curve;
    // Handing over the block that already sits in this place changes nothing; freeing it would
    // leave the table pointing at freed memory.
    if (old == nullptr || old == curve) return;
    ScratchCurve* playing = which == 0 ? currentPosition : currentFade;
    if (old == playing)
        retired[which] = old;
    else
        ScratchCurve::destroy(old);
}

bool Scratcher::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code == uint32_t(contentIndex))
    {
        const char* path = static_cast<const char*>(data);
        // Content commands answer true even when nothing is loaded; the previous sample then stays
        // in place.
        if (path == nullptr || size == 0 || contentManager == nullptr) return true;
        const size_t length = size > 0 ? strnlen(path, size_t(size)) : std::strlen(path);
        TarnContentItem* item = contentManager->load(std::string(path, length).c_str(), true, false);
        auto* sample = dynamic_cast<Sample*>(item);
        // 24-bit data is read as float once it is prepared for that, here, off the audio thread.
        if (sample != nullptr && sample->format != 16 && sample->format != 32 && !sample->convertToFloat())
            sample = nullptr;
        if (sample == nullptr)
        {
            // Reached for an item of another type and for a failed conversion alike, so the loaded
            // item is given back in both cases.
            if (item != nullptr) item->release();
            return true;
        }
        if (contentItem != nullptr) contentItem->release();
        contentItem = sample;
        return true;
    }
    if (code == commandTakeCurve)
    {
        if (data == nullptr || (size > 0 && size_t(size) < sizeof(CurveRecord))) return false;
        CurveRecord record;
        // Copied out byte by byte, so the host's data needs no particular alignment.
        std::memcpy(&record, data, sizeof record);
        if (record.key < 0 || record.key >= keyCount || (record.which != 0 && record.which != 1))
            return false;
        ScratchCurve* curve = record.curve;
        // The count is checked before isFinite(), which walks that many points.
        if (curve == nullptr || curve->getCount() < 1 || curve->getCount() > ScratchCurve::maxPoints ||
            !curve->isFinite())
            return false;
        // A block held already would be freed twice.
        for (const auto& key : curves)
            if ((key[0] == curve || key[1] == curve) && curve != curves[record.key][record.which])
                return false;
        if (curve == retired[0] || curve == retired[1]) return false;
        // Ownership passes only here. On each refusal above nothing has been stored, and the block
        // remains the sender's.
        replaceCurve(record.key, record.which, curve);
        return true;
    }
    if (code < uint32_t(firstKeyIndex) || code >= uint32_t(parameterCount))
        return vqDSP::handleCommand(code, size, data);
    const int32_t key = int32_t(code - firstKeyIndex) / 3, kind = int32_t(code - firstKeyIndex) % 3;
    if (kind == 2)
    {
        names[key].assign(data, size);
        return true;
    }
    ScratchCurve* curve = ScratchCurve::parse(static_cast<const char*>(data), size > 0 ? size_t(size) : 0);
    // Text without a valid count leaves the key's present curve untouched.
    if (curve == nullptr) return false;
    replaceCurve(key, kind, curve);
    return true;
}

const void* Scratcher::getProperty(uint32_t code, size_t* size)
{
    if (code == uint32_t(contentIndex))
        return stringHostData(contentItem != nullptr ? contentItem->getName() : nullptr, size);
    if (code == propertyCurves)
    {
        // Hands out the table itself, not a copy: the curves it points to still belong to this
        // object and change with later commands.
        if (size != nullptr) *size = sizeof curves;
        return curves;
    }
    if (code < uint32_t(firstKeyIndex) || code >= uint32_t(parameterCount))
        return vqDSP::getProperty(code, size);
    const int32_t key = int32_t(code - firstKeyIndex) / 3, kind = int32_t(code - firstKeyIndex) % 3;
    if (kind == 2) return names[key].get(size);
    const ScratchCurve* curve = curves[key][kind];
    if (curve == nullptr)
    {
        clearSize(size);
        return nullptr;
    }
    // The text is kept in a member so that the returned pointer outlives the call; the next
    // request for a curve overwrites it. The size leaves out the terminator.
    curveText = curve->toText();
    if (size != nullptr) *size = curveText.size();
    return curveText.c_str();
}

bool Scratcher::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const uint8_t status = message[0];
    // Also keeps out data bytes and system messages. The low four bits, the channel, play no part
    // below.
    if (status < 0x10 || status > 0xBF) return false;
    switch (status & 0xF0)
    {
    case 0x10:
    case 0x90:
    {
        const int32_t key = message[1], velocity = boundedVelocity(message[2]);
        // A note-on with velocity 0 acts as a note-off, whatever its key.
        if (velocity == 0)
        {
            targetGain = 0.0f;
            return true;
        }
        // A key lacking either curve, or a note without a sample, is taken but leaves the sounding
        // pattern as it is.
        if (contentItem == nullptr || key >= keyCount || curves[key][0] == nullptr ||
            curves[key][1] == nullptr)
            return true;
        float pitch = 0.0f, gain = 1.0f;
        // A plain MIDI note is three bytes: only the library's note carries offset, tuning and gain.
        if ((status & 0xF0) == 0x10)
        {
            const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
            pitch = (float(e.noteKeyOffset()) + e.semitoneOffset) * logSemitone;
            gain = e.gain;
        }
        if (!std::isfinite(pitch)) pitch = 0.0f;
        if (!std::isfinite(gain)) gain = 0.0f;
        // Curve values are distances from the start point. A curve beginning at 0.0011 therefore
        // moves by that much on its first sample.
        previousPositionValue = 0.0f;
        positionSegment = fadeSegment = 0;
        currentPosition = curves[key][0];
        currentFade = curves[key][1];
        // Only now, with both pointers moved to the new key's curves, is nothing reading the
        // retired ones.
        freeRetiredCurves();
        playbackRate = std::exp(float(velocity - 64) * velocityPitch + pitch) * contentItem->rate;
        // An offset beyond any hearing would move the position by an infinite step.
        if (!std::isfinite(playbackRate)) playbackRate = 0.0f;
        patternTime = 0.0f;
        // The start row is a share of the sample: 0.5 in 88200 frames begins at frame 44100. The
        // position is a double so that it keeps its fraction deep into long samples.
        position = double(contentItem->frames) * double(start);
        targetGain = gain * 0.5f;
        return true;
    }
    case 0x80:
        // Ends the pattern for a note-off of any key. The pattern keeps moving while the gain
        // glides down.
        targetGain = 0.0f;
        return true;
    case 0x30:
    {
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        // A full bend of 1 counts as 12 semitones. A result that is not finite leaves the previous
        // factor in force.
        const float factor = std::exp((12.0f * e.bend + e.semitoneOffset) * logSemitone);
        if (std::isfinite(factor)) bendFactor = factor;
        return true;
    }
    case 0xB0:
        if (TarnMidiEvent::endsAllNotes(message[1])) targetGain = 0.0f;
        return true;
    default:
        return false;
    }
}

/** What one block of a pattern reads and keeps, held in locals while the block renders. */
struct Scratcher::BlockState
{
    const void* data;
    int64_t stride;
    double lastFrame;
    float moveScale, timeStep, rateRatio, level;
    float* left;
    float* right;
};

// The sample's width and channel layout are template arguments, so the loop carries no test of
// them. State is loaded into locals, advanced for the whole block and stored back at the end,
// which lets the next block go on without a seam. currentPosition and currentFade must not be
// null.
template <bool sixteenBit, bool stereo> void Scratcher::renderPattern(const BlockState& b, int64_t frames)
{
    const auto* data16 = static_cast<const int16_t*>(b.data);
    const auto* data32 = static_cast<const float*>(b.data);
    Segment move(currentPosition, positionSegment), gate(currentFade, fadeSegment);
    const float lastFade = currentFade->points()[currentFade->getCount() - 1].value;
    float time = patternTime, previous = previousPositionValue, fadeNow = fade, e = smoothing;
    double at = position;
    float bandL = leftBand, lowL = leftLow, bandR = rightBand, lowR = rightLow;
    float dcL = leftDc, dcR = rightDc, gain = currentGain;
    const float dcCoef = dcCoefficient, gainCoef = gainCoefficient;
    const int64_t stride = b.stride;
    for (int64_t n = 0; n < frames; ++n)
    {
        time += b.timeStep;
        float value, step = 0.0f;
        if (move.valueAt(time, value))
        {
            // Only the change of the curve moves the sample. Once the curve has ended, step stays
            // 0 and the position rests.
            step = value - previous;
            previous = value;
        }
        // valueAt() leaves fadeNow alone when it fails, so the final value has to be put in here.
        if (!gate.valueAt(time, fadeNow)) fadeNow = lastFade;
        float moved = b.moveScale * step;
        if (!std::isfinite(moved)) moved = 0.0f;
        // The filter opens with the speed of the movement: slow motion sounds dull, and fast
        // motion reaches the limit of 1. At a standstill this is 0, which freezes the filter, and
        // the averages in dcL and dcR then let its held value fade to silence.
        e = std::min(1.0f, std::fabs(moved) * b.rateRatio);
        at += double(moved);
        float inL = 0.0f, inR = 0.0f;
        // lastFrame is the frame count less 1 and excluded, so the next frame needed for
        // interpolation exists. Outside this range the input is silence, but the position goes on,
        // and the pattern can bring it back in.
        if (at >= 0.0 && at < b.lastFrame)
        {
            const int64_t f = int64_t(at);
            const float r = float(at - double(f));
            const int64_t i = f * stride;
            if constexpr (sixteenBit)
            {
                const float l0 = float(data16[i]), l1 = float(data16[i + stride]);
                inL = (l0 + (l1 - l0) * r) * 0x1p-15f;
                if constexpr (stereo)
                {
                    // Stereo frames are two values wide, so i + 3 is the right channel of the next
                    // frame.
                    const float r0 = float(data16[i + 1]), r1 = float(data16[i + 3]);
                    inR = (r0 + (r1 - r0) * r) * 0x1p-15f;
                }
                else
                    inR = inL;
            }
            else
            {
                inL = data32[i] + (data32[i + stride] - data32[i]) * r;
                if constexpr (stereo)
                    inR = data32[i + 1] + (data32[i + 3] - data32[i + 1]) * r;
                else
                    inR = inL;
            }
        }
        // band += e·(s − band − low), grouped so that each sample waits on fewer operations.
        const float keep = 1.0f - e;
        bandL = bandL * keep + e * (inL + 1e-8f - lowL);
        lowL += e * bandL;
        bandR = bandR * keep + e * (inR + 1e-8f - lowR);
        lowR += e * bandR;
        // Subtracts a slow average of the filtered signal, taken before this sample's update,
        // which removes the constant level left by a resting or very slow position.
        const float yL = lowL - dcL, yR = lowR - dcR;
        dcL += dcCoef * (lowL - dcL);
        dcR += dcCoef * (lowR - dcR);
        // fmax and fmin return the other operand for a NaN, so a NaN target becomes −1000 instead
        // of staying in gain for good.
        const float target = std::fmin(std::fmax(b.level * fadeNow, -maxGain), maxGain);
        // The gain glides to its target, so hard fade switches, note ends and level changes do not
        // click.
        gain += (target - gain) * gainCoef;
        b.left[n] += gain * yL;
        b.right[n] += gain * yR;
    }
    positionSegment = move.index;
    fadeSegment = gate.index;
    patternTime = time;
    previousPositionValue = previous;
    fade = fadeNow;
    smoothing = e;
    position = at;
    leftBand = bandL;
    leftLow = lowL;
    rightBand = bandR;
    rightLow = lowR;
    leftDc = dcL;
    rightDc = dcR;
    currentGain = gain;
}

int64_t Scratcher::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    int64_t ignored = 0;
    // With null flags the status goes to a local, so the code below needs no test for it.
    int64_t& status = flags != nullptr ? *flags : ignored;
    // A finished note is rendered until its gain has died away, about 131 ms from a gain of 0.5. A
    // held note goes on even while its fade is 0, because targetGain does not include the fade.
    if (targetGain + currentGain < 1e-6f || currentPosition == nullptr || contentItem == nullptr ||
        outputs == nullptr)
    {
        if ((status & 1) == 0) status |= flagOutputSilent;
        return 0;
    }
    status &= ~flagOutputSilent;
    const Sample& s = *contentItem;
    BlockState b;
    b.data = s.getData();
    // At least 1, so that neighbouring frames stay distinct whatever the sample states.
    b.stride = std::max(s.channels, 1);
    // Without data every position reads as silence.
    b.lastFrame = b.data != nullptr ? double(s.frames) - 1.0 : -1.0;
    // Turns a change of curve value, in beats, into sample frames: at 120 beats per minute, a rate
    // of 44100 and neutral factors, a change of 0.1 is 0.05 seconds, or 2205 frames.
    b.moveScale = playbackRate * rateFactor * bendFactor * secondsPerBeat;
    // Beats per output sample: at 120 beats per minute, speed 1 and 44100 Hz, 2 / 44100.
    b.timeStep = speedStep * beatsPerSecond;
    b.rateRatio = s.rate * samplePeriod;
    b.level = levelGain * targetGain;
    b.left = outputs[0] + offset;
    b.right = outputs[1] + offset;
    // Other channel counts take the mono path, which plays the first channel on both sides while
    // stride still steps over whole frames.
    const bool stereo = s.channels == 2;
    // Data that is not 16-bit is read as float; the content command stores a sample only in one of
    // those two forms or after converting it.
    if (s.format == 16)
        stereo ? renderPattern<true, true>(b, frames) : renderPattern<true, false>(b, frames);
    else
        stereo ? renderPattern<false, true>(b, frames) : renderPattern<false, false>(b, frames);
    return 0;
}
} // namespace Duzar::Ruzave

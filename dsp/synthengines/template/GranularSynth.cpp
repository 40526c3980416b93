/*
 * Holds the granular engine's parameter table, sample and grain window, and turns parameter
 * changes, MIDI events and commands into the state its voices read. A new sample name or grain
 * shape only sets a dirty flag; reset later does the loading or building, swaps the new pointer in
 * and waits until running renderings have left. The old window is then freed at once, while the
 * old sample stays in a queue until process finds no voice playing it. Envelope, LFO and random
 * settings are worked out on request from the normalised parameters, some with the voice's own
 * offsets added.
 */
#include "dsp/synthengines/template/GranularSynth.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/template/GranularSampleList.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Duzar::Ruzave::Granular
{
namespace
{
// The converters between normalised values and displayed ones, shared by the engines of the
// process. Descriptors store their addresses, so they must outlive every engine, and being const
// they can be read from several threads.
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeSquared glideTimeType("%.2f", "s", 0.025f, 5.0f);
const vqParameterTypeSquared intervalType("%.2f", "ms", 5.0f, 1000.0f);
const vqParameterTypeSquared lengthType("%.2f", "ms", 10.0f, 1500.0f);
const vqParameterTypeInt semisType("%+d", "semis", -24, 48, 12);
const vqParameterTypeInt semiType("%+d", "semi", -24, 48, 12);
const vqParameterTypeInt transposeType("%+d", "", -36, 72, 12);
const vqParameterTypeInt bendRangeType("%d", "", 0, 12);
const vqParameterTypeInt stepCountType("%d", "", 2, 14);
const vqParameterTypeOnOff onOff;
const vqParameterInterpolated<vqParameterTypeVariableExp> envelopeTime("s", nullptr, 0.001f, 12.0f, 5.0f);
const vqParameterInterpolated<vqParameterTypeVariableExp> lfoTime("s", nullptr, 0.0f, 12.0f, 5.0f);
const vqParameterInterpolated<vqParameterTypeVariableExp> lfoRate("Hz", "%.2f", 0.05f, 50.0f, 10.0f);
const vqParameterInterpolated<vqParameterTypeExp> cutoffType("Hz", "%.2f", 40.0f, 20000.0f);
const vqParameterTypeString glideModes("Off|Legato|All", -1);
const vqParameterTypeString polyphonyOptions("Legato|Retrigger|2|3|4|5|6|7|Poly", -1);
const vqParameterTypeString noteNames("C|C#|D|D#|E|F|F#|G|G#|A|A#|B", -1);
const vqParameterTypeString playbackModes("Classic|Oscillator", -1);
const vqParameterTypeString triggerModes("Single|Steady State", -1);
const vqParameterTypeString vaModes("Add|Mul", -1);
const vqParameterTypeString noiseColours("White|Brown|Pink", -1);
const vqParameterTypeString envelope1Modes("ADSR|LOOP|ONE-SHOT", -1);
const vqParameterTypeString envelopeModes("DADSR|LOOP|ONE-SHOT", -1);
// Option 0 is OFF, so options 1 … 17 belong to entries 0 … 16 of tempoDivisionFactors;
// buildEnvelopeSettings subtracts that one.
const vqParameterTypeString envelopeSync("OFF|8/4|7/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1);
const vqParameterTypeString divisions(tempoDivisionNames, -1);
const vqParameterTypeString lfoShapes("Sine|Triangle|Ramp Up|Ramp Down|Square|RND1|RND2|Pitch Stepper", -1);
const vqParameterTypeString scales("x1|/10|/100", -1);
const vqParameterTypeString slotTypes("Positive|Negative|Bipolar|Reversed", -1);
const vqParameterTypeString
    sources("None|Mod Wheel|Pitch Wheel|Aftertouch|Expression|Env1|Env2|Env3|Lfo1|Lfo2|Note|"
            "Velocity1|Random1|Random2|Random3|Random4",
            -1);
SampleListType sampleList;
/** Serialises the first reading of "list.txt" among the engines of the process. */
std::mutex sampleListGuard;

/** The target list: the display names of rows 0 … 71 of the first engine built, for every
    later engine too. A function-local static is built exactly once whatever the threads. */
const vqParameterTypeString& targetsFrom(const std::string& joinedNames)
{
    // Only the first call's names are used; a later argument is ignored. This holds because
    // buildTable gives rows 0 … 71 the same names in each engine.
    static const vqParameterTypeString targets(joinedNames.c_str(), -1);
    return targets;
}

// A table row that follows no repeating pattern. buildTable copies it over whatever the row held
// before; defaultValue is normalised, so 0.5 is the middle of a bipolar range.
struct FixedRow
{
    int32_t index;
    const char* id;
    const char* name;
    const vqParameterType* type;
    int32_t group;
    float defaultValue;
};

const FixedRow fixedRows[] = {
    {0, "GlideTime", "Glide Time", &glideTimeType, 0, 0.0f},
    {1, "GrainInterval", "Grain Interval", &intervalType, 2, 0.5f},
    {2, "GrainLength", "Grain Length", &lengthType, 2, 0.75f},
    {3, "GrainPosition", "Grain Position", &percent, 2, 0.1f},
    {4, "GrainSpread", "Grain Spread", &percent, 2, 0.1f},
    {5, "GrainSpreadSkew", "Grain Spread Skew", &biPercent, 2, 0.5f},
    {6, "GrainSpreadSlope", "Grain Spread Slope", &biPercent, 2, 0.5f},
    {7, "GrainStereoSpread", "Grain Stereo Spread", &percent, 2, 0.5f},
    {8, "ReverseProbability", "Grain Reverse %", &percent, 2, 0.0f},
    {9, "GrainTranspose", "Grain Transpose", &semisType, 2, 0.5f},
    {10, "GrainTune", "Grain Tune", &biPercent, 2, 0.5f},
    {11, "GrainLevel", "Grain Level", &percent, 2, 1.0f},
    {12, "PositionStart", "Position Start", &percent, 2, 0.0f},
    {13, "PositionEnd", "Position End", &percent, 2, 1.0f},
    {14, "VaLevel", "VA Level", &percent, 3, 0.25f},
    {15, "VaShape", "VA Shape", &percent, 3, 0.0f},
    {16, "NoiseLevel", "Noise Level", &percent, 4, 0.0f},
    {17, "FilterCutoff", "Cutoff", &cutoffType, 5, 0.5f},
    {18, "FilterResonance", "Resonance", &percent, 5, 0.5f},
    {19, "FilterMode", "Filter Mode", &percent, 5, 0.0f},
    {72, "GlideMode", "Glide Mode", &glideModes, 0, 0.0f},
    {73, "OutputVolume", "Volume", &percent, 0, 0.5f},
    {74, "Polyphony", "Polyphony", &polyphonyOptions, 0, 0.5f},
    {75, "SampleFile", "Sample", &sampleList, 1, 0.0f},
    {76, "SampleBaseNote", "Sample Base Note", &noteNames, 1, 0.0f},
    {77, "SampleTranspose", "Sample Transpose", &transposeType, 1, 0.5f},
    {78, "SampleFineTune", "Sample Fine Tune", &biPercent, 1, 0.5f},
    {79, "SampleNormalize", "Normalize", &onOff, 1, 1.0f},
    {80, "SamplePlaybackMode", "Sample Playback Mode", &playbackModes, 1, 0.0f},
    {81, "ModWheelParameter", "ModWheel", &percent, 15, 0.0f},
    {82, "PitchBendUpRange", "Pitch Bend Up", &bendRangeType, 15, 1.0f / 6.0f},
    {83, "PitchBendDownRange", "Pitch Bend Down", &bendRangeType, 15, 1.0f / 6.0f},
    {84, "GrainLag", "Grain Position Lag", &percent, 2, 0.1f},
    {85, "GrainShapeAttack", "Grain Envelope Attack", &percent, 2, 0.1f},
    {86, "GrainShapeDecay", "Grain Envelope Decay", &percent, 2, 0.1f},
    {87, "GrainShapeCurve", "Grain Envelope Curve", &percent, 2, 0.0f},
    {88, "SteadyStateTriggerMode", "Initial Triggering", &triggerModes, 2, 0.0f},
    {89, "VaOperation", "VA Mode", &vaModes, 3, 0.0f},
    {90, "VaTranspose", "VA Transpose", &transposeType, 3, 0.5f},
    {91, "VaFineTune", "VA Fine Tune", &biPercent, 3, 0.5f},
    {92, "NoiseColor", "Noise Color", &noiseColours, 4, 0.0f},
    {193, "GrainIntervalSync", "Grain Sync", &onOff, 2, 0.0f},
};

// Parameter indexes of the patch that owns the engine, not rows of this table.
constexpr int64_t patchBendRangeUp = 26;
constexpr int64_t patchBendRangeDown = 27;

// A NaN fails the first comparison and comes out as 0.
float clamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Call this after the new pointer has been swapped in: a rendering that starts later then finds
// the new one, and only earlier ones need waiting for. Calling it from inside a ReaderScope on the
// same counter would never return.
void spinUntilZero(const std::atomic<int64_t>& readers)
{
    // The default sequentially consistent load keeps this test behind the caller's pointer
    // exchange; a weaker order could report zero too early.
    while (readers.load() != 0)
    {
#if defined(__x86_64__) || defined(__i386__)
        // Tells the processor that this is a spin loop, which saves power and eases leaving it.
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }
}

/** Counts a rendering as a reader of the sample and the window, also when it ends by an
    exception. */
struct ReaderScope
{
    ReaderScope(std::atomic<int64_t>& a, std::atomic<int64_t>& b) : a(a), b(b)
    {
        a.fetch_add(1);
        b.fetch_add(1);
    }
    ~ReaderScope()
    {
        b.fetch_sub(1);
        a.fetch_sub(1);
    }
    // A copy would run the destructor a second time and take the counts below the true number of
    // readers.
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;
    std::atomic<int64_t>& a;
    std::atomic<int64_t>& b;
};

/** The text of a command's data: at most length bytes, up to a zero byte. */
std::string commandText(const void* data, int64_t length)
{
    if (data == nullptr || length <= 0) return {};
    const char* text = static_cast<const char*>(data);
    // strnlen stops at length, so the data need not end in a zero byte.
    return std::string(text, strnlen(text, size_t(length)));
}
} // namespace

// This and the next two conversions use the converters of the table rows, so a modulated value
// follows the same curve as the displayed one.
float GranularSynth::cutoffHertz(float x)
{
    return cutoffType.normalisedToValue(x);
}

float GranularSynth::grainLengthMs(float x)
{
    return lengthType.normalisedToValue(x);
}

float GranularSynth::grainIntervalMs(float x)
{
    return intervalType.normalisedToValue(x);
}

int32_t GranularSynth::divisionIndex(float x)
{
    // Held to the table's range because callers may use the result as an array index.
    return std::clamp(divisions.normalisedToIndex(x), 0, tempoDivisionCount - 1);
}

const vqParameterType& GranularSynth::sampleListType()
{
    return sampleList;
}

GranularSynth::GranularSynth(vqDSP_Parent* parent, vqStreamInfo* info) : TarnGrovoSynth(parent, info, cost)
{
    buildTable();
    for (int32_t i = 0; i < voiceCount; ++i)
    {
        // The voices point back to the engine and the pool points into its voice array, so these
        // addresses hold only while the engine stays where it was built.
        voices[i].owner = this;
        voicePool.voices[i] = &voices[i];
    }
    // Until the first reset builds the real window, grains read silence.
    window.store(new float[windowSize]());
    // Needs the rows filled by buildTable; the table passes descriptors by address, so later
    // changes of a row's type show through it.
    setParameterTable(descriptors, parameterCount, parameterCount);
    bendRatio = 1.0f;
    bendSemitones = 0.0f;
    if (getStreamInfo() != nullptr && getStreamInfo()->sampleRate > 0.0f)
        sampleRate = getStreamInfo()->sampleRate;
    // Block buffers are ready before the first prepare, so an early block cannot overrun them.
    const size_t block = size_t(std::max<int64_t>(1, renderLimit));
    // The size of envelopeBuffer is also the limit renderVoices cuts to; mixBuffer has room for
    // two channels of that length.
    envelopeBuffer.assign(block, 0.0f);
    mixBuffer.assign(2 * block, 0.0f);
    patch = findPatch(parent);
}

GranularSynth::~GranularSynth()
{
    // Gives back the one reference loadSample kept for the current sample.
    if (Sample* s = sample.exchange(nullptr)) s->release();
    delete[] window.exchange(nullptr);
}

// The order matters. Every row first gets a plain default, the repeating groups and the fixed rows
// then overwrite theirs, and only after that can the target list be joined from the names of rows
// 0 … 71. The modulation slots come last because their Target rows need that list.
void GranularSynth::buildTable()
{
    // Descriptors keep bare pointers to these names, so the list must live and keep its strings in
    // place as long as they are used.
    nameList.reserve(parameterCount * 2);
    for (int32_t i = 0; i < parameterCount; ++i)
    {
        descriptors[i] =
            vqParameterDescriptor{nameList.addNumbered("", i), nullptr, &percent, "", i, 0, 0.0f, 0};
    }
    auto row = [&](int32_t i, const char* name, const vqParameterType* type, int32_t group, float def)
    {
        vqParameterDescriptor& d = descriptors[i];
        d.name = name;
        d.type = type;
        d.group = group;
        d.defaultValue = def;
    };
    for (int32_t n = 1; n <= 3; ++n)
    {
        // Ten rows per envelope: for n = 2 the block starts at pEnvelopeBase + 10 and its group is
        // 7.
        const int32_t b = pEnvelopeBase + 10 * (n - 1);
        const int32_t g = 5 + n;
        row(b + envMode, nameList.addNumbered("Mode", n), n == 1 ? &envelope1Modes : &envelopeModes, g, 0.0f);
        row(b + envTempoSync, nameList.addNumbered("Tempo Sync", n), &envelopeSync, g, 0.0f);
        row(b + envDelay, nameList.addNumbered("Delay", n), &envelopeTime, g, 0.0f);
        row(b + envAttack, nameList.addNumbered("Attack", n), &envelopeTime, g, 0.1f);
        row(b + envDecay, nameList.addNumbered("Decay", n), &envelopeTime, g, 0.5f);
        row(b + envSustain, nameList.addNumbered("Sustain", n), &percent, g, 1.0f);
        row(b + envRelease, nameList.addNumbered("Release", n), &envelopeTime, g, 0.25f);
        row(b + envAttackCurve, nameList.addNumbered("Attack Curve", n), &percent, g, 0.5f);
        row(b + envDecayCurve, nameList.addNumbered("Decay Curve", n), &percent, g, 0.5f);
        row(b + envReleaseCurve, nameList.addNumbered("Release Curve", n), &percent, g, 0.5f);
    }
    for (int32_t n = 1; n <= 2; ++n)
    {
        const int32_t b = pLfoBase + 5 * (n - 1);
        const int32_t g = 8 + n;
        row(b, nameList.addNumbered("Shape", n), &lfoShapes, g, 0.0f);
        row(b + 1, nameList.addNumbered("Speed", n), &lfoRate, g, 0.0f);
        row(b + 2, nameList.addNumbered("Delay", n), &lfoTime, g, 0.0f);
        row(b + 3, nameList.addNumbered("Ramp", n), &lfoTime, g, 0.0f);
        row(b + 4, nameList.addNumbered("Steps", n), &stepCountType, g, 0.0f);
        // Eighteen rows per LFO: sync, one-shot, then the 16 steps at s + 2 … s + 17.
        // parameterChanged, lfoIncrement and lfoStart rely on the same layout.
        const int32_t s = pLfoSwitchBase + 18 * (n - 1);
        row(s, nameList.addNumbered("Sync", n), &onOff, g, 0.0f);
        row(s + 1, nameList.addNumbered("One-Shot", n), &onOff, g, 0.0f);
        for (int32_t j = 1; j <= 16; ++j)
        {
            const std::string name = "Lfo" + std::to_string(n) + " Step" + std::to_string(j);
            row(s + 1 + j, nameList.add(name.c_str()), &semiType, g, 0.5f);
        }
    }
    for (int32_t n = 1; n <= 4; ++n)
    {
        const int32_t g = 10 + n;
        row(pRandomSkewBase + n - 1, nameList.addNumberedWithSuffix("Random", n, " Skew"), &biPercent, g,
            0.5f);
        // Two switches per random source, the Boolean one first; updateRandomSources reads them in
        // this order.
        const int32_t m = pRandomModeBase + 2 * (n - 1);
        row(m, nameList.addNumberedWithSuffix("Random", n, " Boolean Mode"), &onOff, g, 0.0f);
        row(m + 1, nameList.addNumberedWithSuffix("Random", n, " Note-on Mode"), &onOff, g, 0.0f);
    }
    for (int32_t n = 1; n <= 8; ++n)
        row(pModulationAmountBase + n - 1, nameList.addNumbered("Modulation Amount", n), &percent, 15 + n,
            1.0f);
    for (const FixedRow& f : fixedRows)
    {
        // Fixed rows carry their own id and no description at all, but for the sample row.
        descriptors[f.index] = vqParameterDescriptor{
            f.id, f.name, f.type, f.index == pSampleFile ? "" : nullptr, f.index, f.group, f.defaultValue, 0};
    }
    // A row's position in this joined text is its target index, which the matrix uses directly as
    // an index into the offsets. A row without its final name here would be listed under its
    // number.
    std::string targetNames;
    for (int32_t i = 0; i < ModulationTargetHandler::targetCount; ++i)
    {
        if (i > 0) targetNames += '|';
        targetNames += descriptors[i].name;
    }
    const vqParameterTypeString& targets = targetsFrom(targetNames);
    for (int32_t n = 1; n <= 8; ++n)
    {
        // Seven rows per slot. The offsets 0 … 6 must match the cases at the top of
        // parameterChanged.
        const int32_t b = pSlotBase + 7 * (n - 1);
        const int32_t g = 15 + n;
        row(b, nameList.addNumbered("Scale", n), &scales, g, 0.0f);
        row(b + 1, nameList.addNumbered("Source", n), &sources, g, 0.0f);
        row(b + 2, nameList.addNumbered("Target", n), &targets, g, 0.0f);
        row(b + 3, nameList.addNumbered("Enabled", n), &onOff, g, 0.0f);
        row(b + 4, nameList.addNumbered("Min", n), &percent, g, 0.0f);
        row(b + 5, nameList.addNumbered("Max", n), &percent, g, 1.0f);
        row(b + 6, nameList.addNumbered("Type", n), &slotTypes, g, 0.0f);
    }
}

// ---- commands and properties --------------------------------------------------------------------

bool GranularSynth::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == commandSample)
    {
        const std::string name = commandText(data, argument);
        // The same name again does not load the file a second time. The name is stored as it came;
        // loadSample checks it before building a path.
        if (!name.empty() && name != sampleFileName)
        {
            sampleFileName = name;
            sampleDirty = true;
        }
        return true;
    }
    if (code == commandContentFolder)
    {
        const std::string folder = commandText(data, argument);
        if (!folder.empty())
        {
            contentFolder = folder;
            // Reading the list here rather than in reset makes its options available as soon as a
            // folder is known.
            readSampleList();
        }
        return true;
    }
    return TarnGrovoSynth::handleCommand(code, argument, data);
}

// For the sample name the result points into sampleFileName and holds only until that string
// changes; size does not count the closing zero byte.
const void* GranularSynth::getProperty(uint32_t code, size_t* size)
{
    if (code != commandSample) return TarnGrovoSynth::getProperty(code, size);
    if (size != nullptr) *size = sampleFileName.size();
    return sampleFileName.c_str();
}

content* GranularSynth::contentManager() const
{
    // Null without a patch or with one of another type; loadSample and readSampleList then load
    // nothing.
    auto* p = dynamic_cast<TarnPatch*>(patch);
    return p != nullptr ? p->getContentManager() : nullptr;
}

void GranularSynth::readSampleList()
{
    if (sampleList.hasOptions()) return;
    const std::lock_guard<std::mutex> lock(sampleListGuard);
    // Tested again under the lock, since another engine may have installed the list while this one
    // waited for it. The first test spares later calls the lock.
    if (sampleList.hasOptions()) return;
    content* manager = contentManager();
    if (manager == nullptr) return;
    const std::string path = contentFolder + "/list.txt";
    TarnContentItem* item = manager->load(path.c_str(), false, false);
    // A failed reading leaves the list empty, so the next folder command tries again.
    if (item == nullptr) return;
    sampleList.install(item->getData(), item->getSize());
    // install has copied the text, so the item is no longer needed.
    item->release();
}

// ---- resources ----------------------------------------------------------------------------------

void GranularSynth::reset()
{
    if (sampleDirty) loadSample();
    if (windowDirty) rebuildWindow();
    if (observer) observer->resetNotice();
}

void GranularSynth::loadSample()
{
    // Cleared before the work, so a file that cannot be loaded is not tried again until something
    // sets the flag anew.
    sampleDirty = false;
    float gain = 1.0f;
    Sample* loaded = nullptr;
    // An unsuitable name comes back empty and ends, like a missing file, with a null sample, which
    // plays nothing.
    const std::string_view name = plainSampleName(sampleFileName);
    content* manager = contentManager();
    // Without a folder the path would start at the file system's root.
    if (!name.empty() && !contentFolder.empty() && manager != nullptr)
    {
        const std::string path = contentFolder + "/" + std::string(name);
        TarnContentItem* item = manager->load(path.c_str(), true, false);
        auto* s = dynamic_cast<Sample*>(item);
        if (s != nullptr && s->format != 32) s->convertToFloat();
        // Only float frames can be read by the grains: a format the conversion does not know
        // counts as unreadable content.
        if (s != nullptr && s->getFloats() != nullptr && s->channels > 0 && s->frames >= 0)
        {
            float* data = s->getFloats();
            // Widened before multiplying, so a long sample with several channels cannot overflow
            // 32 bits.
            const int64_t count = int64_t(s->channels) * int64_t(s->frames);
            float peak = 0.0f;
            for (int64_t i = 0; i < count; ++i)
            {
                // A damaged float file's NaN or infinity would sound through every grain.
                if (!std::isfinite(data[i])) data[i] = 0.0f;
                peak = std::max(peak, std::fabs(data[i]));
            }
            // A peak of 0.5 gives a gain of 2. A silent or empty sample keeps 1, which avoids a
            // division by zero.
            if (peak != 0.0f) gain = 1.0f / peak;
            loaded = s;
        }
        else if (item != nullptr)
        {
            // An item that is no usable sample is given back here; a usable one keeps its
            // reference in the engine.
            item->release();
        }
    }
    // Kept even while normalising is off, so switching the row on later needs no new scan of the
    // frames.
    computedGain = gain;
    // Exchanged even when nothing was loaded: the engine then falls silent for new notes instead
    // of keeping the former sample.
    Sample* old = sample.exchange(loaded);
    spinUntilZero(sampleReaders);
    normalizeGain.store(valueOf(pSampleNormalize) > 0.5f ? computedGain : 1.0f, std::memory_order_relaxed);
    if (old == nullptr) return;
    if (old == loaded)
    {
        // The same shared item again: the engine now holds two references to one sample.
        old->release();
        return;
    }
    // Voices that started with the old sample still read it: it waits for them.
    retired.push(old);
}

void GranularSynth::rebuildWindow()
{
    windowDirty = false;
    float* table = new float[windowSize];
    // The table is complete before the exchange below publishes it, so no grain reads a half-built
    // window.
    buildWindow(table, valueOf(pGrainShapeAttack), valueOf(pGrainShapeDecay), valueOf(pGrainShapeCurve));
    float* old = window.exchange(table);
    // Without this wait a rendering that had fetched the old pointer would read freed memory.
    spinUntilZero(windowReaders);
    delete[] old;
}

void GranularSynth::buildWindow(float* table, float attack, float decay, float curve)
{
    // Both flanks take 0.001 … 0.5 of the window. The lower end avoids a division by zero, and
    // even at their longest the two only meet in the middle.
    const double a = 0.499 * double(attack) + 0.001;
    const double d = 0.499 * double(decay) + 0.001;
    const double e = 1.0 + 5.0 * double(curve);
    for (int32_t i = 0; i < windowSize; ++i)
    {
        // Dividing by windowSize − 1 puts the last entry at exactly 1, so the window both starts
        // and ends at 0 and a grain has no step at its edges.
        const double w = double(i) / double(windowSize - 1);
        double y;
        if (w < a)
            y = w / a;
        else if (w > 1.0 - d)
            y = (1.0 - w) / d;
        else
        {
            table[i] = 1.0f;
            continue;
        }
        // Bends each flank evenly about its middle. Curve 0 gives e = 1, a straight line; curve
        // 0.2 gives e = 2, where y = 0.25 becomes 0.125 and y = 0.75 becomes 0.875.
        table[i] = float(y < 0.5 ? 0.5 * std::pow(2.0 * y, e) : 1.0 - 0.5 * std::pow(2.0 - 2.0 * y, e));
    }
}

bool GranularSynth::voicesPlay(const Sample* s) const
{
    for (const Voice& v : voices)
        if (!v.finished && v.sample == s) return true;
    return false;
}

void GranularSynth::dropRetiredSample()
{
    TarnContentItem* first = retired.front();
    // Looks only at the oldest entry, so at most one sample leaves per call and later ones wait
    // behind one still playing. The cast is valid because loadSample queues nothing but samples.
    if (first == nullptr || voicesPlay(static_cast<Sample*>(first))) return;
    // With a manager the item moves to its hand-back queue: nothing is freed here.
    retired.pop(contentManager());
}

// ---- vqDSP --------------------------------------------------------------------------------------

bool GranularSynth::prepare(vqStreamInfo* info)
{
    // A null info means the stream settings already stored.
    const vqStreamInfo* s = info != nullptr ? info : getStreamInfo();
    sampleRate = s != nullptr && s->sampleRate > 0.0f ? s->sampleRate : 44100.0f;
    bendRatio = 1.0f;
    bendSemitones = 0.0f;
    bendRaw = 0.0f;
    modWheel = valueOf(pModWheel);
    const size_t block = size_t(s != nullptr && s->blockSize > 0 ? s->blockSize : 512);
    // assign changes the size as well as clearing the buffers, so the limit used by renderVoices
    // follows the prepared block size.
    envelopeBuffer.assign(block, 0.0f);
    mixBuffer.assign(2 * block, 0.0f);
    // Sends every value through setParameter again to renew what is derived from it. This has to
    // follow the new sample rate, because lfoIncrement divides by it.
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, getParameter(i));
    return TarnGrovoSynth::prepare(info);
}

int64_t GranularSynth::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    // Done before this block's voices render, so the check sees which voices the previous block
    // left playing.
    dropRetiredSample();
    return TarnGrovoSynth::process(inputs, outputs, frames, flags, offset);
}

const vqParameterDescriptor* GranularSynth::getParameterDescriptor(int64_t index) const
{
    if (index < 0 || index >= parameterCount) return nullptr;
    // The pointer stays valid for the engine's life, but the type behind it can change when a sync
    // row is switched.
    return &descriptors[index];
}

bool GranularSynth::renderVoices(const float* const* inputs, float* const* outputs, int64_t frames,
                                 int64_t offset)
{
    // Has to exist before a voice fetches the sample or window pointer and last until the base
    // call returns; the counters are what loadSample and rebuildWindow wait for.
    const ReaderScope readers(sampleReaders, windowReaders);
    // The template cuts blocks at the prepared size, which is the buffers' size.
    frames = std::min<int64_t>(frames, int64_t(envelopeBuffer.size()));
    return TarnGrovoSynth::renderVoices(inputs, outputs, frames, offset);
}

void GranularSynth::postProcess(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset)
{
    // Read once, so the volume is constant over these frames: a setting of 0.5 gives a gain of
    // 0.125.
    const float gain = valueOf(pOutputVolume) * 0.25f;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        left[i] *= gain;
        right[i] *= gain;
    }
}

// ---- events -------------------------------------------------------------------------------------

void GranularSynth::controlChange(const TarnMIDICC& cc)
{
    // Goes through setParameter, so the row and the modWheel field both follow the controller; 127
    // becomes 1.
    if (cc.controller == 1) setParameter(pModWheel, float(cc.value) / 127.0f);
}

void GranularSynth::resetAllControllers()
{
    // Ratio 1 and 0 semitones state the same neutral pitch, so the bend fields have to be reset
    // together.
    bendRatio = 1.0f;
    bendSemitones = 0.0f;
    bendRaw = 0.0f;
    modWheel = 0.0f;
    setSustain(false);
}

void GranularSynth::keyPressure(const TarnKeyPressure& k)
{
    eachActiveVoice(
        [&](Voice& v)
        {
            // Only voices sounding this key take the value, unlike aftertouch, which sets it in
            // all active voices.
            if (v.note.key == k.data1)
                v.source(ModulationTargetHandler::sourceAftertouch) = float(k.data2) / 127.0f;
        });
}

void GranularSynth::aftertouch(const TarnAftertouch& a)
{
    eachActiveVoice([&](Voice& v)
                    { v.source(ModulationTargetHandler::sourceAftertouch) = float(a.data1) / 127.0f; });
}

void GranularSynth::pitchBend(const TarnPitch& p)
{
    const auto pitch = decodePitchEvent(p.bend, p.bendUpRange, p.bendDownRange, p.keytrackedPitchOffset);
    // An event that cannot be decoded leaves the previous bend in force.
    if (!pitch) return;
    bendSemitones = pitch->semitones();
    // Twelve semitones double the ratio; 2 semitones give about 1.122.
    bendRatio = std::exp2(bendSemitones / 12.0f);
    bendRaw = pitch->bend;
}

// ---- parameters ---------------------------------------------------------------------------------

void GranularSynth::parameterChanged(int64_t index, float w)
{
    if (index >= pSlotBase && index < pSlotBase + 7 * ModulationTargetHandler::slotCount)
    {
        // Row pSlotBase + 16 is field 2, the target, of slot 2: both 16 / 7 and 16 % 7 are 2.
        ModSlot& s = modSlots[(index - pSlotBase) / 7];
        switch ((index - pSlotBase) % 7)
        {
        case 0:
            s.scale = scales.normalisedToIndex(w);
            break;
        case 1:
            s.source = sources.normalisedToIndex(w);
            break;
        case 2:
            // Uses the row's own type because the target list is built at run time and reachable
            // only through the descriptor.
            s.target = descriptors[index].type->normalisedToIndex(w);
            break;
        case 3:
            s.enabled = w > 0.5f;
            break;
        case 4:
            s.min = w;
            break;
        case 5:
            s.max = w;
            break;
        default:
            s.type = slotTypes.normalisedToIndex(w);
            break;
        }
        return;
    }
    // These changes are passed to the voices already sounding, while new notes get them from
    // lfoStart. Delay, ramp and step values have no branch here, so a running LFO keeps those of
    // its note start.
    for (int32_t n = 0; n < 2; ++n)
    {
        const int32_t b = pLfoBase + 5 * n;
        const int32_t s = pLfoSwitchBase + 18 * n;
        if (index == b)
        {
            const int32_t shape = lfoShapes.normalisedToIndex(w);
            eachActiveVoice([&](Voice& v) { v.lfos[n].setShape(shape); });
            return;
        }
        if (index == b + 1)
        {
            const float increment = lfoIncrement(n);
            eachActiveVoice([&](Voice& v) { v.lfos[n].setIncrement(increment); });
            return;
        }
        if (index == b + 4)
        {
            const int32_t count = stepCountType.normalisedToIndex(w);
            eachActiveVoice([&](Voice& v) { v.lfos[n].setStepCount(count); });
            return;
        }
        if (index == s)
        {
            // The stored speed stays the same number but now selects a division instead of a
            // frequency, or the reverse. Running LFOs therefore need a new increment, and the
            // observer is told that the speed row has changed its type.
            descriptors[b + 1].type = w > 0.5f ? static_cast<const vqParameterType*>(&divisions) : &lfoRate;
            const float increment = lfoIncrement(n);
            eachActiveVoice([&](Voice& v) { v.lfos[n].setIncrement(increment); });
            if (observer) observer->notify(this, vqObserver::kindDescriptor, b + 1, nullptr, 0, 0.0f);
            return;
        }
        if (index == s + 1)
        {
            const bool on = w > 0.5f;
            eachActiveVoice([&](Voice& v) { v.lfos[n].setOneShot(on); });
            return;
        }
    }
    switch (index)
    {
    case pGlideTime:
        // Runs from 0.01 at w = 0 to 1 at w = 1; w = 0.5 gives 0.2575.
        glideAmount = 0.99f * w * w + 0.01f;
        break;
    case pGlideMode:
        // Rounds to the three options: 0, 0.5 and 1 give 0, 1 and 2.
        glideMode = int32_t(2.0f * w + 0.5f);
        break;
    case pPolyphony:
    {
        const int32_t option = polyphonyOptions.normalisedToIndex(w);
        // Options 0 and 1 both play one voice, options 2 … 7 are their own voice count and option
        // 8 allows 32.
        const int32_t allowed = option == 8 ? 32 : (option <= 1 ? 1 : option);
        polyphony = size_t(allowed);
        // Called after the new limit is set, so voices beyond it are dealt with now and not at the
        // next note.
        reducePolyphony();
        legato = option == 0;
        // True for both single-voice options, whereas legato holds for the first alone.
        legatoReturn = allowed == 1;
        break;
    }
    case pSampleFile:
    {
        char text[256];
        sampleList.valueToText(text, sizeof text, w);
        // A list file's names may carry its blanks and line ends.
        sampleFileName = std::string(plainSampleName(text)) + ".wav";
        sampleDirty = true;
        break;
    }
    case pSampleBaseNote:
        sampleBaseNote = noteNames.normalisedToIndex(w);
        break;
    case pSampleTranspose:
        sampleTranspose = transposeType.normalisedToIndex(w);
        break;
    case pSampleFineTune:
        // Spreads 0 … 1 over −1 … 1, with 0.5 as no detuning.
        sampleFine = 2.0f * w - 1.0f;
        break;
    case pSampleNormalize:
        // Reuses the gain measured at the last load, so the switch acts without touching the
        // frames.
        normalizeGain.store(w > 0.5f ? computedGain : 1.0f, std::memory_order_relaxed);
        break;
    case pModWheel:
        modWheel = w;
        break;
    case pPitchBendUp:
    case pPitchBendDown:
        // The range is handed on to the patch in 24ths: 12 semitones become 0.5.
        if (patch != nullptr)
            patch->setParameter(index == pPitchBendUp ? patchBendRangeUp : patchBendRangeDown,
                                float(bendRangeType.normalisedToIndex(w)) / 24.0f);
        break;
    case pGrainShapeAttack:
    case pGrainShapeDecay:
    case pGrainShapeCurve:
        // Only marked here, as building allocates and waits for readers. Changing all three rows
        // before the next reset costs one rebuild.
        windowDirty = true;
        break;
    case pVaTranspose:
    case pVaFineTune:
        // Either row alters the ratio, so both are read again. Transpose 12 with a centred fine
        // tune gives 2; full fine tune adds one semitone.
        vaRatio = std::exp2((float(transposeType.normalisedToIndex(valueOf(pVaTranspose))) +
                             (2.0f * valueOf(pVaFineTune) - 1.0f)) /
                            12.0f);
        break;
    case pGrainIntervalSync:
        // As with the LFO speed, one stored value is read as a time or as a division, and the
        // observer learns of the new type.
        descriptors[pGrainInterval].type =
            w > 0.5f ? static_cast<const vqParameterType*>(&divisions) : &intervalType;
        if (observer) observer->notify(this, vqObserver::kindDescriptor, pGrainInterval, nullptr, 0, 0.0f);
        break;
    default:
        // Everything else is read by the voices when they start, tick or render.
        break;
    }
}

// ---- modulation settings ------------------------------------------------------------------------

EnvelopeSettings GranularSynth::buildEnvelopeSettings(const ModulationTargetHandler& voice,
                                                      int32_t index) const
{
    const int32_t b = pEnvelopeBase + 10 * index;
    // Times, sustain and curves take the voice's offset and are held to 0 … 1; mode and sync below
    // are read without it.
    auto x = [&](int32_t row) { return voice.modulated(b + row, valueOf(b + row)); };
    EnvelopeSettings s;
    s.mode = std::clamp((index == 0 ? envelope1Modes : envelopeModes).normalisedToIndex(valueOf(b + envMode)),
                        0, 2);
    s.syncIndex = std::clamp(envelopeSync.normalisedToIndex(valueOf(b + envTempoSync)), 0, 17);
    // The first envelope has no delay stage, so its delay row is ignored.
    s.delay = index == 0 ? 0.0f : envelopeTime.normalisedToValue(x(envDelay));
    // The floor of 1 ms for attack and decay also keeps the sum that timeScale divides by above
    // zero.
    s.attack = std::max(0.001f, envelopeTime.normalisedToValue(x(envAttack)));
    s.decay = std::max(0.001f, envelopeTime.normalisedToValue(x(envDecay)));
    s.release = envelopeTime.normalisedToValue(x(envRelease));
    s.sustain = x(envSustain);
    // The attack curve falls from 0.5 to 0 as its row rises, while the other two rise from 0.5 to
    // 1. The default 0.5 gives 0.25 for attack and 0.75 for decay and release.
    s.attackCurve = (1.0f - x(envAttackCurve)) * 0.5f;
    s.decayCurve = (1.0f + x(envDecayCurve)) * 0.5f;
    s.releaseCurve = (1.0f + x(envReleaseCurve)) * 0.5f;
    if ((s.mode == EnvelopeSettings::modeLoop || s.mode == EnvelopeSettings::modeOneShot) && s.syncIndex > 0)
    {
        const vqStreamInfo* info = getStreamInfo();
        // Seconds per beat: 22050 samples at 44100 Hz are 0.5 s. With a factor of 1 and stages
        // adding up to 2 s, timeScale becomes 0.25.
        const double beat = info != nullptr ? info->samplesPerBeat / double(sampleRate) : 0.0;
        // Without a tempo a cycle has no length to stretch to: the free times stay.
        if (std::isfinite(beat) && beat > 0.0)
            s.timeScale = float(beat / double(tempoDivisionFactors[s.syncIndex - 1]) /
                                double(s.delay + s.attack + s.decay + s.release));
    }
    return s;
}

float GranularSynth::lfoIncrement(int32_t index) const
{
    const float s = clamp01(valueOf(pLfoBase + 5 * index + 1));
    double rate;
    // rate is in cycles per control tick in both branches, so the limits below apply to either.
    if (valueOf(pLfoSwitchBase + 18 * index) > 0.5f)
    {
        rate = tempoSyncedRate(getStreamInfo(), divisions.normalisedToIndex(s), double(controlPeriod));
    }
    else
    {
        rate = double(lfoRate.normalisedToValue(s)) * double(controlPeriod) / double(sampleRate);
    }
    // A missing tempo or sample rate can yield infinity or NaN, which would stick in the phase for
    // good; the LFO stands still instead.
    if (!std::isfinite(rate) || rate < 0.0) rate = 0.0;
    // The phase spans 2 per cycle, so 0.01 cycles per tick give 0.02. The cap leaves at least two
    // ticks per cycle and an increment of at most 1, so one subtraction in ModLfo::tick is enough
    // to wrap.
    return float(2.0 * std::min(rate, 0.5));
}

ModLfo::Start GranularSynth::lfoStart(int32_t index) const
{
    ModLfo::Start s;
    const int32_t b = pLfoBase + 5 * index;
    const int32_t sw = pLfoSwitchBase + 18 * index;
    s.shape = lfoShapes.normalisedToIndex(valueOf(b));
    s.oneShot = valueOf(sw + 1) > 0.5f;
    s.increment = lfoIncrement(index);
    const float ticksPerSecond = sampleRate / float(controlPeriod);
    // Fractions of a tick are dropped. A time below one tick becomes 0, which means no delay here,
    // and for the ramp below full level from the first tick.
    s.delayTicks = int32_t(lfoTime.normalisedToValue(valueOf(b + 2)) * ticksPerSecond);
    s.rampTicks = int32_t(lfoTime.normalisedToValue(valueOf(b + 3)) * ticksPerSecond);
    for (int32_t j = 0; j < ModLfo::maxSteps; ++j)
        s.steps[j] = float(semiType.normalisedToIndex(valueOf(sw + 2 + j))) / 48.0f + 0.5f;
    s.stepCount = stepCountType.normalisedToIndex(valueOf(b + 4));
    return s;
}

void GranularSynth::updateRandomSources(ModulationTargetHandler& voice, bool noteStart) const
{
    for (int32_t r = 0; r < 4; ++r)
    {
        const int32_t modes = pRandomModeBase + 2 * r;
        // A source in note-on mode keeps the value drawn at the note start; the others draw anew
        // at each call. With noteStart set, all four draw.
        if (!noteStart && valueOf(modes + 1) > 0.5f) continue;
        const int32_t skew = pRandomSkewBase + r;
        // The skew and its offset may add up to more than 1 or less than 0; shapeRandomSource
        // limits the sum. The offset is the one the last matrix run left, so modulated skew
        // follows one run behind.
        voice.source(ModulationTargetHandler::sourceRandom1 + r) =
            drawRandomSource(valueOf(skew) + voice.offset(skew), valueOf(modes) > 0.5f);
    }
}
} // namespace Duzar::Ruzave::Granular

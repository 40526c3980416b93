/*
 * Loads the drum synth's audio tables and turns a model's text files into parameter values, macro
 * bindings and a pitch read-out. Samples come from the patch's content manager, are checked for
 * format and length, and are held in slots whose old contents go to a queue, since a sounding
 * voice may still read them. For a model, the preset file sets component rows first, then the
 * macro file binds macros to such rows and writes their values over them. The pitch text is worked
 * out last because it reads the finished row values.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/BoundedFileRead.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
/** Reads a preset line the way a scanf pattern does: literal text must match exactly, a blank in
    the pattern takes any run of white space (or none), numbers skip white space before them. An
    integer beyond 32 bits is held at the nearest end instead of overflowing. */
class LineScanner
{
public:
    explicit LineScanner(const char* text) : p(text) {}

    // On a mismatch the position stays where the texts part and is not taken back, so a line that
    // is to be tried against another pattern needs a new scanner.
    bool literal(const char* word)
    {
        for (; *word != 0; ++word, ++p)
            if (*p != *word) return false;
        return true;
    }
    void blanks()
    {
        // The cast matters: isspace is undefined for a negative char, which any byte above 127 can
        // be where char is signed.
        while (*p != 0 && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    bool integer(int32_t& out)
    {
        blanks();
        char* end = nullptr;
        errno = 0;
        // strtoll itself stops at the 64-bit ends, so the clamp below sees a usable number however
        // many digits there are: 99999999999 becomes 2147483647.
        const long long n = std::strtoll(p, &end, 10);
        // No digits were found: out and the position after the blanks stay as they are.
        if (end == p) return false;
        p = end;
        out = int32_t(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
        return true;
    }
    bool number(float& out)
    {
        blanks();
        char* end = nullptr;
        const float x = std::strtof(p, &end);
        if (end == p) return false;
        p = end;
        out = x;
        return true;
    }
    /** One word of at least one character; at most capacity − 1 of them are kept. */
    bool word(char* out, size_t capacity)
    {
        blanks();
        const char* start = p;
        while (*p != 0 && !std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (p == start) return false;
        // The position has already passed the whole word, so the cut-off rest of a long one is not
        // taken for the next item.
        const size_t n = std::min(size_t(p - start), capacity - 1);
        std::memcpy(out, start, n);
        out[n] = 0;
        return true;
    }

private:
    const char* p;
};

/** Calls apply with each line of text as its own terminated string. */
template <typename Apply> void forEachLine(const char* text, size_t size, Apply&& apply)
{
    std::string line;
    size_t start = 0;
    // A newline at the very end adds no empty line: "a\nb\n" gives "a" and "b", then start is 4,
    // the size. Empty text gives no call. A carriage return stays on the line, where the scanner
    // counts it as white space.
    while (start < size)
    {
        const void* found = std::memchr(text + start, '\n', size - start);
        const size_t end = found != nullptr ? size_t(static_cast<const char*>(found) - text) : size;
        line.assign(text + start, end - start);
        apply(line.c_str());
        start = end + 1;
    }
}

// A sound preset sets at most the 265 component rows, a line each; a macro file binds eight macros
// to a few targets each: both stay under 16 KB, and four times that leaves room for hand edits.
constexpr int64_t modelFileLimit = 64 * 1024;

/** Reads a model's preset or macro file; a file that is there but refused is logged. */
bool readModelFile(const std::string& path, std::string& text)
{
    std::string error;
    if (readBoundedFile(path, modelFileLimit, text, error)) return true;
    if (!error.empty()) tarnLog(tarnLogAlways, "DrumSynth model file refused: %s", error.c_str());
    return false;
}

// The row comes in 64 bits because the callers add two numbers read from a file, whose sum can
// pass the 32-bit range.
bool isMacroTargetRow(int64_t row)
{
    // A macro row as a target would set its own macro again, without end.
    return row >= 0 && row < DrumSynth::parameterCount &&
           !(row >= DrumSynth::rowMacro1 && row < DrumSynth::rowMacro1 + DrumSynth::macroCount);
}

// Starts at A because updatePitchText counts semitones from 6.875 Hz, which is A at 440 Hz taken
// six octaves down.
constexpr const char* noteNames[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
} // namespace

// Maps a macro's position x (0 … 1) into a target's range. From 0.2 to 0.8 at x = 0.25: curve 0,
// linear, gives 0.35; curve 1, done by the halfway point, 0.5; curve 2, starting there, still 0.2;
// curve 3, steep at first, 0.4625. A minimum above the maximum runs the range backwards. An
// unknown curve gives 0, whatever the range.
float DrumSynth::macroCurve(int32_t curve, float minimum, float maximum, float x)
{
    const float range = maximum - minimum;
    switch (curve)
    {
    case 0:
        return minimum + range * x;
    case 1:
        return x <= 0.5f ? minimum + range * 2.0f * x : maximum;
    case 2:
        return x < 0.5f ? minimum : minimum + range * 2.0f * (x - 0.5f);
    case 3:
        return minimum + range * (1.0f - (1.0f - x) * (1.0f - x));
    default:
        return 0.0f;
    }
}

// Null both when there is no patch above the engine and when it is of another type;
// loadNoiseContent reports either as an error.
content* DrumSynth::findContentManager() const
{
    auto* patch = dynamic_cast<TarnPatch*>(findPatch(parent));
    return patch != nullptr ? patch->getContentManager() : nullptr;
}

// The tables lie flat, one spectrum's bands after another, in the order loadNoiseContent fills
// them. A spectrum without tables gives null, which the caller has to handle.
const int16_t* DrumSynth::getBandTable(int32_t spectrum, int32_t band) const
{
    if (spectrum < 0 || spectrum >= spectrumCount || band < 0 || band >= bandsPerSpectrum) return nullptr;
    return bandData[spectrum * bandsPerSpectrum + band];
}

const Sample* DrumSynth::getCymbalSample(int32_t choice) const
{
    return choice >= 0 && choice < cymbalCount ? cymbalSamples[choice] : nullptr;
}

// Hands every sample to the queue instead of releasing it, as a voice may be reading it. The raw
// data pointers are cleared together with their samples because they point into the samples'
// memory.
void DrumSynth::retireContent()
{
    contentQueue.push(noiseSample);
    noiseSample = nullptr;
    for (int32_t i = 0; i < bandSampleCount; ++i)
    {
        contentQueue.push(bandSamples[i]);
        bandSamples[i] = nullptr;
        bandData[i] = nullptr;
    }
    for (int32_t i = 0; i < cymbalCount; ++i)
    {
        contentQueue.push(cymbalSamples[i]);
        cymbalSamples[i] = nullptr;
        cymbalData[i] = nullptr;
    }
}

// Stops at the first file that fails and leaves its path and the reason in contentError; slots
// filled before that keep their new samples.
bool DrumSynth::loadNoiseContent()
{
    contentError.clear();
    content* manager = findContentManager();
    if (manager == nullptr)
    {
        contentError = "no content manager: the engine is not inside a patch";
        return false;
    }
    // The models read every sample as interleaved 16-bit stereo, the band tables for a fixed
    // length: anything else would be read past its end, so it does not count as loaded.
    auto load = [&](const char* name, int32_t minimumFrames, Sample*& slot, const int16_t** data)
    {
        const std::string path = noiseFolder + name;
        TarnContentItem* item = manager->load(path.c_str(), true, false);
        if (item == nullptr)
        {
            contentError = path + ": missing or unreadable";
            return false;
        }
        auto* sample = item->isSample() ? dynamic_cast<Sample*>(item) : nullptr;
        // The checks run in order, each relying on the one before. The size test counts 4 bytes a
        // frame (two channels of 2 bytes), so 1000 frames need 4000 bytes, and it multiplies in 64
        // bits so that a huge frame count cannot overflow. A sample of no frames is refused even
        // where the minimum is lower.
        const char* problem = nullptr;
        if (sample == nullptr)
            problem = ": not audio";
        else if (sample->format != 16 || sample->channels != 2)
            problem = ": not 16-bit stereo";
        else if (sample->frames < std::max(minimumFrames, 1) || sample->getData() == nullptr ||
                 int64_t(sample->getSize()) < int64_t(sample->frames) * 4)
            problem = ": too short";
        if (problem != nullptr)
        {
            contentError = path + problem;
            // A refused item is given back here; an accepted one stays with its slot until the
            // queue takes it.
            item->release();
            return false;
        }
        // The sample it replaces may still be read by a sounding voice: the queue keeps it.
        contentQueue.push(slot);
        slot = sample;
        if (data != nullptr) *data = reinterpret_cast<const int16_t*>(sample->getData());
        return true;
    };

    if (!load("NoiseBand100Hz.wav", 1, noiseSample, nullptr)) return false;
    char name[32];
    static constexpr const char* bandPrefixes[spectrumCount] = {"NoiseBand", "OP", "RD"};
    for (int32_t i = 0; i < bandSampleCount; ++i)
    {
        // The quotient picks the file prefix and the remainder the number, matching the index in
        // getBandTable: the first band of the second spectrum is OP00.wav.
        const int32_t spectrum = i / bandsPerSpectrum;
        std::snprintf(name, sizeof name, "%s%02d.wav", bandPrefixes[spectrum], i % bandsPerSpectrum);
        if (!load(name, bandTableLengths[spectrum], bandSamples[i], &bandData[i])) return false;
    }
    for (int32_t k = 0; k < cymbalCount; ++k)
    {
        std::snprintf(name, sizeof name, "CY%02d.wav", k);
        if (!load(name, 1, cymbalSamples[k], &cymbalData[k])) return false;
    }
    contentLoaded = true;
    return true;
}

// The order matters: old bindings go, the preset sets the rows, the macros write over them, then
// the pitch text is made. Without a readable preset the macro file is not tried and the component
// rows keep their values, but the model still counts as loaded.
void DrumSynth::loadModelPreset()
{
    // addMacroTarget appends, so bindings left from the previous model would stay active beside
    // the new ones.
    for (MacroSlot& slot : macroSlots)
        slot = MacroSlot();

    char instrument[64];
    char model[64];
    // The displayed names of the instrument and the model form the file path, so changing either
    // text changes which files are looked for.
    parameterTable()[rowInstrument].type->valueToText(instrument, sizeof instrument, values[rowInstrument]);
    modelDescriptor.get()->type->valueToText(model, sizeof model, values[rowModel]);
    const std::string stem = contentFolder + "/" + instrument + "/" + model;

    bool used[macroCount] = {};
    std::string text;
    if (readModelFile(stem + ".ndss", text))
    {
        // A component the preset does not mention must be silent, not left on from the previous
        // model.
        for (int32_t row : {rowKickOn, rowKick9On, rowModal1On, rowGrain1On, rowModal2On, rowGrain2On,
                            rowLayer1On, rowLayer2On, rowLayer3On, rowResonatorOn})
            setParameter(row, 0.0f);
        // When a saved state is being restored, its own velocity settings have to survive the
        // preset.
        if (!restoringState)
        {
            setParameter(rowVelocity, 1.0f);
            setParameter(rowVelocity2, 0.5f);
            setParameter(rowVelocity2Target, 0.0f);
        }
        // 0 stands for no pitch row; it stays so unless the macro file names one, and the read-out
        // is then empty.
        pitchParameter = 0;
        applySoundPreset(text.data(), text.size());
        if (readModelFile(stem + ".ndsm", text)) applyMacroFile(text.data(), text.size(), used);
    }
    // addMacroTarget has already written the bound macros; the others are set again to the value
    // they hold.
    for (int32_t k = 0; k < macroCount; ++k)
        if (!used[k]) setParameter(rowMacro1 + k, values[rowMacro1 + k]);

    updatePitchText();
    descriptorsChanged = true;
    modelLoaded = true;
    if (!restoringState) notifyDescriptorsChanged();
}

// "Param 12: 0.5" sets the row 12 after rowKickOn to 0.5. Lines of another form are skipped
// without an error.
void DrumSynth::applySoundPreset(const char* text, size_t size)
{
    forEachLine(text, size,
                [this](const char* line)
                {
                    LineScanner scan(line);
                    int32_t i = 0;
                    float v = 0.0f;
                    if (!scan.literal("Param")) return;
                    scan.blanks();
                    // The colon must follow the number directly, while blanks may stand before the
                    // value. The test on v below refuses -1 and less, and also a NaN, which strtof
                    // accepts as text.
                    if (!scan.integer(i) || !scan.literal(":") || !scan.number(v)) return;
                    // Only the component rows: a larger number would name no row of the table.
                    if (i >= 0 && i <= parameterCount - 1 - rowKickOn && v > -1.0f)
                        setParameter(rowKickOn + i, v);
                });
}

// Tries each line against up to three patterns, each with its own scanner from the line's start.
// Bound macros are marked in used, which the caller must have cleared.
void DrumSynth::applyMacroFile(const char* text, size_t size, bool* used)
{
    // The row that parameter 0 of the file means. With "ParamOffset 20" on the first line it is
    // 21, so Param 5 there is row 26; without that line it is row 6.
    int64_t base = 1;
    bool first = true;
    forEachLine(text, size,
                [&](const char* line)
                {
                    // The first line still goes through the patterns below, so a file without an
                    // offset loses no binding.
                    const bool firstLine = first;
                    first = false;
                    if (firstLine)
                    {
                        LineScanner scan(line);
                        int32_t offset = 0;
                        if (scan.literal("ParamOffset") && scan.integer(offset)) base = int64_t(offset) + 1;
                    }
                    {
                        LineScanner scan(line);
                        int32_t m = 0, p = 0, curve = 0;
                        float minimum = 0.0f, maximum = 0.0f, defaultValue = 0.0f;
                        char name[macroNameSize];
                        // A full line reads "Macro 0 Param 5 0.2 0.8 3 Def 0.5 Tone": slot,
                        // parameter, minimum, maximum, curve, default, name. The comma expressions
                        // let blanks, which returns nothing, stand inside the && chain. A line
                        // that breaks off anywhere, even before the name, binds nothing.
                        if (scan.literal("Macro") && scan.integer(m) &&
                            (scan.blanks(), scan.literal("Param")) && scan.integer(p) &&
                            scan.number(minimum) && scan.number(maximum) && scan.integer(curve) &&
                            (scan.blanks(), scan.literal("Def")) && scan.number(defaultValue) &&
                            scan.word(name, sizeof name))
                        {
                            const int64_t row = base + p;
                            if (m >= 0 && m < macroCount && minimum > -1.0f && maximum > -1.0f &&
                                curve >= 0 && defaultValue > -1.0f && isMacroTargetRow(row))
                            {
                                addMacroTarget(m, int32_t(row), curve, name, restoringState, minimum, maximum,
                                               defaultValue);
                                // Holds for a full slot too: addMacroTarget ignores the line, but
                                // the slot's earlier targets have already written the macro.
                                used[m] = true;
                            }
                        }
                    }
                    {
                        LineScanner scan(line);
                        int32_t q = 0;
                        if (scan.literal("Pitch") && scan.integer(q) && q > 0)
                        {
                            // A negative offset can bring this to 0 or below, hence the lower
                            // bound as well. If several lines name a pitch row, the last valid one
                            // stands.
                            const int64_t row = base + q;
                            // The read-out reads the row's value and type: only rows of the table.
                            if (row > 0 && row < parameterCount) pitchParameter = int32_t(row);
                        }
                    }
                });
}

// Appends one target to a macro; a bad slot, a bad row or a full slot changes no binding.
void DrumSynth::addMacroTarget(int32_t slot, int32_t row, int32_t curve, const char* name, bool useStored,
                               float minimum, float maximum, float defaultValue)
{
    if (slot >= 0 && slot < macroCount && isMacroTargetRow(row) &&
        macroSlots[slot].targetCount < macroTargetCapacity)
    {
        MacroSlot& s = macroSlots[slot];
        const int32_t t = s.targetCount++;
        s.targets[t] = row;
        s.minima[t] = minimum;
        s.maxima[t] = maximum;
        s.curves[t] = curve;
        // The macro takes its name from its first target; names given with later ones are ignored,
        // and a long name is cut to fit.
        if (t == 0)
        {
            std::snprintf(s.name, sizeof s.name, "%s", name != nullptr ? name : "");
        }
        // Written after the target is complete and counted, so that the new row is driven as well.
        // This happens for each target, so with several defaults the last one stands.
        setParameter(rowMacro1 + slot, useStored ? values[rowMacro1 + slot] : defaultValue);
    }
    notifyDescriptorsChanged();
}

void DrumSynth::applyMacro(int32_t slot, float x)
{
    if (slot < 0 || slot >= macroCount) return;
    const MacroSlot& s = macroSlots[slot];
    for (int32_t t = 0; t < s.targetCount; ++t)
    {
        const int32_t row = s.targets[t];
        // Checked again at the point of use, because a macro row here would recurse without end.
        if (!isMacroTargetRow(row)) continue;
        // With range 0.2 to 0.8, curve 3 and x = 0.5 the row gets 0.65. For row 257 the sustain
        // flag is written after this call, so x decides it whatever setParameter left there.
        setParameter(row, macroCurve(s.curves[t], s.minima[t], s.maxima[t], x));
        // Driven by a macro, the Kick 9 sustains only at the very top of the macro's travel.
        if (row == 257) settings->kick9Sustain = x > 0.995f;
    }
    descriptorsChanged = true;
}

// values holds normalised numbers; the row's type converts them to its own unit, as the pitch text
// needs for hertz.
float DrumSynth::rowValue(int32_t row) const
{
    return getParameterDescriptor(row)->type->normalisedToValue(values[row]);
}

void DrumSynth::updatePitchText()
{
    pitchText[0] = 0;
    const int32_t row = pitchParameter;
    if (row > 0 && row < parameterCount)
    {
        // These rows are read as hertz and get a note name; any other row shows its type's own
        // text with the unit.
        if (row == 22 || row == 233 || row == 259 || row == 47 || row == 47 + secondGroupOffset)
        {
            const float f = rowValue(row);
            // Semitones above 6.875 Hz, the divisor being ln 2 / 12: 440 Hz gives 72, a multiple
            // of 12 and so an A.
            const double n = std::log(double(f) / 6.875) / 0.057762265;
            const auto whole = int64_t(std::trunc(n + 0.5));
            // The second modulo keeps the index in 0 … 11 below 6.875 Hz too, where % gives a
            // negative remainder: -1 becomes 11, Ab.
            const int32_t note = int32_t(((whole % 12) + 12) % 12);
            // Past 50 cents, whole has already rounded up to the next note, so the distance is
            // counted down from that one: 450 Hz (n ≈ 72.39) reads "A+39", 430 Hz (n ≈ 71.60)
            // reads "A-40". Less than one cent is not shown.
            double cents = 100.0 * (n - std::trunc(n));
            if (cents > 50.0) cents -= 100.0;
            if (std::fabs(cents) < 1.0)
                std::snprintf(pitchText, sizeof pitchText, "%.0fHz (%s)", double(f), noteNames[note]);
            else
                std::snprintf(pitchText, sizeof pitchText, cents > 0.0 ? "%.0fHz (%s+%d)" : "%.0fHz (%s-%d)",
                              double(f), noteNames[note], int32_t(std::fabs(cents) + 0.5));
        }
        else
            getParameterDescriptor(row)->type->valueWithUnitText(pitchText, sizeof pitchText, values[row]);
    }
    pitchTextChanged = true;
}
} // namespace Duzar::Ruzave

#include "dsp/patch/content/TuningBlock.h"

#include "framework/midi/ScalaText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace Duzar::Ruzave
{
namespace
{
using Vuvazi::ScalaText::scanFloat;
using Vuvazi::ScalaText::scanInt;

constexpr int noteCount = 128;
// The frequency of MIDI note 0 in hertz, and ln 2, at the precision both readers compute with.
constexpr float noteZeroHz = 8.175799f;
constexpr float ln2 = 0.6931472f;
constexpr size_t tunNameLength = 126;
constexpr size_t sclNameLength = 127;

/** The lines of a text, the last one too when no line feed ends it. A carriage return before
    the line feed is not part of the line. */
class LineReader
{
public:
    LineReader(const uint8_t* bytes, size_t size)
        : text(bytes != nullptr ? std::string_view(reinterpret_cast<const char*>(bytes), size)
                                : std::string_view())
    {
    }

    bool next(std::string_view& line)
    {
        if (start >= text.size()) return false;
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        line = text.substr(start, stop - start);
        start = stop + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

private:
    std::string_view text;
    size_t start = 0;
};

void setName(TuningBlock& block, std::string_view text, size_t limit)
{
    const size_t length = std::min(text.size(), limit);
    std::memcpy(block.name, text.data(), length);
    block.name[length] = 0;
}

/** "note i=cents": the note index and its pitch, false for any other line. */
bool readNoteLine(std::string_view line, int& index, float& cents)
{
    if (!line.starts_with("note")) return false;
    const char* at = line.data() + 4;
    const char* end = line.data() + line.size();
    if (!scanInt(at, end, index) || at >= end || *at != '=') return false;
    return scanFloat(at + 1, end, cents);
}
} // namespace

TuningBlock readTuningTun(const uint8_t* bytes, size_t size)
{
    TuningBlock block;
    block.count = noteCount;
    float base = 0.0f;
    int highest = 0;
    bool named = false;
    LineReader lines(bytes, size);
    std::string_view line;
    while (lines.next(line))
    {
        if (line.starts_with("b"))
        {
            float hertz = 0.0f;
            // Only a frequency a note can have moves the base; anything else would poison every
            // offset after it.
            if (line.starts_with("basefreq=") &&
                scanFloat(line.data() + 9, line.data() + line.size(), hertz) && std::isfinite(hertz) &&
                hertz > 0.0f)
                base = std::log(hertz / noteZeroHz) / ln2 * 12.0f;
            continue;
        }
        if (line.starts_with(";"))
        {
            if (!named && line.size() >= 4)
            {
                setName(block, line.substr(1), tunNameLength);
                named = true;
            }
            continue;
        }
        int index = 0;
        float cents = 0.0f;
        if (!readNoteLine(line, index, cents)) continue;
        const float offset = cents * 0.01f - float(index);
        if (index >= 0 && index < noteCount && offset > -100.0f && offset < 100.0f)
        {
            block.offsets[index] = offset + base;
            highest = std::max(highest, index);
        }
    }
    if (highest <= 126)
        for (int note = highest; note < noteCount; ++note)
            block.offsets[note] = block.offsets[note - highest];
    block.count = highest;
    return block;
}

TuningBlock readTuningScl(const uint8_t* bytes, size_t size)
{
    TuningBlock block;
    bool described = false;
    int index = 1;
    LineReader lines(bytes, size);
    std::string_view line;
    while (lines.next(line))
    {
        if (line.starts_with("!")) continue;
        if (!described)
        {
            // The description may be empty; it is still the description.
            setName(block, line, sclNameLength);
            described = true;
            continue;
        }
        if (block.count == 0)
        {
            const char* at = line.data();
            int count = 0;
            if (scanInt(at, line.data() + line.size(), count)) block.count = count;
            continue;
        }
        Vuvazi::ScalaText::Pitch pitch;
        if (Vuvazi::ScalaText::readPitch(line, pitch))
        {
            const float semitones =
                pitch.inCents ? pitch.cents * 0.01f
                              : std::log(float(pitch.numerator) / float(pitch.denominator)) / ln2 * 12.0f;
            block.offsets[index] = semitones - float(index);
        }
        // The count comes from the file: whatever it says, the table ends at the last note.
        if (index == block.count || index == noteCount - 1) break;
        ++index;
    }
    return block;
}
} // namespace Duzar::Ruzave

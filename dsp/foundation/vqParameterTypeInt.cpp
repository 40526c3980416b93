/*
 * Converts between normalised parameter positions and the text shown or typed for them, for
 * parameters that move in whole steps. On the way out, a position usually becomes an index through
 * normalisedToIndex and is printed as a number, note name or option. On the way back, typed
 * numbers and notes become an index that clampIndex holds between offset and offset + steps, while
 * words and option names are matched without regard to case.
 */
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Duzar::Ruzave
{
namespace Text = ParameterText;

// ---- Int --------------------------------------------------------------------------------------

vqParameterTypeInt::vqParameterTypeInt(const char* formatText, const char* unitName, int32_t firstIndex,
                                       int32_t stepCount, int32_t coarse)
    : vqParameterType(formatText, unitName, firstIndex, stepCount), coarseStep(coarse)
{
}

// Takes 64 bits so that callers can do their arithmetic without overflow. A negative steps counts
// as 0, because std::clamp needs a lower bound no greater than the upper. With offset 1 and steps
// 4, an index of 9 becomes 5.
int32_t vqParameterTypeInt::clampIndex(int64_t index) const
{
    const int64_t last = int64_t(offset) + std::max(steps, 0);
    return int32_t(std::clamp<int64_t>(index, offset, last));
}

void vqParameterTypeInt::valueToText(char* text, size_t size, float x) const
{
    Text::formatIndex(text, size, format, normalisedToIndex(x), true);
}

float vqParameterTypeInt::textToNormalised(const char* text, float current) const
{
    int32_t n = normalisedToIndex(current);
    Text::readInt(text, n);
    return indexToNormalised(clampIndex(n));
}

float vqParameterTypeInt::stepNormalised(int32_t count, int32_t mode, float current) const
{
    const int64_t k = mode == stepCoarse ? coarseStep : 1;
    // Widened because count times k can exceed 32 bits. From index 5, two coarse steps down of 12
    // give -19; the clamp below only makes the cast valid and does not apply offset or steps.
    const int64_t target = int64_t(normalisedToIndex(current)) + int64_t(count) * k;
    return indexToNormalised(int32_t(std::clamp<int64_t>(target, INT32_MIN, INT32_MAX)));
}

// ---- OnOff ------------------------------------------------------------------------------------

vqParameterTypeOnOff::vqParameterTypeOnOff(const char* unitName) : vqParameterTypeInt("%d", unitName, 0, 1, 1)
{
}

void vqParameterTypeOnOff::valueToText(char* text, size_t size, float x) const
{
    Text::copy(text, size, x > 0.5f ? "On" : "Off");
}

namespace
{
// A prefix test, so "nothing" also starts with "no". Only text is lowered: word must be given in
// lower case. A shorter text fails at its terminator.
bool startsWithWord(const char* text, const char* word)
{
    for (; *word != 0; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
    return true;
}
} // namespace

float vqParameterTypeOnOff::textToNormalised(const char* text, float current) const
{
    if (text == nullptr) return 0.0f;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Words first: otherwise the "n" of "no" would read as on and "yes" as off.
    for (const char* word : {"no", "off", "false"})
        if (startsWithWord(text, word)) return 0.0f;
    for (const char* word : {"yes", "true"})
        if (startsWithWord(text, word)) return 1.0f;
    // A digit from 1 to 9 or an n anywhere means on, so "on" and "10" give 1, while "0" and an
    // empty text give 0. The current value plays no part.
    for (; *text != 0; ++text)
        if ((*text >= '1' && *text <= '9') || *text == 'n' || *text == 'N') return 1.0f;
    return 0.0f;
}

// ---- Off123 -----------------------------------------------------------------------------------

void vqParameterTypeOff123::valueToText(char* text, size_t size, float x) const
{
    const int32_t index = normalisedToIndex(x);
    // Here format is the text for the lowest index, not a pattern, so it is copied and a percent
    // sign in it stays literal.
    if (index > offset)
        Text::format(text, size, "%d", index);
    else
        Text::copy(text, size, format);
}

float vqParameterTypeOff123::textToNormalised(const char* text, float current) const
{
    int32_t n = 0;
    Text::readInt(text, n);
    return indexToNormalised(clampIndex(n));
}

// ---- Note -------------------------------------------------------------------------------------

std::atomic<int32_t> vqParameterTypeNote::middleCOctave{3};

namespace
{
constexpr const char* noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
}

vqParameterTypeNote::vqParameterTypeNote(const char* unitName, int32_t firstIndex, int32_t stepCount,
                                         int32_t coarse)
    : vqParameterTypeInt("%s%d", unitName, firstIndex, stepCount, coarse)
{
}

void vqParameterTypeNote::valueToText(char* text, size_t size, float x) const
{
    const int32_t index = normalisedToIndex(x);
    if (index >= 128)
    {
        Text::copy(text, size, "-");
        return;
    }
    const int32_t setting = getMiddleCOctave();
    if (setting == 0)
    {
        Text::format(text, size, "%d", index);
        return;
    }
    // Floor division, so an index below 0 still names a note.
    const int64_t i = index;
    // For i = -1 this gives octave -1 and name 11, a B; plain division would leave a negative
    // array index.
    const int64_t octave = i >= 0 ? i / 12 : -((11 - i) / 12);
    const int64_t name = i - 12 * octave;
    // Index 60 lies in octave 5 and so shows the setting itself: C3 for a setting of 3, with index
    // 0 as C-2.
    const int64_t shown = std::clamp<int64_t>(setting + octave - 5, INT32_MIN, INT32_MAX);
    Text::format(text, size, format, noteNames[name], int32_t(shown));
}

float vqParameterTypeNote::textToNormalised(const char* text, float current) const
{
    if (text == nullptr) return current;
    while (*text == ' ')
        ++text;
    // Below 0 means that no note letter was found. A sharp without a letter only raises it to -1,
    // so the number after it is still read as a plain index.
    int32_t note = -2;
    const char c = char(std::tolower(static_cast<unsigned char>(*text)));
    static constexpr int32_t letterNotes[7] = {9, 11, 0, 2, 4, 5, 7}; // a … g
    if (c >= 'a' && c <= 'g')
    {
        note = letterNotes[c - 'a'];
        ++text;
    }
    else if (c == '-')
        return offset < 0 ? 0.0f : 1.0f;
    if (*text == 'b')
    {
        --note;
        ++text;
    }
    else if (*text == '#')
    {
        ++note;
        ++text;
    }
    int32_t number = -99;
    const bool numberRead = Text::readInt(text, number);
    if (note >= 0 && numberRead)
    {
        const int32_t setting = getMiddleCOctave();
        const int64_t s = setting > 0 ? setting : 3;
        // Reverses valueToText: with a setting of 3, "A4" gives 9 + 12 * (4 - 3) + 60 = 81. A
        // setting of 0 counts octaves as 3 does.
        return indexToNormalised(clampIndex(note + 12 * (int64_t(number) - s) + 60));
    }
    if (!numberRead) return current;
    return indexToNormalised(clampIndex(number));
}

// ---- String -----------------------------------------------------------------------------------

vqParameterTypeString::vqParameterTypeString(const char* list, int32_t count)
    : vqParameterTypeInt("%d", nullptr, 0, 0, 1)
{
    setOptions(list, count);
}

// Cuts a private copy of the list at each '|' and points options into it, so those pointers last
// only until the next call. "Off|Low|High" with count -1 gives three options and steps 2; a
// positive count becomes steps directly. A null list or a count of 0 leaves no options and keeps
// steps.
void vqParameterTypeString::setOptions(const char* list, int32_t count)
{
    optionCount = 0;
    options.reset();
    optionText.reset();
    if (list == nullptr || count == 0) return;
    optionText = duplicateText(list);
    int32_t parts = 1;
    if (optionText)
        for (const char* p = optionText.get(); *p != 0; ++p)
            parts += *p == '|' ? 1 : 0;
    options = std::make_unique<const char*[]>(size_t(parts));
    if (!optionText)
        options[0] = "";
    else
    {
        char* p = optionText.get();
        options[0] = p;
        for (int32_t n = 1; *p != 0; ++p)
            if (*p == '|')
            {
                *p = 0;
                options[n++] = p + 1;
            }
    }
    optionCount = parts;
    steps = count >= 0 ? count : optionCount - 1;
}

void vqParameterTypeString::valueToText(char* text, size_t size, float x) const
{
    const int32_t index = normalisedToIndex(x);
    // The count given to setOptions can exceed the options found; an index beyond them shows as
    // empty text.
    Text::copy(text, size, index >= 0 && index < optionCount ? options[index] : "");
}

const char* const* vqParameterTypeString::getOptions(int32_t* count) const
{
    if (count != nullptr) *count = optionCount;
    return options.get();
}

namespace
{
/** 2 per text character consumed (blanks included) before the first difference, plus 1 when
    the whole option matched. */
int32_t matchScore(const char* text, const char* option)
{
    const char* start = text;
    bool whole = false;
    // For the text "low", the option "Low Pass" scores 6 and "Low" scores 7, so the complete match
    // wins.
    for (;;)
    {
        while (std::isspace(static_cast<unsigned char>(*text)))
            ++text;
        while (std::isspace(static_cast<unsigned char>(*option)))
            ++option;
        if (*option == 0)
        {
            whole = true;
            break;
        }
        if (*text == 0 || std::tolower(static_cast<unsigned char>(*text)) !=
                              std::tolower(static_cast<unsigned char>(*option)))
            break;
        ++text;
        ++option;
    }
    const int64_t consumed = text - start;
    return int32_t(std::min<int64_t>(2 * consumed, INT32_MAX - 1)) + (whole ? 1 : 0);
}
} // namespace

float vqParameterTypeString::textToNormalised(const char* text, float current) const
{
    if (text == nullptr) return current;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    int32_t best = 0;
    int32_t winner = -1;
    for (int32_t i = 0; i < optionCount; ++i)
    {
        const int32_t score = matchScore(text, options[i]);
        if (score > best)
        {
            best = score;
            winner = i;
        }
    }
    return winner < 0 ? current : indexToNormalised(winner);
}
} // namespace Duzar::Ruzave

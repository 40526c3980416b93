/*
 * Builds parameter texts by joining fragments into one fresh allocation per text. The public add
 * functions only gather pointers and lengths, with numbers formatted into stack buffers first;
 * addJoined then measures, copies, terminates and stores the result. The returned pointer belongs
 * to the list, so callers must not free it.
 */
#include "dsp/synthengines/voicemanaged/common/ParameterNameList.h"

#include <charconv>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** Room for the decimal text of any int64_t with its sign. */
constexpr size_t numberRoom = 24;

size_t lengthOf(const char* text)
{
    return text != nullptr ? std::strlen(text) : 0;
}

// Returns the length because std::to_chars writes no terminating zero. The longest int64_t text
// has 20 characters, so the room always suffices and the error result needs no check.
size_t writeNumber(char* out, int64_t n)
{
    return size_t(std::to_chars(out, out + numberRoom, n).ptr - out);
}
} // namespace

const char* ParameterNameList::addJoined(const char* const* fragments, const size_t* lengths, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += lengths[i];
    // The string first, then the slot: if growing the array fails, the string frees itself and
    // the list is as it was.
    std::unique_ptr<char[]> text(new char[total + 1]);
    char* out = text.get();
    for (int i = 0; i < count; ++i)
    {
        // A null text has length 0 and is skipped here, so memcpy never receives a null pointer.
        if (lengths[i] != 0) std::memcpy(out, fragments[i], lengths[i]);
        out += lengths[i];
    }
    *out = 0;
    texts.push_back(std::move(text));
    return texts.back().get();
}

const char* ParameterNameList::add(const char* text)
{
    const char* fragments[1] = {text};
    const size_t lengths[1] = {lengthOf(text)};
    return addJoined(fragments, lengths, 1);
}

const char* ParameterNameList::addNumbered(const char* text, int64_t n)
{
    char number[numberRoom];
    const char* fragments[2] = {text, number};
    // Measuring the number also fills its buffer, so this line must run before addJoined reads the
    // fragments.
    const size_t lengths[2] = {lengthOf(text), writeNumber(number, n)};
    return addJoined(fragments, lengths, 2);
}

const char* ParameterNameList::addDoubleNumbered(const char* text, int64_t a, int64_t b)
{
    char first[numberRoom];
    char second[numberRoom];
    const char* fragments[3] = {text, first, second};
    const size_t lengths[3] = {lengthOf(text), writeNumber(first, a), writeNumber(second, b)};
    return addJoined(fragments, lengths, 3);
}

const char* ParameterNameList::addNumberedWithSuffix(const char* text, int64_t n, const char* suffix)
{
    char number[numberRoom];
    const char* fragments[3] = {text, number, suffix};
    const size_t lengths[3] = {lengthOf(text), writeNumber(number, n), lengthOf(suffix)};
    return addJoined(fragments, lengths, 3);
}
} // namespace Duzar::Ruzave

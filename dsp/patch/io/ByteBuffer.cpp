/*
 * Keeps the content in one owned array that is replaced by a larger one when an append does not
 * fit, so pointers into it last only until the next reallocation. Text appends store a terminator
 * just past the length, where the next append overwrites it; this lets pieces of text join up.
 * Reads leave the content untouched and move a position held by the caller, only on success. Byte
 * swapping applies to typed values and elements, not to plain append.
 */
#include "dsp/patch/io/ByteBuffer.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/patch/io/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace Duzar::Ruzave
{
namespace
{
std::unique_ptr<uint8_t[]> zeroBytes(int64_t n)
{
    return n > 0 ? std::unique_ptr<uint8_t[]>(new uint8_t[size_t(n)]()) : nullptr;
}
} // namespace

// A capacity outside 1 … maxSize is ignored and leaves an empty buffer, which allocates on its
// first append.
ByteBuffer::ByteBuffer(int64_t initialCapacity)
{
    if (initialCapacity > 0 && initialCapacity <= maxSize)
    {
        data = zeroBytes(initialCapacity);
        capacity = initialCapacity;
    }
}

ByteBuffer::ByteBuffer(const void* source, int64_t size)
{
    if (source == nullptr || size < 0) return;
    const bool text = size == 0;
    if (text) size = int64_t(std::strlen(static_cast<const char*>(source))) + 1;
    if (size > maxSize) return;
    // The text "abc" has size 4, so it gets capacity 6 and length 3. The outer max keeps room for
    // the whole source whatever the rounding.
    capacity = std::max<int64_t>(size, std::min<int64_t>(size * 3 / 2, maxSize));
    data = zeroBytes(capacity);
    std::memcpy(data.get(), source, size_t(size));
    length = text ? size - 1 : size;
}

ByteBuffer::~ByteBuffer() = default;

bool ByteBuffer::growFor(int64_t n)
{
    // Comparing with the remaining room avoids overflow in length + n.
    if (n < 0 || n > maxSize - length) return false;
    // With length 10 and n = 4 this gives 42 / 2 = 21 bytes, never less than the 14 needed.
    const int64_t grown = std::min<int64_t>((3 * length + 3 * n) / 2, maxSize);
    auto bigger = zeroBytes(grown);
    if (length > 0) std::memcpy(bigger.get(), data.get(), size_t(length));
    data = std::move(bigger);
    capacity = grown;
    return true;
}

bool ByteBuffer::setLength(int64_t n)
{
    if (n < 0 || n > maxSize) return false;
    if (n < capacity)
    {
        length = n;
        return true;
    }
    // Reached for n equal to the capacity as well, so that case also moves the content to a new
    // array.
    auto exact = zeroBytes(n);
    if (length > 0) std::memcpy(exact.get(), data.get(), size_t(std::min(length, n)));
    data = std::move(exact);
    capacity = length = n;
    return true;
}

bool ByteBuffer::appendGrowing(const void* source, int64_t size)
{
    if (source == nullptr || size < 0) return false;
    const bool text = size == 0;
    if (text) size = int64_t(std::strlen(static_cast<const char*>(source))) + 1;
    if (capacity - length < size && !growFor(size)) return false;
    std::memcpy(data.get() + length, source, size_t(size));
    // The terminator was copied but is left out of the length.
    length += text ? size - 1 : size;
    return true;
}

bool ByteBuffer::appendElements(const void* source, int64_t elementSize, int64_t count)
{
    if (source == nullptr || elementSize < 0 || count < 0) return false;
    // Dividing first keeps the product below from overflowing.
    if (elementSize > 0 && count > maxSize / elementSize) return false;
    // Kept as an offset because append may move the array.
    const int64_t start = length;
    if (!append(source, elementSize * count)) return false;
    if (swapBytes && elementSize > 1)
        for (int64_t i = 0; i < count; ++i)
            reverseBytes(data.get() + start + i * elementSize, size_t(elementSize));
    return true;
}

bool ByteBuffer::appendIntText(int v)
{
    char text[16];
    ParameterText::format(text, sizeof text, "%d", v);
    return append(text, 0);
}

bool ByteBuffer::appendFloatText(int precision, double v)
{
    const double a = std::fabs(v);
    // Zero takes the exponent form, since it is below 0.001; a NaN fails both comparisons and
    // takes the fixed one.
    const char* pattern = (a > 1e8 || a < 0.001) ? "%.*e" : "%.*f";
    char shortText[64];
    ParameterText::format(shortText, sizeof shortText, pattern, precision, v);
    std::string text = shortText;
    // A text of 63 characters fills the buffer and may have been cut short, so it is formatted
    // again at its measured size.
    if (text.size() + 1 >= sizeof shortText)
    {
        // A large precision: measure, then format the whole text.
        const int needed = std::snprintf(nullptr, 0, pattern, precision, v);
        if (needed < 0) return false;
        text.assign(size_t(needed) + 1, '\0');
        ParameterText::format(text.data(), text.size(), pattern, precision, v);
        text.resize(size_t(needed));
    }
    // Some locales print a decimal comma.
    std::replace(text.begin(), text.end(), ',', '.');
    const size_t point = text.find('.');
    // Turns 2.500000 into 2.5 and 3.000000 into 3.0. Exponent texts are skipped because their last
    // zeros belong to the exponent, as in e+10.
    if (pattern[3] == 'f' && point != std::string::npos)
        while (text.size() > point + 2 && text.back() == '0')
            text.pop_back();
    return append(text.c_str(), 0);
}

bool ByteBuffer::terminate()
{
    if (!data) return false;
    if (length >= capacity)
    {
        if (length >= maxSize) return false;
        // Adding 3 before halving guarantees at least one more byte, even at length 1, which grows
        // to 3.
        const int64_t grown = std::min<int64_t>((3 * length + 3) / 2, maxSize);
        auto bigger = zeroBytes(grown);
        std::memcpy(bigger.get(), data.get(), size_t(length));
        data = std::move(bigger);
        capacity = grown;
    }
    data[size_t(length)] = 0;
    return true;
}

const char* ByteBuffer::c_str()
{
    terminate();
    return reinterpret_cast<const char*>(data.get());
}

std::unique_ptr<uint8_t[]> ByteBuffer::detach(int64_t* lengthOut)
{
    // The terminator is added before the length is reported and is not counted in it.
    terminate();
    if (lengthOut != nullptr) *lengthOut = length;
    length = capacity = 0;
    return std::move(data);
}

void ByteBuffer::adopt(std::unique_ptr<uint8_t[]> newData, int64_t size)
{
    data = std::move(newData);
    length = capacity = 0;
    if (!data || size < 0) return;
    if (size == 0)
    {
        length = int64_t(std::strlen(reinterpret_cast<const char*>(data.get())));
        // The capacity includes the terminator, so terminate needs no new array.
        capacity = length + 1;
    }
    else
        length = capacity = size;
}

const uint8_t* ByteBuffer::readableAt(const int64_t* position, int64_t size) const
{
    // The position is checked before the subtraction, which therefore cannot go negative. With
    // length 10, position 8 and size 4, only 2 bytes remain and the result is null.
    if (position == nullptr || *position < 0 || *position > length || length - *position < size)
        return nullptr;
    return data.get() + *position;
}

// A returned 0 may be real data; only an unmoved position shows that the read failed.
int ByteBuffer::readInt16(int64_t* position) const
{
    return readValue<int16_t>(position);
}

int32_t ByteBuffer::readInt32(int64_t* position) const
{
    return readValue<int32_t>(position);
}

float ByteBuffer::readFloat(int64_t* position) const
{
    return readValue<float>(position);
}

bool ByteBuffer::readElements(void* destination, int64_t* position, int64_t elementSize, int64_t count) const
{
    if (destination == nullptr || elementSize < 0 || count < 0) return false;
    if (elementSize > 0 && count > maxSize / elementSize) return false;
    const int64_t size = elementSize * count;
    const uint8_t* at = readableAt(position, size);
    if (at == nullptr) return false;
    if (size > 0) std::memcpy(destination, at, size_t(size));
    // Elements are reversed in the destination, so the buffer can be read again with the same
    // result.
    if (swapBytes && elementSize > 1)
        for (int64_t i = 0; i < count; ++i)
            reverseBytes(static_cast<uint8_t*>(destination) + i * elementSize, size_t(elementSize));
    *position += size;
    return true;
}
} // namespace Duzar::Ruzave

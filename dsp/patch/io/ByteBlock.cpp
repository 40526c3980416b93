#include "dsp/patch/io/ByteBlock.h"

#include <cstring>

namespace Duzar::Ruzave
{
bool ByteBlock::assign(const void* source, int64_t newSize)
{
    if (source == nullptr || newSize < 0) return false;
    if (newSize == 0) newSize = int64_t(std::strlen(static_cast<const char*>(source))) + 1;
    auto copy = std::make_unique<uint8_t[]>(size_t(newSize));
    std::memcpy(copy.get(), source, size_t(newSize));
    data = std::move(copy);
    size = newSize;
    return true;
}

uint8_t* ByteBlock::get(size_t* sizeOut) const
{
    if (sizeOut != nullptr) *sizeOut = size_t(size);
    return data.get();
}

void OwnedText::set(const char* source, size_t size)
{
    if (source == nullptr || size < 2)
    {
        text.reset();
        return;
    }
    // One byte more than asked: the slot always holds a terminated text, even when the caller's
    // count did not cover the terminator.
    auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), source, size);
    copy[size] = 0;
    text = std::move(copy);
}

const char* OwnedText::get(size_t* size) const
{
    return stringHostData(text.get(), size);
}

const char* stringHostData(const char* text, size_t* size)
{
    if (size != nullptr) *size = text != nullptr ? std::strlen(text) + 1 : 0;
    return text;
}
} // namespace Duzar::Ruzave

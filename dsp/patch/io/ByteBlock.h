#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** An owned copy of some bytes and their count; empty is null and 0. */
class ByteBlock
{
public:
    /** False (block unchanged) for a null source. Size 0 copies a terminated text with its
        terminator. */
    bool assign(const void* source, int64_t size);
    uint8_t* getData() const { return data.get(); }
    /** The bytes, with their count in size. */
    uint8_t* get(size_t* size) const;

private:
    std::unique_ptr<uint8_t[]> data;
    int64_t size = 0;
};

/** An owned text a DSP hands out as a host-data answer; empty is null. */
class OwnedText
{
public:
    /** A size below 2 (nothing but a terminator) empties the slot; otherwise size bytes are
        copied. */
    void set(const char* source, size_t size);
    /** The text, with size = its length + 1 (0 when empty). */
    const char* get(size_t* size) const;
    void clear() { text.reset(); }

private:
    std::unique_ptr<char[]> text;
};

/** A text as a host-data answer: size = its length + 1 (0 for null); returns the text. */
const char* stringHostData(const char* text, size_t* size);
/** The empty host-data answer. */
inline void clearSize(size_t* size)
{
    if (size != nullptr) *size = 0;
}
} // namespace Duzar::Ruzave

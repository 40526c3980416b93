#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

namespace Duzar::Ruzave
{
/** A growable byte buffer: text builder, binary writer with optional byte swapping, and binary
    reader with a cursor the caller holds. It grows by half again of what it needs, never past
    maxSize bytes: an append that would fails and changes nothing. New bytes are zero. */
class ByteBuffer
{
public:
    static constexpr int64_t maxSize = INT32_MAX;

    /** Empty; with a capacity above 0 that many zero bytes are allocated up front. */
    explicit ByteBuffer(int64_t capacity = 0);
    /** A copy of size bytes (half again of room); size 0 copies a terminated text and keeps its
        terminator after the content. */
    ByteBuffer(const void* source, int64_t size);
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /** Multi-byte values appended or read are byte-reversed while this is set. */
    void setSwapBytes(bool swap) { swapBytes = swap; }

    /** Below the capacity only the length changes; otherwise the array becomes exactly n bytes
        (content kept, new bytes zero). False for a negative or too large n. */
    bool setLength(int64_t n);
    /** Appends size bytes; size 0 appends a terminated text whose terminator stays after the
        content without counting. */
    bool append(const void* source, int64_t size)
    {
        if (source != nullptr && size > 0 && capacity - length >= size)
        {
            std::memcpy(data.get() + length, source, size_t(size));
            length += size;
            return true;
        }
        return appendGrowing(source, size);
    }
    /** Appends count elements of elementSize bytes (0 bytes with a source: a text as above),
        each byte-reversed while swapping. */
    bool appendElements(const void* source, int64_t elementSize, int64_t count);
    bool appendInt16(int16_t v) { return appendValue(v); }
    bool appendInt32(int32_t v) { return appendValue(v); }
    bool appendFloat(float v) { return appendValue(v); }
    /** The decimal text of v, terminated (the terminator not counted). */
    bool appendIntText(int v);
    /** The text of v in the C locale: exponent form below 0.001 (zero included) and above 1e8,
        else fixed with trailing zeros trimmed to one digit after the point; terminated. */
    bool appendFloatText(int precision, double v);

    /** Makes sure a zero byte follows the content; false when there is no array or no room. */
    bool terminate();
    /** The terminated content, null when nothing was ever stored. */
    const char* c_str();
    /** Hands over the terminated array (null for a buffer that never held data) and its length;
        the buffer is left empty. */
    std::unique_ptr<uint8_t[]> detach(int64_t* length);
    /** Frees the content and takes data: size 0 takes a terminated text, otherwise length and
        capacity become size. */
    void adopt(std::unique_ptr<uint8_t[]> data, int64_t size);

    /** The value at position, which advances; 0 (position unchanged) when the bytes are not
        all there or the position is outside the content. */
    int readInt16(int64_t* position) const;
    int32_t readInt32(int64_t* position) const;
    float readFloat(int64_t* position) const;
    /** Copies count elements (each byte-reversed while swapping) and advances; false, copying
        nothing, when they are not all there. */
    bool readElements(void* destination, int64_t* position, int64_t elementSize, int64_t count) const;

    int64_t getLength() const { return length; }
    int64_t getCapacity() const { return capacity; }
    uint8_t* getData() const { return data.get(); }

private:
    /** append's text mode, growth and refusals. */
    bool appendGrowing(const void* source, int64_t size);
    /** Room for n more bytes; false when that would pass maxSize. */
    bool growFor(int64_t n);
    /** Where size readable bytes start at position, or null. */
    const uint8_t* readableAt(const int64_t* position, int64_t size) const;

    template <class T> bool appendValue(T v)
    {
        if (swapBytes) reverseValue(v);
        if (capacity - length < int64_t(sizeof v) && !growFor(sizeof v)) return false;
        std::memcpy(data.get() + length, &v, sizeof v);
        length += int64_t(sizeof v);
        return true;
    }
    template <class T> static void reverseValue(T& v)
    {
        static_assert(sizeof v == 2 || sizeof v == 4);
        if constexpr (sizeof v == 2)
        {
            uint16_t bits;
            std::memcpy(&bits, &v, 2);
            bits = __builtin_bswap16(bits);
            std::memcpy(&v, &bits, 2);
        }
        else
        {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            bits = __builtin_bswap32(bits);
            std::memcpy(&v, &bits, 4);
        }
    }
    template <class T> T readValue(int64_t* position) const
    {
        T v{};
        const uint8_t* at = readableAt(position, sizeof v);
        if (at == nullptr) return v;
        std::memcpy(&v, at, sizeof v);
        if (swapBytes) reverseValue(v);
        *position += int64_t(sizeof v);
        return v;
    }

    int64_t length = 0;
    int64_t capacity = 0;
    std::unique_ptr<uint8_t[]> data;
    bool swapBytes = false;
};
} // namespace Duzar::Ruzave

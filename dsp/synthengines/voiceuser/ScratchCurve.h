#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
/** One point of a scratch curve: a time in beats, a value, and the slope that bends the segment
    ending at this point. */
struct ScratchPoint
{
    float time;
    float value;
    float slope;
};

/** A scratch pattern's curve in one heap block that engine and host hand each other by address:
    the point count, then the points, then spare bytes that belong to no point. Made only by
    create or parse and given back only to destroy. */
class ScratchCurve
{
public:
    static constexpr int32_t maxPoints = 10000;
    /** Bytes of the block past the last point. */
    static constexpr size_t spareBytes = 116;
    /** The longest run of characters read as one number. */
    static constexpr size_t maxTokenLength = 31;

    /** A curve of count points, all 0; null for a count outside 1 … maxPoints. */
    static ScratchCurve* create(int32_t count);
    static void destroy(ScratchCurve* curve);
    /** The curve written in text of at most size bytes (up to a terminator; size 0: up to the
        terminator): the count, then time, value and slope of each point, separated by commas
        or newlines. Numbers that do not read, or are missing, are 0. Null when the count lies
        outside 1 … maxPoints. */
    static ScratchCurve* parse(const char* text, size_t size);

    /** The count on its own line, then one line per point ("0.5, 1.0, 0.0"), the lines split by
        a carriage return and line feed. */
    std::string toText() const;

    int32_t getCount() const { return count; }
    ScratchPoint* points() { return reinterpret_cast<ScratchPoint*>(this + 1); }
    const ScratchPoint* points() const { return reinterpret_cast<const ScratchPoint*>(this + 1); }
    /** Whether every number of the curve is finite. */
    bool isFinite() const;

private:
    ScratchCurve() = default;

    int32_t count = 0;
};

static_assert(sizeof(ScratchCurve) == 4 && sizeof(ScratchPoint) == 12,
              "the block is a count word and points");
} // namespace Duzar::Ruzave

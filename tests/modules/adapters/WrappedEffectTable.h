#pragma once

#include "modules/adapters/ReruTarnEffect.h"
#include "tests/modules/adapters/StubTarnEffect.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace AdapterTest
{
/** One row of the wrapped-effect table: what a module made by the key must answer. */
struct WrappedRow
{
    const char* key;
    const char* displayName;
    std::uint32_t flags;
    /** The effect base's 5 plus every value of the effect (0 where not known yet). */
    std::int32_t parameters;
    std::int64_t latency;
    /** Why the key makes nothing yet; null once the effect class is in the library. */
    const char* missing;
};

/** Test names and failure messages show the key. */
inline void PrintTo(const WrappedRow& row, std::ostream* out)
{
    *out << row.key;
}

/** All 77 rows, in the order the records are built. */
extern const WrappedRow wrappedRows[77];

/** The row of a key; null for a key that is not in the table. */
const WrappedRow* findWrappedRow(const char* key);

/** 48 kHz, a known tempo of 120 and a playing transport with a position. */
void playAt120(TestSupport::TestHub& hub);

/** Renders seeded white noise at -6 dBFS through a module in blocks of one control period (128
    frames), a control tick after each, the transport moving on; counts the samples that are not
    finite and those beyond +-64. Never allocates while rendering. */
struct NoiseRenderer
{
    static constexpr std::int32_t blockFrames = 128;
    static constexpr std::int32_t blocksPerSecond = 375;

    NoiseRenderer();
    void render(Reru::ReruEffect& module, TestSupport::TestHub& hub, int blocks);

    std::vector<float> noiseLeft, noiseRight;
    std::vector<float> left, right;
    std::size_t cursor = 0;
    long nonFinite = 0;
    long beyondLimit = 0;
    /** The largest finite magnitude seen. */
    float largest = 0.0f;
};
} // namespace AdapterTest

// plume-sanitize: address
// Every display of every type into buffers of exactly 1 … 72 bytes (heap blocks of that size,
// so AddressSanitizer sees a write past the end): each text is the start of the full text,
// terminated within the buffer.
#include "EveryParameterType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

using namespace Duzar::Ruzave;
using DspFoundationTest::everyParameterType;

namespace
{
using Display = std::function<void(const vqParameterType&, char*, size_t, float)>;

// Renders into 512 bytes to get the reference that the cut-down texts are compared with. The test
// then requires fewer than 72 characters, far below 512, so the reference cannot itself have been
// cut short.
std::string fullText(const Display& display, const vqParameterType& type, float x)
{
    char text[512];
    display(type, text, sizeof text, x);
    return text;
}
} // namespace

TEST(ParameterTextBounds, EveryDisplayFitsEveryBuffer)
{
    // Wrapping the three member functions in one signature lets the same loops check them all,
    // with the name kept for the trace.
    const std::pair<const char*, Display> displays[] = {
        {"value", [](const vqParameterType& t, char* s, size_t n, float x) { t.valueToText(s, n, x); }},
        {"unit", [](const vqParameterType& t, char* s, size_t n, float x) { t.unitText(s, n, x); }},
        {"value with unit",
         [](const vqParameterType& t, char* s, size_t n, float x) { t.valueWithUnitText(s, n, x); }},
    };
    // Besides points within 0 to 1, these include values outside that span, huge magnitudes, NaN
    // and infinity, whose texts must obey the same limits.
    const float xs[] = {0.0f,
                        0.001f,
                        0.02f,
                        0.25f,
                        0.4999f,
                        0.5f,
                        0.505f,
                        0.75f,
                        0.99f,
                        1.0f,
                        -0.5f,
                        1.5f,
                        -1.0e30f,
                        1.0e30f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()};
    for (const auto& named : everyParameterType())
        for (const auto& [displayName, display] : displays)
            for (const float x : xs)
            {
                SCOPED_TRACE(std::string(named.name) + ", " + displayName + ", x = " + std::to_string(x));
                const std::string full = fullText(display, *named.type, x);
                ASSERT_LT(full.size(), 72u) << full; // every text fits the adapter's buffer whole
                for (size_t size = 1; size <= 72; ++size)
                {
                    auto buffer = std::make_unique<char[]>(size);
                    // make_unique zeroes the array, so without this fill a missing terminator
                    // would go unnoticed.
                    std::memset(buffer.get(), 'Z', size);
                    display(*named.type, buffer.get(), size, x);
                    // The search stops at size, so an unterminated text yields length == size and
                    // fails the next check without reading past the block.
                    const size_t length = strnlen(buffer.get(), size);
                    ASSERT_LT(length, size) << "unterminated in " << size << " bytes";
                    // One byte goes to the terminator: a five-character text in 4 bytes must give
                    // its first three characters, and in 6 or more all five.
                    ASSERT_EQ(std::string(buffer.get(), length),
                              full.substr(0, std::min(full.size(), size - 1)))
                        << "in " << size << " bytes";
                }
                // With a size of 0 there is no room even for the terminator, so nothing may be
                // written.
                char untouched = 'Z';
                display(*named.type, &untouched, 0, x);
                ASSERT_EQ(untouched, 'Z');
            }
}

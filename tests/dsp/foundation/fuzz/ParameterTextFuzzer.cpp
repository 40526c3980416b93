// Feeds arbitrary text to the parser of every parameter type: each answer must be a finite
// normalised value, and showing it must stay within the adapter's 72-byte buffer.
#include "../EveryParameterType.h"

#include "dsp/foundation/vqParameterType.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    if (size < 2) return 0;
    // The first byte picks the current value (0 … 1) and the middle-C octave (−2 … 10).
    const float current = float(data[0]) / 255.0f;
    vqParameterTypeNote::setMiddleCOctave(int32_t(data[0] % 13) - 2);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const auto& named : DspFoundationTest::everyParameterType())
    {
        const float x = named.type->textToNormalised(text.c_str(), current);
        if (!std::isfinite(x)) __builtin_trap();
        char shown[72];
        named.type->valueWithUnitText(shown, sizeof shown, x);
        if (strnlen(shown, sizeof shown) >= sizeof shown) __builtin_trap();
        // What the type shows reads back without harm.
        if (!std::isfinite(named.type->textToNormalised(shown, x))) __builtin_trap();
    }
    vqParameterTypeNote::setMiddleCOctave(3);
    return 0;
}

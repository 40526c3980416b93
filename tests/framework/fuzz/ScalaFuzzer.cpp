// Feeds arbitrary bytes to the Scala scale reader and checks that an accepted scale gives
// finite frequencies and that its JSON form reads without harm.
#include "framework/midi/TuningScale.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Vuvazi::TuningScale scale;
    if (!scale.readScala(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.scl", true))
        return 0;
    for (float note : {-1000.5f, -1.0f, 0.0f, 60.25f, 127.0f, 200.0f, 1.0e7f})
    {
        const float f = scale.noteToFrequency(note);
        if (!std::isfinite(f) || !std::isfinite(scale.frequencyToNote(f))) __builtin_trap();
    }
    Vuvazi::TuningScale copy;
    copy.setState(scale.getState(false));
    for (const float f : copy.getFrequencies())
        if (!(f >= Vuvazi::TuningScale::minFrequency && f <= Vuvazi::TuningScale::maxFrequency))
            __builtin_trap();
    return 0;
}

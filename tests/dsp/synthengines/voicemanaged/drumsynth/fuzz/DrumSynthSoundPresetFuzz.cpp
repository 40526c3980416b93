// Feeds arbitrary text to the drum engine as a sound preset (".ndss"), then checks that every
// stored value stayed a normalised value.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Duzar::Ruzave::DrumSynth;
    static Duzar::Ruzave::vqStreamInfo stream;
    static DrumSynth* engine = []
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 64;
        auto* e = new DrumSynth(nullptr, &stream);
        e->prepare(&stream);
        return e;
    }();
    engine->applySoundPreset(reinterpret_cast<const char*>(data), size);
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
    {
        const float v = engine->getParameter(row);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    return 0;
}

// Feeds arbitrary text to the drum engine as a macro file (".ndsm") after emptying its slots,
// drives every macro over its travel and reads the names and the pitch text back.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Duzar::Ruzave::DrumSynth;
    static Duzar::Ruzave::vqStreamInfo stream;
    static DrumSynth* shared = []
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 64;
        auto* e = new DrumSynth(nullptr, &stream);
        e->prepare(&stream);
        return e;
    }();
    DrumSynth& engine = *shared;
    // A model load without a content folder finds no files: it only empties the slots.
    engine.loadModelPreset();
    bool used[DrumSynth::macroCount] = {};
    engine.applyMacroFile(reinterpret_cast<const char*>(data), size, used);
    for (int k = 0; k < DrumSynth::macroCount; ++k)
    {
        for (float x : {0.0f, 0.3f, 0.5f, 0.996f, 1.0f})
            engine.applyMacro(k, x);
        size_t length = 0;
        const char* name =
            static_cast<const char*>(engine.getProperty(DrumSynth::propertyMacroName + k, &length));
        if (name == nullptr || std::strlen(name) + 1 != length || length > DrumSynth::macroNameSize)
            std::abort();
    }
    engine.updatePitchText();
    if (std::strlen(engine.getPitchText()) >= 64) std::abort();
    for (int row = 0; row < DrumSynth::parameterCount; ++row)
    {
        const float v = engine.getParameter(row);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    return 0;
}

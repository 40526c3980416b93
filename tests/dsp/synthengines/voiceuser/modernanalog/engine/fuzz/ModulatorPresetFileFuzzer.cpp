// Feeds arbitrary bytes to the ".lfo" preset reader, first alone with a sink that checks every
// entry, then into a modern analogue engine, whose rows must all stay normalised.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModulatorPresetFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Duzar::Ruzave;
    if (size > ModulatorPresetFile::maximumSize) return 0;
    static vqStreamInfo stream;
    static ModernAnalogV2* shared = []
    {
        stream.setSampleRate(48000.0f);
        stream.blockSize = 64;
        return new ModernAnalogV2(nullptr, &stream);
    }();
    auto check = [](void*, int32_t index, float value)
    {
        if (index < 193 || index >= ModernAnalogV2::parameterCount || !(value >= 0.0f && value <= 1.0f))
            std::abort();
    };
    const char* text = reinterpret_cast<const char*>(data);
    ModulatorPresetFile::parse(text, size, 193, ModernAnalogV2::parameterCount, check, nullptr);
    auto apply = [](void* engine, int32_t index, float value)
    { static_cast<ModernAnalogV2*>(engine)->setParameter(index, value); };
    ModulatorPresetFile::parse(text, size, 149, ModernAnalogV2::parameterCount, apply, shared);
    for (int32_t i = 0; i < ModernAnalogV2::parameterCount; ++i)
    {
        const float v = shared->getParameter(i);
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    return 0;
}

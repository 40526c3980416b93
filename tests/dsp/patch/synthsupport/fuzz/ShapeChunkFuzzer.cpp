// Arbitrary bytes as an LFO shape chunk: whatever loads must read back as a chunk of its stated
// length, and an LFO voice running over it (ramp and step, looping and released) must stay within
// the levels a shape can draw and inside its points, all within the address checks.
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/synthsupport/Modulator.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    // An exact-length copy, so the address checks see any read past the chunk.
    std::vector<uint8_t> chunk(data, data + size);
    static vqStreamInfo stream;
    ModulatorParams params;
    params.prepare(&stream, 1000.0f);
    params.setParameter(ModulatorParams::rateIndex, size > 0 ? float(data[0]) / 255.0f : 0.5f);
    params.loadShape(chunk.data(), chunk.size());

    size_t length = 0;
    const uint8_t* back = params.getShape(&length);
    const int count = back[3];
    if (count < 2 || count > ModulatorShape::capacity || length != size_t(8 + 8 * count)) __builtin_trap();

    // Levels stay within the drawing's -1 ... 1, between points and beyond them.
    for (int i = 0; i <= 64; ++i)
        if (!(std::abs(params.valueAt(double(i) / 64.0)) <= 1.0f)) __builtin_trap();

    for (bool step : {false, true})
    {
        params.setParameter(ModulatorParams::modeIndex, step ? 1.0f : 0.0f);
        params.setParameter(ModulatorParams::randomStartIndex, 0.7f);
        params.setParameter(ModulatorParams::randomRateIndex, 1.0f);
        Modulator voice;
        voice.start(&params, true);
        for (int n = 0; n < 400; ++n)
        {
            if (n == 200) voice.releaseLoop();
            const float y = voice.tick();
            if (!(std::abs(y) <= 1.0001f) || voice.segment < -1 || voice.segment > count - 2)
                __builtin_trap();
        }
    }
    return 0;
}

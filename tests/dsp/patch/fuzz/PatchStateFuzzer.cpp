// Arbitrary bytes as a patch document, with the test classes registered: the load, a save and a
// second load of the save, the same bytes as a one-part document inserted and replaced, a block
// and a reset, all within the address checks.
#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "tests/dsp/patch/PatchTestClasses.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
void quietSink(const char*) {}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    PatchTests::registerTestClasses();
    Duzar::Ruzave::setTarnLogSink(&quietSink);
    const std::string text(reinterpret_cast<const char*>(data), size);
    vqStreamInfo info;
    info.setSampleRate(48000.0f);
    info.blockSize = 64;
    TarnPatch patch(nullptr, &info, nullptr, nullptr, nullptr);
    patch.prepare(&info);
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    int64_t length = 0;
    const char* saved = patch.getState(&length);
    if (saved != nullptr)
    {
        const std::string copy(saved, size_t(length));
        TarnPatch again(nullptr, &info, nullptr, nullptr, nullptr);
        again.setState(copy.c_str(), int64_t(copy.size()), false, false);
        again.setState(copy.c_str(), int64_t(copy.size()), true, true);
    }
    patch.insertPart(0, text.c_str(), int64_t(text.size()), false);
    patch.replacePart(0, text.c_str(), int64_t(text.size()), true);
    patch.setPartState(0, text.c_str(), int64_t(text.size()), true, true);
    // Eight channels: parts may widen the layout up to eight, and the patch then works on them all.
    std::vector<float> buffers(8 * 64);
    float* channels[8];
    for (int32_t k = 0; k < 8; ++k)
        channels[k] = buffers.data() + 64 * k;
    for (int32_t i = 0; i < TarnPatch::parameterCount; ++i)
        patch.setParameter(i, 0.75f);
    patch.process(channels, channels, 64, nullptr, 0);
    if (patch.getPartCount() > 0) patch.removePart(patch.getPartCount() - 1);
    patch.process(channels, channels, 64, nullptr, 0);
    patch.reset();
    Duzar::Ruzave::setTarnLogLevel(0);
    return 0;
}

// Feeds arbitrary text to the scratch curve parser, writes what it accepts and reads that back.
#include "dsp/synthengines/voiceuser/ScratchCurve.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using Duzar::Ruzave::ScratchCurve;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    // The text's own bytes only, without a terminator, as a host may pass it with its size.
    auto text = std::make_unique<char[]>(size);
    std::memcpy(text.get(), data, size);
    ScratchCurve* curve = ScratchCurve::parse(text.get(), size);
    if (curve == nullptr) return 0;
    const std::string written = curve->toText();
    ScratchCurve* again = ScratchCurve::parse(written.c_str(), written.size());
    if (again == nullptr || again->getCount() != curve->getCount() || !again->isFinite()) std::abort();
    ScratchCurve::destroy(again);
    ScratchCurve::destroy(curve);
    return 0;
}

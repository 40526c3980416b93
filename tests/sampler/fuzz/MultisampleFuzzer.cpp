// Feeds arbitrary text to the multisample and sample description readers. What they accept must
// write out and read back the same.
#include "sampler/Multisample.h"
#include "sampler/SampleDescription.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;

    Reru::Multisample multisample;
    if (Reru::Multisample::read(text, multisample, error))
    {
        // Samples the key and velocity grid in steps of 7 and 13, 19 x 10 = 190 probes, to keep
        // each input quick. A negative index means no region matched; an index that is returned
        // must name a region containing the probe.
        for (int key = 0; key < 128; key += 7)
            for (int velocity = 0; velocity < 128; velocity += 13)
            {
                const int region = multisample.findRegion(key, velocity);
                if (region >= 0 &&
                    !multisample.regions[static_cast<std::size_t>(region)].contains(key, velocity))
                    std::abort();
            }
        // The text written must be accepted again and give the same number of regions. Aborting is
        // how the fuzzer learns of a mismatch.
        Reru::Multisample back;
        if (!Reru::Multisample::read(multisample.write(), back, error) ||
            back.regions.size() != multisample.regions.size())
            std::abort();
    }

    Reru::SampleMetaData meta;
    if (Reru::SampleDescription::read(text, meta, error))
    {
        Reru::SampleMetaData back;
        // Compares audio path, loops, slices and root key after the round trip, so other fields
        // may differ without stopping the run.
        if (!Reru::SampleDescription::read(Reru::SampleDescription::write(meta), back, error) ||
            back.getAudioPath() != meta.getAudioPath() || back.getLoops() != meta.getLoops() ||
            back.getSlices() != meta.getSlices() || back.getRootKey() != meta.getRootKey())
            std::abort();
    }
    return 0;
}

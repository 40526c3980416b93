#pragma once

#include "sampler/SampleMetaData.h"

#include <string>
#include <string_view>

namespace Reru
{
/** The sample description file (".vuduv", under "samples/"): one JSON object that names the
    sample's audio file and adds what the audio does not say: root key, loops and slices.

        {"audio": "kick.wav", "k": 36, "loops": [{"start": 0, "end": 100, "mode": "forward"}],
         "slices": [{"start": 0, "end": 50}]}

    "audio" is required (a relative path inside the content); the other members are optional. */
class SampleDescription
{
public:
    static constexpr const char* extension = ".vuduv";
    static constexpr const char* folder = "samples/";

    /** Reads the description into meta: audio path, root key, loops and slices. On failure answers
        false with the reason in error and leaves meta as it was. */
    static bool read(std::string_view text, SampleMetaData& meta, std::string& error);

    /** The description of meta in the engine's JSON layout; writing clears meta's changed mark. */
    static std::string write(SampleMetaData& meta);

    /** True for a name ending in ".vuduv". */
    static bool isDescriptionName(std::string_view name);
};
} // namespace Reru

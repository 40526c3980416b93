#pragma once

#include "sampler/InMemorySampleData.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace Reru
{
/** Sample data decoded from a file, or why it could not be. */
struct SampleLoadResult
{
    std::shared_ptr<InMemorySampleData> data;
    std::string error;

    explicit operator bool() const { return data != nullptr; }
};

/** Turns the bytes of a ".wav"/".WAV" or ".flac"/".FLAC" file into planar in-memory sample data
    whose description carries the name it was loaded with. Callers fetch the bytes from whatever
    file system holds them. */
class SampleFileLoader
{
public:
    /** The most samples (frames times channels) one file may decode to. */
    static constexpr std::int64_t maxSamplesInMemory = std::int64_t(1) << 27;

    /** True for the file names loadFromFile decodes (by extension, case as written above). */
    static bool isSampleFileName(std::string_view name);

    static SampleLoadResult loadFromFile(std::span<const std::uint8_t> bytes, std::string_view name);
};
} // namespace Reru

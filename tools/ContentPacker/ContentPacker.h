#pragma once

#include <cstdint>
#include <optional>
#include <string>

/** Packs a content folder into a ".zodod" container, or into a zip file when the output
    name ends in ".zip". */
namespace Reru::ContentPacker
{
struct Options
{
    /** Entry flags of every file: 1 masked data, 2 scrambled data. */
    std::uint8_t entryFlags = 0;
    /** The mask word of every entry; the clock when absent. A fixed word makes the output
        byte-identical from run to run. */
    std::optional<std::uint32_t> maskWord;
};

struct Result
{
    bool ok = false;
    int files = 0;
    std::string error;
};

/** Files are stored in ascending byte order of their paths; files and folders whose name
    begins with '.' are left out. The output appears only when every file was stored. */
Result pack(const std::string& folder, const std::string& output, const Options& options);
} // namespace Reru::ContentPacker

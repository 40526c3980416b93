#pragma once

#include "dsp/patch/io/TarnFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
/** A file written under a temporary name beside its target that takes the target's place only
    once every byte is known to be written, so a failed write leaves an older file whole. The
    temporary is created new (never a file or link that was there already) as target + ".tmp",
    or target + ".1.tmp" … ".999.tmp" while those are taken. */
class ReplacingFile
{
public:
    ReplacingFile() = default;
    /** Removes the temporary when it was not committed. */
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    /** Creates the temporary for target; false when none could be created. */
    bool open(const std::string& target);
    /** The temporary while it is open, else null. */
    TarnFile* get() const { return file.get(); }
    /** Closes the temporary and, when it holds exactly length bytes, moves it over the target.
        False (the temporary removed, the target untouched) otherwise. */
    bool commit(int64_t length);
    /** Closes and removes the temporary; the target stays as it was. */
    void discard();

    /** Writes bytes as the whole new content of target through a temporary; false (the target
        as it was) when any step fails. */
    static bool replace(const std::string& target, const std::string& bytes);

private:
    std::unique_ptr<TarnFile> file;
    std::string target;
    std::string temporary;
};
} // namespace Duzar::Ruzave

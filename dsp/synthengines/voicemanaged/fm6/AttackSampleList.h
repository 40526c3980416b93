#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Duzar::Ruzave
{
class content;
class vqParameterTypeString;
} // namespace Duzar::Ruzave

namespace Duzar::Ruzave::FM6
{
/** The process's list of attack samples: the "Sample" option list that every FM6 engine shares,
    read once from the first content root whose "/Attacks/list.txt" loads, and the entries' names
    as the loader turns them into file names. Filling is serialised, and the names and the count
    are published only once complete, so engines on several threads may fill and read at once. */
class AttackSampleList
{
public:
    /** Fills type (the shared "Sample" list) from root + "/Attacks/list.txt" when no list has
        been read yet; true when this call filled it. A missing file leaves the list empty, for a
        later root to try. */
    static bool fillOnce(content* manager, const std::string& root, vqParameterTypeString& type);
    /** Options of the list, 0 until it is filled. */
    static int32_t optionCount();
    /** The name entry index loads from ("Click" for "Attacks/Click.wav"), or null: for entry 0,
        an index past the list, or a name that is not a plain file name (isPlainName). */
    static const std::string* loadableName(int32_t index);

    /** A name that can stand as a file's base name: not empty, and no "/", "\", "..", NUL or
        other control character. */
    static bool isPlainName(std::string_view name);
    /** The entries of a list text of length bytes, split at "|" as the option list splits it
        (a NUL stays inside its entry here: the option list ends at it). */
    static std::vector<std::string> splitEntries(const char* bytes, size_t length);
};
} // namespace Duzar::Ruzave::FM6

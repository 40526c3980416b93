/*
 * Judges paths by their text alone, without asking the disk, and joins accepted ones to a root.
 */
#include "content/PathConfinement.h"

namespace Reru::PathConfinement
{
bool isConfined(const std::string& relative)
{
    if (!relative.empty() && relative.front() == '/') return false;
    if (relative.find('\0') != std::string::npos || relative.find('\\') != std::string::npos) return false;
    std::size_t start = 0;
    // The <= also covers the empty last element. "a/../b" fails at its second element, while
    // "a..b" is one ordinary name and passes.
    while (start <= relative.size())
    {
        auto end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

bool isConfinedFilePath(const std::string& relative)
{
    if (relative.empty() || !isConfined(relative)) return false;
    return relative.back() != '/' && relative.find("//") == std::string::npos;
}

std::optional<std::string> join(const std::string& root, const std::string& relative)
{
    if (!isConfined(relative)) return std::nullopt;
    if (relative.empty()) return root;
    if (!root.empty() && root.back() == '/') return root + relative;
    return root + '/' + relative;
}

bool isPlainFileName(const std::string& name)
{
    // The length 3 keeps the NUL in the set; read as a C string it would end before it.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}
} // namespace Reru::PathConfinement

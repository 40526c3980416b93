#include "dsp/patch/midi/StepSequencerPresets.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/io/BoundedFileRead.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t firstStored = 23;
constexpr int32_t selector = 201;
// A saved preset is 206 lines of "Param n: v", under 5 KB; 64 KiB leaves room for hand edits.
constexpr int64_t presetFileLimit = 64 * 1024;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/** One line as "Param %d: %f" reads it: the literal word, any blanks, an integer, a colon right
    after it, any blanks, a number. */
bool readLine(const std::string& line, int32_t& n, float& v)
{
    const char* p = line.c_str();
    if (std::strncmp(p, "Param", 5) != 0) return false;
    p += 5;
    while (isBlank(*p))
        ++p;
    const char* end = nullptr;
    if (!ParameterText::readInt(p, n, &end)) return false;
    p = end;
    if (*p != ':') return false;
    ++p;
    while (isBlank(*p))
        ++p;
    return ParameterText::readFloat(p, v, &end);
}
} // namespace

void StepSequencerPreset::parse(const char* text, size_t size)
{
    if (text == nullptr) return;
    size_t start = 0;
    std::string line;
    while (start < size)
    {
        const void* found = std::memchr(text + start, '\n', size - start);
        const size_t stop = found != nullptr ? size_t(static_cast<const char*>(found) - text) : size;
        // A NUL inside a line ends what the line's reader sees, as it would for a C string.
        line.assign(text + start, stop - start);
        line.resize(std::strlen(line.c_str()));
        start = stop + 1;
        int32_t n = 0;
        float v = 0.0f;
        if (!readLine(line, n, v) || n < 0 || !(v > -1.0f)) continue;
        const int64_t index = int64_t(n) + firstStored;
        if (index == selector || index >= parameterCount) continue;
        present[index] = true;
        values[index] = std::clamp(v, 0.0f, 1.0f);
    }
}

bool StepSequencerPreset::readFile(const std::string& path)
{
    std::string text;
    std::string error;
    if (!readBoundedFile(path, presetFileLimit, text, error))
    {
        if (!error.empty()) tarnLog(tarnLogAlways, "step sequencer preset refused: %s", error.c_str());
        return false;
    }
    found = true;
    parse(text.data(), text.size());
    return true;
}

bool isPlainFolderName(const std::string& name)
{
    if (name == "." || name == "..") return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}
} // namespace Duzar::Ruzave

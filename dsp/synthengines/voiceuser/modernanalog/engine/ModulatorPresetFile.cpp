/*
 * Converts step-modulator presets between text lines and normalised engine parameters. A caller
 * gets a path from buildPath, then load reads the whole file into memory and hands it to parse,
 * which sends accepted entries to the sink one at a time. save goes the other way, formatting a
 * fixed run of rows in memory before the file is replaced. No state is kept between calls.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModulatorPresetFile.h"

#include "dsp/patch/io/ReplacingFile.h"
#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Duzar::Ruzave
{
namespace
{
// The newline is left out because parse has already cut the text at it.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

/** Matches one line against "Param %d: %f" as the C scanner would: the literal "Param" at the
    start, optional white space, a decimal integer, ':' and a decimal value. The line is
    terminated; false when either number is missing. */
bool scanLine(const char* line, long& n, float& v)
{
    if (std::strncmp(line, "Param", 5) != 0) return false;
    const char* p = line + 5;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it, so a stale ERANGE would reject a valid
    // line.
    errno = 0;
    // strtol skips leading white space and accepts a sign, so "Param12:1" and "Param -3: 1" both
    // scan; parse drops the negative index.
    n = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    p = end;
    while (isSpace(*p))
        ++p;
    if (*p != ':') return false;
    ++p;
    // Text after the number is ignored: "Param 3: 0.5 x" gives 0.5.
    v = std::strtof(p, &end);
    return end != p;
}
} // namespace

bool ModulatorPresetFile::isBaseName(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

bool ModulatorPresetFile::buildPath(std::string& path, const char* folder, const char* bank,
                                    const char* preset)
{
    if (folder == nullptr || folder[0] == '\0' || !isBaseName(bank) || !isBaseName(preset)) return false;
    std::string p = folder;
    p += "/LFO/";
    p += bank;
    p += '/';
    p += preset;
    p += ".lfo";
    path = std::move(p);
    return true;
}

int32_t ModulatorPresetFile::parse(const char* text, size_t size, int32_t base, int32_t tableSize, Sink sink,
                                   void* context)
{
    if (text == nullptr) return 0;
    // Lines are scanned in a terminated copy: the text need not end in a zero and a line
    // keeps its whole length.
    std::string copy(text, size);
    int32_t count = 0;
    size_t start = 0;
    // The <= admits one last empty line at the very end, which scanLine rejects; start then passes
    // size and the loop ends.
    while (start <= copy.size())
    {
        size_t stop = copy.find('\n', start);
        if (stop == std::string::npos) stop = copy.size();
        // Without this zero the number scanners would skip the newline as white space, and "Param
        // 3:" could take its value from the next line.
        if (stop < copy.size()) copy[stop] = '\0';
        const char* line = copy.c_str() + start;
        long n = -1;
        float v = -1.0f;
        // n is compared with the room left instead of being added to base first, so a huge n
        // cannot overflow. With base 100 and tableSize 136, n may be 0 to 35. A value of -0.5
        // passes and is clamped to 0, while -1 and NaN fail the comparison.
        if (scanLine(line, n, v) && n >= 0 && v > -1.0f && n < long(tableSize) - base)
        {
            if (sink != nullptr) sink(context, base + int32_t(n), std::clamp(v, 0.0f, 1.0f));
            ++count;
        }
        start = stop + 1;
    }
    return count;
}

ModulatorPresetFile::Result ModulatorPresetFile::load(const char* path, int32_t base, int32_t tableSize,
                                                      Sink sink, void* context)
{
    if (path == nullptr || path[0] == '\0') return Result::noFolder;
    std::unique_ptr<TarnFile> file = openFile(path, false);
    if (!file) return Result::cannotOpen;
    const int64_t size = file->getSize();
    if (size < 0) return Result::cannotRead;
    // Negative sizes are already gone, so the cast is exact, and the limit is checked before
    // memory is allocated.
    if (uint64_t(size) > maximumSize) return Result::tooLarge;
    std::string text(size_t(size), '\0');
    if (size > 0 && file->read(text.data(), size) != size) return Result::cannotRead;
    file.reset();
    // The entry count is dropped, so a file without a single valid line still gives done.
    parse(text.data(), text.size(), base, tableSize, sink, context);
    return Result::done;
}

ModulatorPresetFile::Result ModulatorPresetFile::save(const char* path, const float* values, int32_t base)
{
    if (path == nullptr || path[0] == '\0') return Result::noFolder;
    std::string text;
    char line[64];
    for (int32_t n = 0; n < savedRowCount; ++n)
    {
        // std::clamp would let NaN through, so non-finite values become 0 first, infinity
        // included. values must reach at least base + savedRowCount entries.
        const float v = std::isfinite(values[base + n]) ? std::clamp(values[base + n], 0.0f, 1.0f) : 0.0f;
        // Nine significant digits are enough for a float to read back unchanged.
        const int length = std::snprintf(line, sizeof line, "Param %d: %.9g\n", int(n), double(v));
        // snprintf returns a negative length on failure, which then appends nothing.
        text.append(line, size_t(std::max(length, 0)));
    }
    return ReplacingFile::replace(path, text) ? Result::done : Result::cannotWrite;
}

const char* ModulatorPresetFile::describe(Result result)
{
    switch (result)
    {
    case Result::done:
        return "done";
    case Result::badName:
        return "the bank or preset name is not a plain file name";
    case Result::noFolder:
        return "no preset folder is set";
    case Result::cannotOpen:
        return "the preset file does not open";
    case Result::cannotRead:
        return "the preset file could not be read whole";
    case Result::tooLarge:
        return "the preset file is too large";
    case Result::cannotWrite:
        return "the preset file could not be written";
    }
    return "unknown";
}
} // namespace Duzar::Ruzave

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
/** The step modulators' preset files (".lfo"): text lines "Param n: v" that address the engine
    parameter base + n with the normalised value v. Files live in base folder, "LFO", the bank,
    then the preset name with ".lfo"; names are plain file names so that no preset leaves its
    folder. Reading and writing go through the library's file factory. */
class ModulatorPresetFile
{
public:
    enum class Result
    {
        done,
        /** A bank or preset name that is empty, ".", ".." or holds a separator. */
        badName,
        noFolder,
        cannotOpen,
        cannotRead,
        tooLarge,
        cannotWrite
    };
    /** Receives one accepted entry: the parameter index and its value in 0 … 1. */
    using Sink = void (*)(void* context, int32_t index, float value);

    static constexpr size_t maximumSize = 1 << 20;
    /** Rows a save writes: "NumSteps" up to the sixteenth step shape. */
    static constexpr int32_t savedRowCount = 36;

    /** True for a name usable as one path component. */
    static bool isBaseName(const char* name);
    /** folder + "/LFO/" + bank + "/" + preset + ".lfo"; false (path untouched) for a bad name or
        an empty folder. */
    static bool buildPath(std::string& path, const char* folder, const char* bank, const char* preset);
    /** Scans text line by line; every line "Param n: v" with n ≥ 0, base + n below tableSize and
        v above −1 goes to sink with v held to 0 … 1. Returns the number of entries. */
    static int32_t parse(const char* text, size_t size, int32_t base, int32_t tableSize, Sink sink,
                         void* context);
    /** Reads the whole file first; nothing reaches sink unless the file was read completely. */
    static Result load(const char* path, int32_t base, int32_t tableSize, Sink sink, void* context);
    /** Writes values[base + 0 … 35] to a temporary file beside path and renames it over path
        only when every byte was written, so a failed save keeps the previous preset. */
    static Result save(const char* path, const float* values, int32_t base);
    /** A short English text for a result, for callers that show one. */
    static const char* describe(Result result);
};
} // namespace Duzar::Ruzave

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
/** The values one preset file sets: a value per parameter index, and which indices it names. */
struct StepSequencerPreset
{
    static constexpr int32_t parameterCount = 229;

    bool found = false;
    bool present[parameterCount] = {};
    float values[parameterCount] = {};

    /** Reads the lines "Param n: v" of a file's text (C locale, as scanf reads them) into the
        parameter n + 23, limited to 0 … 1; a later line for the same parameter wins. Lines
        that do not read whole, with n < 0 or v ≤ −1, and those naming the preset selector (201)
        or no parameter (above 228) are skipped. */
    void parse(const char* text, size_t size);
    /** Reads a whole file; false (and nothing set, the reason logged) when it is not a regular
        file, cannot be opened or is longer than a preset can be. */
    bool readFile(const std::string& path);
};

/** The sixteen presets of one folder, by option index of the preset selector (1 … 16; 0 is
    "Custom" and never found). */
struct StepSequencerPresetCache
{
    StepSequencerPreset presets[17];
};

/** A subfolder name that stays inside the presets folder: no separator, not "." or "..", no
    control character. The empty name (the presets folder itself) counts as plain. */
bool isPlainFolderName(const std::string& name);
} // namespace Duzar::Ruzave

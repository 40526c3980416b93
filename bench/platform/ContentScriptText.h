/*
 * Builds a long script text in memory for benchmarks to evaluate. The generator appends numbered
 * settings tables with their handlers until the size is reached, and the accessor builds the text
 * on its first call and keeps it.
 */
#pragma once

// The content script the script benchmarks evaluate.

#include <string>

namespace BenchScripts
{
/** About 100 KB of script shaped like a content package's: settings tables, helpers and handlers. */
inline std::string makeContentScript()
{
    std::string script = "var kit = {};\n";
    // The size is tested before a pad is added, so the text ends a little past 102400 bytes.
    for (int i = 0; script.size() < 100 * 1024; ++i)
    {
        const std::string n = std::to_string(i);
        // Pad 67, for example, gets note 36 + 3 = 39, gain 0.5 + 7 * 0.05 = 0.85 and choke 3.
        script +=
            "kit.pad" + n + " = { name: 'Pad " + n + "', note: " + std::to_string(36 + i % 64) +
            ", gain: " + std::to_string(0.5 + (i % 10) * 0.05) +
            ", layers: ['close', 'room', 'overhead'], choke: " + std::to_string(i % 4) +
            " };\n"
            "function whenPad" +
            n +
            "Changed(value) {\n"
            "    var pad = kit.pad" +
            n +
            ";\n"
            "    var level = Math.max(0, Math.min(1, value * pad.gain));\n"
            "    for (var l = 0; l < pad.layers.length; ++l) { pad[pad.layers[l]] = level / (l + 1); }\n"
            "    return pad.name + ': ' + level.toFixed(3);\n"
            "}\n";
    }
    script += "Object.keys(kit).length";
    return script;
}

inline const std::string& contentScript()
{
    static const std::string script = makeContentScript();
    return script;
}

} // namespace BenchScripts

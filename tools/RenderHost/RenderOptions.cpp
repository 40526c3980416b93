/*
 * Turns the command line into a RenderOptions or a reason for refusing it. The parser walks the
 * arguments once, checking numbers for form and range as it meets them, and tests what concerns
 * several options together after the loop. Options are gathered in a local object and reach the
 * result only when everything has passed, so a caller sees options, an error or a help request,
 * never two of them.
 */
#include "tools/RenderHost/RenderOptions.h"

#include <charconv>
#include <cmath>

namespace RenderHost
{
namespace
{
// The whole text must be a number: "48000Hz" parses up to the H and is refused. "inf" and "nan"
// are valid to from_chars, so finiteness is tested too. The value may already be changed when this
// returns false.
bool parseDouble(const std::string& text, double low, double high, double& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && value >= low &&
           value <= high;
}

// "512.5" is refused, as parsing stops at the point.
bool parseInt(const std::string& text, int low, int high, int& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}
} // namespace

const char* renderUsage()
{
    return "usage: plume-render <plugin.vst3> [options]\n"
           "  --rate HZ          sample rate (8000 to 384000, default 48000)\n"
           "  --block N          block size in samples (1 to 65536, default 512)\n"
           "  --seconds S        length of the render (default: the performance, then on until the output\n"
           "                     has stayed below -80 dBFS for 1 s, at most 60 s more)\n"
           "  --midi FILE        play a standard MIDI file (default: the built-in demo groove)\n"
           "  --out FILE         the WAV to write (default plume-render.wav), 24-bit unless --float\n"
           "  --float            write 32-bit float samples, which keep what rises above full scale\n"
           "  --load-state FILE  restore the plug-in's state from FILE before rendering\n"
           "  --save-state FILE  save the plug-in's state to FILE after rendering\n"
           "  --preset NAME      play the preset NAME of the installed content (\"Kit FX\"; the\n"
           "                     default: the content's initial preset); not with --load-state\n"
           "  --check-tail S     fail when the output is silent in the S seconds (up to 60) after the\n"
           "                     last note-on\n"
           "  --editor-png FILE  open the editor in a window (needs an X display), wait for its first\n"
           "                     full paint and save its pixels to FILE\n";
}

ParsedOptions parseRenderOptions(const std::vector<std::string>& args)
{
    ParsedOptions parsed;
    RenderOptions options;
    // Records the reason and returns a copy of the result, whose options are still unset.
    auto fail = [&parsed](std::string error)
    {
        parsed.error = std::move(error);
        return parsed;
    };

    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // Ends parsing at once: later arguments are not looked at, but an error in an earlier one
        // has already been returned.
        if (arg == "-h" || arg == "--help")
        {
            parsed.helpRequested = true;
            return parsed;
        }
        // Only two dashes mark an option, so anything else, even "-x", is taken as the plug-in's
        // path. A second path is refused, whereas a repeated option replaces its earlier value.
        if (arg.rfind("--", 0) != 0)
        {
            if (!options.pluginPath.empty()) return fail("more than one plug-in given: " + arg);
            options.pluginPath = arg;
            continue;
        }
        // Handled before a value is fetched, since it takes none and would swallow the next
        // argument.
        if (arg == "--float")
        {
            options.floatOutput = true;
            continue;
        }
        // The next argument is the value whatever it looks like: "--out --float" names a file
        // "--float". Stepping i keeps the loop from reading it again.
        if (i + 1 >= args.size()) return fail(arg + " needs a value");
        const std::string& value = args[++i];
        if (arg == "--rate")
        {
            if (!parseDouble(value, 8000.0, 384000.0, options.sampleRate))
                return fail("--rate must be a number from 8000 to 384000: " + value);
        }
        else if (arg == "--block")
        {
            if (!parseInt(value, 1, 65536, options.blockSize))
                return fail("--block must be a whole number from 1 to 65536: " + value);
        }
        else if (arg == "--seconds")
        {
            // parseDouble accepts its lower bound, but 0 in this field means that no length was
            // asked for, so it is excluded separately.
            if (!parseDouble(value, 0.0, 3600.0, options.seconds) || options.seconds <= 0.0)
                return fail("--seconds must be a number above 0 and at most 3600: " + value);
        }
        else if (arg == "--check-tail")
        {
            // 0 is excluded here as well, as it stands for no check.
            if (!parseDouble(value, 0.0, 60.0, options.checkTailSeconds) || options.checkTailSeconds <= 0.0)
                return fail("--check-tail must be a number above 0 and at most 60: " + value);
        }
        else if (arg == "--midi")
            options.midiFile = value;
        else if (arg == "--out")
            options.outFile = value;
        else if (arg == "--save-state")
            options.saveStateFile = value;
        else if (arg == "--load-state")
            options.loadStateFile = value;
        else if (arg == "--editor-png")
            options.editorPngFile = value;
        else if (arg == "--preset")
            options.preset = value;
        else
            return fail("unknown option " + arg);
        // Numbers have already refused an empty text. This is for file names and the preset, where
        // empty would read as an option not given.
        if (value.empty()) return fail(arg + " needs a value");
    }
    if (options.pluginPath.empty()) return fail("no plug-in given");
    // Both would choose the state the render starts from.
    if (!options.preset.empty() && !options.loadStateFile.empty())
        return fail("--preset and --load-state cannot be given together");
    parsed.options = std::move(options);
    return parsed;
}
} // namespace RenderHost

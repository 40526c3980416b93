#pragma once

#include <optional>
#include <string>
#include <vector>

namespace RenderHost
{
/** What one run of plume-render does. */
struct RenderOptions
{
    std::string pluginPath;
    double sampleRate = 48000.0;
    int blockSize = 512;
    /** 0: the performance's length plus a tail. */
    double seconds = 0.0;
    /** Empty: the built-in demo groove. */
    std::string midiFile;
    std::string outFile = "plume-render.wav";
    /** A 32-bit float WAV, which keeps samples above full scale; else 24-bit, which clips them. */
    bool floatOutput = false;
    std::string saveStateFile;
    std::string loadStateFile;
    /** Not empty: the preset of the installed content to play ("Kit FX", ".velmp" optional),
        chosen through the plug-in's state before the render. */
    std::string preset;
    /** Above 0: the render fails when the output is silent in this many seconds after the
        performance's last note-on (a reverb or delay tail must follow the last hit). */
    double checkTailSeconds = 0.0;
    /** Not empty: the editor's picture is saved there as a PNG (needs an X display). */
    std::string editorPngFile;
};

struct ParsedOptions
{
    std::optional<RenderOptions> options;
    /** Why the arguments were refused; empty when they were taken or help was asked for. */
    std::string error;
    bool helpRequested = false;
};

/** Reads the command line (without the program name). */
ParsedOptions parseRenderOptions(const std::vector<std::string>& args);

/** The usage text. */
const char* renderUsage();
} // namespace RenderHost

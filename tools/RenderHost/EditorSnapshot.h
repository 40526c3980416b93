#pragma once

#include <string>

namespace juce
{
class AudioPluginInstance;
class String;
} // namespace juce

namespace RenderHost
{
/** What taking the editor's picture cost. */
struct EditorSnapshotTimes
{
    /** From showing the editor's window to its first full paint. */
    double firstPaintMs = 0.0;
    /** Closing the editor. */
    double closeMs = 0.0;
};

/** Connects to the X display the editor will be shown on; held until the process ends, so that
    a server that ends with its last client outlives the plug-in's own passing connections. False
    with error when DISPLAY is not set or cannot be opened. */
bool connectEditorDisplay(juce::String& error);

/** Opens the plug-in's editor in a window of its own on the X display, waits for its first full
    paint (two captures in a row alike, and not of one colour), saves the window's pixels as a
    PNG at path and closes the editor. Needs DISPLAY; false with error when anything fails. */
bool saveEditorSnapshot(juce::AudioPluginInstance& plugin, const std::string& path,
                        EditorSnapshotTimes& times, juce::String& error);
} // namespace RenderHost

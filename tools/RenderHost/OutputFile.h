#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace RenderHost
{
/** Opens the file a render's WAV goes to. A regular file is made anew (a file that stood there
    is deleted first). Anything else that stands at the path is refused and kept: a folder, and a
    device or pipe, which cannot take a WAV (its header is written last, at its start) and which
    deleting would replace by a plain file (as root, /dev/null for every program after). Null with
    a message in error when the file cannot be written. */
std::unique_ptr<juce::FileOutputStream> openOutputFile(const juce::File& file, juce::String& error);

/** Writes size bytes to file whole: a regular file through a temporary that replaces it, so that
    a failed write keeps the old file, a device as it stands (a temporary renamed over it would
    replace it); a folder is refused. */
bool writeWholeFile(const juce::File& file, const void* data, size_t size, juce::String& error);
} // namespace RenderHost

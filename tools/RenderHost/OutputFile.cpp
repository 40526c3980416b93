/*
 * Opens or writes output files according to what already stands at the path. Both public functions
 * ask standingAt first and only then touch the path, because deleting or replacing must happen to
 * regular files alone. They differ on devices and pipes: openOutputFile refuses them, while
 * writeWholeFile writes straight into them.
 */
#include "tools/RenderHost/OutputFile.h"

#include <filesystem>

namespace RenderHost
{
namespace
{
enum class Standing
{
    nothing,
    regular,
    folder,
    other
};

/** What stands at the path, through symbolic links: a link to a device is the device. */
Standing standingAt(const juce::File& file)
{
    // With an error code the query does not throw. A path that cannot be examined counts as
    // nothing, as does a link whose target is gone, so the later attempt to write gives the real
    // answer.
    std::error_code failed;
    const auto status = std::filesystem::status(file.getFullPathName().toStdString(), failed);
    if (failed || status.type() == std::filesystem::file_type::not_found) return Standing::nothing;
    if (status.type() == std::filesystem::file_type::regular) return Standing::regular;
    if (status.type() == std::filesystem::file_type::directory) return Standing::folder;
    return Standing::other;
}

std::unique_ptr<juce::FileOutputStream> openAsItStands(const juce::File& file, juce::String& error,
                                                       size_t bufferSize)
{
    // A failed open shows only in the stream's status, so it is turned into null and a message
    // here.
    auto stream = std::make_unique<juce::FileOutputStream>(file, bufferSize);
    if (stream->openedOk()) return stream;
    error = "cannot write " + file.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
    return nullptr;
}
} // namespace

std::unique_ptr<juce::FileOutputStream> openOutputFile(const juce::File& file, juce::String& error)
{
    switch (standingAt(file))
    {
    case Standing::folder:
        error = "cannot write " + file.getFullPathName() + ": it is a folder";
        return nullptr;
    case Standing::other:
        error = "cannot write " + file.getFullPathName() +
                ": a WAV goes to a regular file, as its header is written last, at its start";
        return nullptr;
    case Standing::regular:
    case Standing::nothing:
        break;
    }
    // An existing file would be opened at its end, leaving the old WAV in front of the new one.
    file.deleteFile();
    return openAsItStands(file, error, 16384);
}

bool writeWholeFile(const juce::File& file, const void* data, size_t size, juce::String& error)
{
    switch (standingAt(file))
    {
    case Standing::folder:
        error = "cannot write " + file.getFullPathName() + ": it is a folder";
        return false;
    case Standing::other:
    {
        // Unbuffered, so that the write itself answers whether every byte went: a flush would
        // also sync, which a device such as /dev/null refuses.
        const auto stream = openAsItStands(file, error, 0);
        if (stream == nullptr) return false;
        if (stream->write(data, size)) return true;
        error = "cannot write " + file.getFullPathName();
        return false;
    }
    case Standing::regular:
    case Standing::nothing:
        break;
    }
    // The old contents stay in place until the temporary is complete.
    if (file.replaceWithData(data, size)) return true;
    error = "cannot write " + file.getFullPathName();
    return false;
}
} // namespace RenderHost

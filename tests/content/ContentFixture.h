#pragma once

#include "content/FileSystem.h"

#include <map>
#include <memory>
#include <string>

namespace ContentTests
{
/** The one content fixture, written as a folder, as a zip and as containers with every
    entry-flag combination, all made once per test program. */
class ContentFixture
{
public:
    /** The fixture's files and their exact bytes. */
    static const std::map<std::string, std::string>& files();
    /** The text that "state.z" holds as a zlib stream. */
    static const std::string& compressedText();

    /** "folder", "zip", "container0" … "container3". */
    static std::unique_ptr<Reru::FileSystem> open(const std::string& kind);
    static std::string pathOf(const std::string& kind);
};

/** Bytes of a file on disk, or the empty text. */
std::string readDiskFile(const std::string& path);
void writeDiskFile(const std::string& path, const std::string& bytes);
/** zlib-compresses text into a stream that begins with 'x'. */
std::string deflateText(const std::string& text);
} // namespace ContentTests

#pragma once

#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
/** Reads a whole small file through the library's file factory into text. Refused, with the
    reason in error: a name the system knows as anything but a regular file (a folder, a FIFO, a
    device, a link to one), a file that does not open, and a file longer than limit bytes, of
    which no more than limit + 1 bytes are ever read or held. A name the system does not know is
    left to the file factory, which may keep its files elsewhere; when that finds nothing either,
    the result is false with an empty error: a missing file is no fault. */
bool readBoundedFile(const std::string& path, int64_t limit, std::string& text, std::string& error);
} // namespace Duzar::Ruzave

#pragma once

#include <cstdint>
#include <string>

namespace Duzar::Ruzave
{
/** Reads a whole small file through the library's file factory into text. Refused, with the
    reason in error: a file that does not open, which for the default factory is anything but a
    regular file (a folder, a FIFO, a device, a link to one: opened without blocking and closed
    again), and a file longer than limit bytes, of which no more than limit + 1 bytes are ever read
    or held. A file that is simply not there gives false with an empty error: a missing file is
    no fault. */
bool readBoundedFile(const std::string& path, int64_t limit, std::string& text, std::string& error);
} // namespace Duzar::Ruzave

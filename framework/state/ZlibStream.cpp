/*
 * Turns byte strings into zlib streams and back, using output buffers it sizes itself. Both
 * directions build their result in a local string and swap it into the caller's only on success,
 * so a failure leaves the old content alone. Inflating checks its size cap while the data is still
 * coming out, so a small input cannot claim unbounded memory.
 */
#include "framework/state/ZlibStream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace Vuvazi
{
bool ZlibStream::compress(std::string_view data, std::string& out)
{
    // Keeps the narrowing to uLong, and the margin compressBound adds, from overflowing where
    // uLong has 32 bits.
    if (data.size() > ULONG_MAX / 2) return false;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string result(size, '\0');
    const int rc =
        compress2(reinterpret_cast<Bytef*>(result.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), Z_BEST_SPEED);
    if (rc != Z_OK) return false;
    result.resize(size);
    out.swap(result);
    return true;
}

bool ZlibStream::inflate(std::string_view data, std::string& out, std::string& error, size_t maxSize)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
    {
        error = "zlib: cannot start the decompressor";
        return false;
    }
    std::string result;
    // One byte beyond maxSize tells a text that just fits from one that is too long: with a cap of
    // 1000 and 50 input bytes the buffer grows 256, 512, 1001, and filling all 1001 means refusal.
    result.resize(std::min<size_t>(std::max<size_t>(data.size() * 4, 256), maxSize + 1));
    size_t consumed = 0;
    int rc = Z_OK;
    while (true)
    {
        // zlib counts in 32-bit units; feed the input in pieces it can take.
        const size_t inputLeft = data.size() - consumed;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + consumed));
        stream.avail_in = static_cast<uInt>(std::min<size_t>(inputLeft, UINT_MAX));
        const size_t produced = stream.total_out;
        if (produced == result.size())
        {
            if (result.size() > maxSize) break;
            result.resize(std::min(result.size() * 2, maxSize + 1));
        }
        stream.next_out = reinterpret_cast<Bytef*>(result.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min<size_t>(result.size() - produced, UINT_MAX));
        const uInt availableBefore = stream.avail_in;
        rc = ::inflate(&stream, Z_NO_FLUSH);
        consumed += availableBefore - stream.avail_in;
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0 && consumed == data.size() && stream.avail_out != 0)
            break; // no more input and the stream has not ended
    }
    const size_t produced = stream.total_out;
    inflateEnd(&stream);

    if (rc == Z_STREAM_END && produced <= maxSize)
    {
        result.resize(produced);
        out.swap(result);
        return true;
    }
    // Tested before rc, which is still Z_OK when the loop stopped at the cap.
    if (produced > maxSize)
        error = "zlib: inflated data exceeds " + std::to_string(maxSize) + " bytes";
    else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT)
        error = "zlib: not a valid zlib stream";
    else if (rc == Z_MEM_ERROR)
        error = "zlib: out of memory";
    else
        error = "zlib: truncated stream";
    return false;
}
} // namespace Vuvazi

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Vuvazi
{
/** zlib streams (RFC 1950) for state texts and chunks: one place that knows the library. */
class ZlibStream
{
public:
    /** Inflated texts larger than this are refused unless a caller gives its own cap. */
    static constexpr size_t defaultMaxInflatedSize = size_t(64) << 20;

    /** Compresses with the fastest level; the stream starts with the byte 0x78.
        False (and out untouched) when the compressor fails. */
    static bool compress(std::string_view data, std::string& out);

    /** Inflates one zlib stream. False with a reason in error when the stream is not zlib,
        is damaged or truncated, or inflates to more than maxSize bytes; out is then untouched. */
    static bool inflate(std::string_view data, std::string& out, std::string& error,
                        size_t maxSize = defaultMaxInflatedSize);

    /** True when the bytes start like a compressed state: three or more, the first 'x'. */
    static bool looksCompressed(std::string_view data) { return data.size() > 2 && data[0] == 'x'; }
};
} // namespace Vuvazi

/*
 * Serves a byte vector it owns through the TarnFile interface, with one position that seek sets
 * and read advances, and refuses every write.
 */
#pragma once
// A read-only file held in memory, for the readers' tests and fuzzers.
#include "dsp/patch/io/TarnFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace ContentTests
{
class MemoryTarnFile : public Duzar::Ruzave::TarnFile
{
public:
    explicit MemoryTarnFile(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    MemoryTarnFile(const uint8_t* data, size_t size) : bytes(data, data + size) {}
    int64_t getSize() override { return int64_t(bytes.size()); }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override
    {
        // The end itself is a valid position; a refused seek leaves the position where it was.
        if (offset < 0 || offset > int64_t(bytes.size())) return false;
        position = offset;
        return true;
    }
    int64_t read(void* buffer, int64_t length) override
    {
        // Clamped at both ends: with 10 bytes and position 8, asking for 5 gives 2, and a negative
        // length gives 0.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(length, int64_t(bytes.size()) - position));
        if (n > 0) std::memcpy(buffer, bytes.data() + position, size_t(n));
        position += n;
        return n;
    }
    bool write(const void*, int64_t) override { return false; }

private:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};
} // namespace ContentTests

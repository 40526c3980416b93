/*
 * Builds one float sample from a host's text list of regions and saves it as a WAV file in the
 * session folder. The constructor parses the list into positions, source ranges, channels and
 * paths, sizes a silent block for the whole span, and has each region added into it. Every early
 * return leaves the sample without data, and renderRegionList takes that as failure. It then
 * writes the file, gives the sample the resolved path as its name and passes it to the manager.
 * Positions and ranges are in frames throughout, with no rate conversion between sources.
 */
#include "dsp/patch/content/ProToolsRegion.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/SampleFile.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"
#include "dsp/patch/io/WavFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
constexpr int64_t lowestRate = 40000;
constexpr int64_t highestRate = 384000;
// Limits both a source path in the list and the path of the rendered file, in bytes without the
// terminator.
constexpr size_t longestPath = 1023;

struct Region
{
    int64_t position = 0;
    int64_t first = 0;
    int64_t end = 0;
    int channel = 0;
    std::string path;
};

/** A decimal integer at p (optional minus sign); false when there are no digits or it is huge. */
bool readNumber(const char*& p, int64_t& out)
{
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9')
    {
        // The test comes before the multiplication, so v stays below about 11 * 2^40 and cannot
        // overflow 64 bits. A value above 2^40 is refused only when another digit follows it.
        if (v > (int64_t(1) << 40)) return false;
        v = v * 10 + (*p++ - '0');
    }
    out = negative ? -v : v;
    return true;
}

/** 0 left, 1 right, -1 unmarked, from the characters before a three-character extension. */
int sideOf(const std::string& path)
{
    const size_t n = path.size();
    // Seven characters is the shortest marked name, such as "a.L.wav". The last dot of each mark
    // is the extension's own dot, which is why endsWith leaves out just the three characters after
    // it.
    if (n < 7 || path[n - 4] != '.') return -1;
    const auto endsWith = [&](const char* mark)
    {
        const size_t m = std::strlen(mark);
        return n >= m + 3 && path.compare(n - 3 - m, m, mark) == 0;
    };
    if (endsWith(".L.") || endsWith(".Ls.")) return 0;
    if (endsWith(".R.") || endsWith(".Rs.")) return 1;
    return -1;
}

/** Adds frames [first, end) of one source file, read as a single channel, at dest with step. */
void addRegion(const Region& r, float* dest, int step)
{
    std::unique_ptr<TarnFile> file = openFile(r.path.c_str(), false);
    if (file == nullptr) return;
    Sample headers(nullptr, nullptr, 0, nullptr);
    SampleFileReadDataLater reader;
    // Only the chunk headers matter here: the reader notes where the audio lies and loads none of
    // it. Its return value is therefore no guide, and dataOffset decides below whether a data
    // chunk was found.
    reader.read(&headers, file.get(), int64_t(5) << 20, 0, true, 0.0f);
    int bits = reader.bitsPerSample();
    bool swap = reader.swap;
    int64_t offset;
    int64_t available;
    if (reader.dataOffset >= 0 && (bits == 16 || bits == 24))
    {
        // The range starts r.first samples into the data, so at 24 bits a first of 1000 skips 3000
        // bytes, and the bytes available shrink by the same amount.
        offset = reader.dataOffset + r.first * bits / 8;
        available = reader.dataBytes - r.first * bits / 8;
    }
    else
    {
        // A source without a header is raw big-endian data whose depth the length suggests.
        const int64_t size = file->getSize();
        // A file too short to hold r.end samples of three bytes is taken as 16-bit. With an end of
        // 1000, a file of 2000 bytes reads as 16-bit and one of 3000 bytes as 24-bit.
        bits = size < r.end * 3 ? 16 : 24;
        swap = true;
        offset = r.first * bits / 8;
        available = size - offset;
    }
    const int bytesPerSample = bits / 8;
    int64_t frames = r.end - r.first;
    if (available < frames * bytesPerSample)
    {
        std::fputs("The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        // available is negative when the range starts beyond the end of the data; the clamp turns
        // that into zero frames and the next line returns.
        frames = std::max<int64_t>(available, 0) / bytesPerSample;
    }
    if (frames <= 0 || !file->seek(offset)) return;
    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(frames, 16384) * bytesPerSample));
    int64_t done = 0;
    while (done < frames)
    {
        const int64_t want = std::min<int64_t>(frames - done, 16384);
        // Dividing by the sample size drops a trailing partial sample. Fewer samples than wanted
        // end the loop below after they have been added.
        const int64_t got = file->read(buffer.data(), want * bytesPerSample) / bytesPerSample;
        for (int64_t i = 0; i < got; ++i)
        {
            const uint8_t* b = buffer.data() + i * bytesPerSample;
            float value;
            if (bits == 16)
                value = float(int16_t(swap ? (b[0] << 8 | b[1]) : (b[1] << 8 | b[0]))) * (1.0f / 32768.0f);
            else
            {
                const uint32_t v = swap ? uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]
                                        : uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
                // Shifting left by 8 puts the 24-bit sign in the top bit, and the signed shift
                // back spreads it: 0x800000 becomes -8388608, which scales to -1.0.
                value = float(int32_t(v << 8) >> 8) * (1.0f / 8388608.0f);
            }
            // Adding rather than storing lets overlapping regions mix, without any limit on the
            // sum. A step of 2 leaves the other channel's samples untouched.
            dest[(done + i) * step] += value;
        }
        done += got;
        if (got < want) break;
    }
}

/** The region name as a base name that cannot leave its folder. */
std::string safeBaseName(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || c == ':') ? '_' : c;
    // A name made only of dots, such as "..", would mean a folder, so it is dropped and replaced
    // like an empty one.
    if (out.find_first_not_of('.') == std::string::npos) out.clear();
    return out.empty() ? "Region" : out;
}
} // namespace

ProToolsRegion::ProToolsRegion(content* manager, const char* list) : Sample(nullptr, nullptr, 0, manager)
{
    if (list == nullptr || list[0] != 0x01) return;
    const char* p = list + 1;
    int64_t rate = 0;
    if (!readNumber(p, rate) || rate < lowestRate || rate > highestRate) return;
    this->rate = float(rate);
    // A newline is left in place because the loop over the region lines starts on it.
    if (*p != 0 && *p != '\n') ++p; // the separator
    const char* nameEnd = p;
    // The name ends at the first control character. The unsigned comparison keeps bytes from 0x80
    // up, so UTF-8 names survive; the rest of the line is skipped below.
    while (uint8_t(*nameEnd) >= 0x20)
        ++nameEnd;
    regionName = safeBaseName(std::string(p, nameEnd));
    p = nameEnd;
    while (*p != 0 && *p != '\n')
        ++p;

    std::vector<Region> regions;
    bool seen[2] = {false, false};
    // Each pass starts on the newline before a line and ends on the next newline or the
    // terminator. A line that does not parse is skipped without giving up the list.
    while (*p == '\n')
    {
        ++p;
        const char* lineEnd = std::strchr(p, '\n');
        if (lineEnd == nullptr) lineEnd = p + std::strlen(p);
        Region r;
        const char* q = p;
        // The chain stops at the first mismatch, the terminator included, so q is not read beyond
        // the end of the list.
        const bool numbers = readNumber(q, r.position) && *q++ == ' ' && readNumber(q, r.first) &&
                             *q++ == ' ' && readNumber(q, r.end) && *q++ == '\t';
        if (numbers && q <= lineEnd && r.first >= 0 && r.end > r.first && r.position >= 0 &&
            size_t(lineEnd - q) <= longestPath && lineEnd > q)
        {
            r.path.assign(q, lineEnd);
            const int side = sideOf(r.path);
            r.channel = std::max(side, 0);
            if (side >= 0) seen[side] = true;
            // Until both sides have been seen, a region with the same position and range as the
            // one before it counts as the other half of a stereo pair and gets the opposite
            // channel, even when the names carry no marks.
            if (!(seen[0] && seen[1]) && !regions.empty())
            {
                const Region& before = regions.back();
                if (before.position == r.position && before.first == r.first && before.end == r.end)
                {
                    r.channel = 1 - before.channel;
                    seen[0] = seen[1] = true;
                }
            }
            regions.push_back(std::move(r));
        }
        p = lineEnd;
    }
    if (regions.empty()) return;

    channels = seen[0] && seen[1] ? 2 : 1;
    int64_t smallest = regions.front().position;
    for (const Region& r : regions)
        smallest = std::min(smallest, r.position);
    int64_t total = 0;
    for (Region& r : regions)
    {
        // The earliest region moves to frame 0. Regions of 48000 frames at 48000 and 96000 end up
        // at 0 and 48000, which makes a total of 96000.
        r.position -= smallest;
        total = std::max(total, r.position + (r.end - r.first));
    }
    if (total <= 0) return;
    const int64_t count = total * channels;
    // At most 1000 seconds, and never a block larger than a sample holds: at the highest rate
    // 1000 seconds of stereo would ask for 3 GB.
    if (total > rate * 1000 || count * int64_t(sizeof(float)) > largestSampleBlock)
    {
        tarnLog(tarnLogAlways, "Render PT regions: %s is too long (%lld frames of %d channels at %lld Hz)",
                regionName.c_str(), static_cast<long long>(total), channels, static_cast<long long>(rate));
        return;
    }
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[size_t(count) * sizeof(float)]);
    if (block == nullptr)
    {
        tarnLog(tarnLogAlways, "Render PT regions: out of memory for %s", regionName.c_str());
        return;
    }
    // addRegion adds to what is there, so the block must start at zero; gaps between regions stay
    // silent.
    std::memset(block.get(), 0, size_t(count) * sizeof(float));
    auto* floats = reinterpret_cast<float*>(block.get());
    // The start is the interleaved index of the region's first frame: position 10 on the right of
    // a stereo result begins at float 21 and goes on at 23. A mono result ignores the channel.
    for (const Region& r : regions)
        addRegion(r, floats + r.position * channels + (channels == 2 ? r.channel : 0), channels);
    format = 32;
    bitDepth = 32;
    frames = int32_t(total);
    replaceData(std::move(block));
    setSize(uint32_t(count * int64_t(sizeof(float))));
}

TarnContentItem* renderRegionList(content& manager, const char* regionList, bool shareable)
{
    auto region = std::make_unique<ProToolsRegion>(&manager, regionList);
    if (region->getData() == nullptr) return nullptr;
    TarnPathHandler* handler = manager.getPathHandler();
    const char* folder = handler != nullptr ? handler->extraQuery("%Session") : nullptr;
    if (folder == nullptr)
    {
        tarnLog(tarnLogAlways, "Render PT regions: No session path");
        return nullptr;
    }
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += region->getRegionName() + ".wav";
    if (path.size() > longestPath || !makeUniqueFileName(path) ||
        !writeSampleWav(*region, path.c_str(), false, !manager.getAllowFloatFiles()))
    {
        tarnLog(tarnLogAlways, "Render PT regions: Could not create %s", path.c_str());
        return nullptr;
    }
    std::vector<char> resolved(1024, 0);
    std::memcpy(resolved.data(), path.c_str(), path.size());
    handler->resolvePath(resolved.data(), unsigned(resolved.size()));
    // Whatever resolvePath wrote, the name has to end inside the buffer.
    resolved.back() = 0;
    region->setName(resolved.data());
    // release gives up the unique_ptr's hold as the manager receives the item; on the returns
    // above, the region is destroyed here instead.
    return manager.add(region.release(), shareable, false);
}
} // namespace Duzar::Ruzave

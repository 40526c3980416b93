/*
 * Stores many named entries in one append-only file and reads them back through handles. The
 * constructor takes the index from a process-wide cache or builds it with readIndex(), which steps
 * from one entry header to the next. writeFrom() appends an entry and adds it to the index; a new
 * container needs createEmpty() first, since readIndex() expects a file header. VirtualHandle
 * looks its entry up in that index, opens its own stream and undoes, on each read, the byte change
 * that writeFrom() made.
 */
#include "content/VirtualFileSystem.h"

#include "content/FormatObfuscation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Reru
{
namespace
{
using namespace FormatObfuscation;

constexpr char magic[4] = {'!', 'V', 'L', 'M'};
constexpr std::size_t headerSize = 48;
constexpr std::size_t copyChunk = 64 * 1024;

// Built from single bytes, so the result does not depend on the byte order of the machine: 01 02
// 00 00 gives 513.
std::uint32_t littleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Writes the lowest bytes first and drops those above the count, which may be 4 at most: 0x0103 in
// 2 bytes becomes 03 01.
void appendLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Keeps the low 32 bits of the milliseconds, which wrap after about 49.7 days. Repeats do no harm,
// since each entry stores its own mask word.
std::uint32_t clockMaskWord()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// An entry with both flag bits set counts as masked, not scrambled. The loops in writeFrom() and
// VirtualHandle::read() test the masked bit first for the same result.
bool isScrambled(std::uint8_t flags)
{
    return (flags & VirtualFileSystem::ScrambledData) != 0 && (flags & VirtualFileSystem::MaskedData) == 0;
}

/** Sequential reading of the index through a block buffer, so stepping over small entries
    costs no seek. After a jump over a large entry the next block is small, since a header is
    usually followed by another large entry: reading whole blocks there read most of a sample
    container for its index. Blocks grow back while the reading stays sequential. */
class IndexReader
{
public:
    // If the end cannot be reached the size stays 0, and the loop in readIndex() stops before its
    // first entry.
    explicit IndexReader(std::FILE* file) : file(file), buffer(64 * 1024)
    {
        if (::fseeko(file, 0, SEEK_END) == 0) fileSize = ::ftello(file);
        ::fseeko(file, 0, SEEK_SET);
    }

    // The place in the file of the next byte handed out, not of the stream, which is already at
    // the end of the block: a block from 4096 with cursor 100 gives 4196.
    std::int64_t offset() const { return bufferStart + static_cast<std::int64_t>(cursor); }
    std::int64_t size() const { return fileSize; }

    // Copies across as many blocks as the count needs. On false the end came too early, and the
    // first part of the output may already be overwritten.
    bool read(void* out, std::size_t count)
    {
        auto* target = static_cast<std::uint8_t*>(out);
        while (count > 0)
        {
            if (cursor == filled && !refill()) return false;
            const std::size_t step = std::min(count, filled - cursor);
            std::memcpy(target, buffer.data() + cursor, step);
            cursor += step;
            target += step;
            count -= step;
        }
        return true;
    }

    bool read32(std::uint32_t& value)
    {
        std::uint8_t bytes[4];
        if (!read(bytes, 4)) return false;
        value = littleEndian32(bytes);
        return true;
    }

    void skip(std::int64_t distance)
    {
        if (distance <= static_cast<std::int64_t>(filled - cursor))
        {
            cursor += static_cast<std::size_t>(distance);
            return;
        }
        // Worked out before the cursor is cleared, because offset() depends on it: from byte 100
        // of the first block, a distance of 100000 leads to 100100. With filled at 0, the next
        // refill() adds nothing to this start.
        bufferStart = offset() + distance;
        cursor = filled = 0;
        ::fseeko(file, bufferStart, SEEK_SET);
        nextFill = smallFill;
    }

private:
    // Call only when the block is used up, since bytes left in it would be lost. After a jump the
    // fills grow from 4096 through 8192, 16384 and 32768 to the full 65536 bytes.
    bool refill()
    {
        bufferStart += static_cast<std::int64_t>(filled);
        cursor = 0;
        filled = std::fread(buffer.data(), 1, nextFill, file);
        nextFill = std::min(nextFill * 2, buffer.size());
        return filled > 0;
    }

    static constexpr std::size_t smallFill = 4096;

    std::FILE* file;
    std::vector<std::uint8_t> buffer;
    std::int64_t fileSize = 0;
    std::int64_t bufferStart = 0;
    std::size_t cursor = 0;
    std::size_t filled = 0;
    std::size_t nextFill = 64 * 1024;
};

/** The indexes of the containers read so far in the process, each with the size, time of last
    change and file number its file had: every instance opens the same content several times, and
    reading an index steps through the whole file. A container written or replaced since (by any
    process) differs in one of them, and its index is read again. */
class IndexCache
{
public:
    struct Stamp
    {
        std::int64_t size = -1;
        std::int64_t modified = 0;
        std::uint64_t file = 0;
        bool operator==(const Stamp&) const = default;
    };

    // A file that cannot be queried gives the default stamp, whose size of -1 tells the
    // constructor to leave the cache alone.
    static Stamp stampOf(const std::string& path)
    {
        struct stat status
        {
        };
        if (::stat(path.c_str(), &status) != 0) return {};
        return {static_cast<std::int64_t>(status.st_size),
                static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                static_cast<std::uint64_t>(status.st_ino)};
    }

    // Hands out copies made under the lock, so entries that one file system appends later do not
    // change the cached index. When it answers false, both outputs are untouched.
    bool find(const std::string& path, const Stamp& stamp,
              std::map<std::string, VirtualFileSystem::EntryRecord>& entries, std::string& damage)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = indexes.find(path);
        if (found == indexes.end() || !(found->second.stamp == stamp)) return false;
        entries = found->second.entries;
        damage = found->second.damage;
        return true;
    }

    void keep(const std::string& path, const Stamp& stamp,
              const std::map<std::string, VirtualFileSystem::EntryRecord>& entries, const std::string& damage)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A process rarely opens more than a few containers; one that opens many keeps the last.
        if (indexes.size() >= maxIndexes && indexes.count(path) == 0) indexes.clear();
        // Overwrites an index kept under an older stamp of the same path. The count test above
        // lets such a replacement through without clearing the other paths when all 16 places are
        // taken.
        indexes[path] = Index{stamp, entries, damage};
    }

private:
    static constexpr std::size_t maxIndexes = 16;
    struct Index
    {
        Stamp stamp;
        std::map<std::string, VirtualFileSystem::EntryRecord> entries;
        std::string damage;
    };
    std::mutex mutex;
    std::map<std::string, Index> indexes;
};

IndexCache& indexCache()
{
    static IndexCache cache;
    return cache;
}
} // namespace

VirtualFileSystem::VirtualFileSystem(const std::string& containerPath) : path(containerPath)
{
    const IndexCache::Stamp stamp = IndexCache::stampOf(path);
    // The size test matters because two failed queries give equal stamps. A cached index brings
    // its damage text along, so describeDamage() answers as it would after a fresh read.
    if (stamp.size >= 0 && indexCache().find(path, stamp, entries, damage)) return;
    readIndex();
    // Kept only when the file did not change while its index was read.
    if (stamp.size >= 0 && IndexCache::stampOf(path) == stamp)
        indexCache().keep(path, stamp, entries, damage);
}

void VirtualFileSystem::readIndex()
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    IndexReader reader(file);
    std::uint8_t header[headerSize];
    // A file shorter than 48 bytes or with other first bytes leaves the index empty and notes no
    // damage. Of the header only the first four bytes are compared.
    if (reader.read(header, headerSize) && std::memcmp(header, magic, sizeof magic) == 0)
    {
        // What is wrong is kept (the first thing found) for the owner to report; whatever can
        // still be read stays readable.
        const auto noteDamage = [this](std::string what)
        {
            if (damage.empty()) damage = std::move(what);
        };
        std::string name;
        for (;;)
        {
            const std::int64_t entryStart = reader.offset();
            // Ending exactly on an entry boundary is the normal end and notes no damage.
            if (entryStart >= reader.size()) break;
            std::uint32_t mask = 0, reserved = 0, check = 0;
            if (!reader.read32(mask) || !reader.read32(reserved) || !reader.read32(check))
            {
                noteDamage("the file ends inside the header of an entry at byte " +
                           std::to_string(entryStart) + ": it is cut short");
                break;
            }
            // The writer stores mask ^ containerCheckWord as the check, so XOR with the mask
            // brings the constant back for whatever mask was used.
            if ((mask ^ check) != containerCheckWord)
            {
                noteDamage("the bytes at " + std::to_string(entryStart) + " are not an entry");
                continue; // try the next candidate
            }
            // Zeroed because the length is formed, and the name resized to it, before lengthRead
            // is tested; two bytes limit it to 65535.
            std::uint8_t lengthBytes[2] = {};
            const bool lengthRead = reader.read(lengthBytes, 2);
            const std::size_t length = lengthBytes[0] | std::size_t(lengthBytes[1]) << 8;
            name.resize(length);
            std::uint8_t flags = 0;
            std::uint32_t size = 0;
            if (!lengthRead || !reader.read(name.data(), length) || !reader.read(&flags, 1) ||
                !reader.read32(size))
            {
                noteDamage("the file ends inside the header of an entry at byte " +
                           std::to_string(entryStart) + ": it is cut short");
                break;
            }
            // Name byte i was XORed with byte i % 4 of the mask, lowest first, and the same XOR
            // restores it: 'a' (0x61) under 0x05 is stored as 0x64, and 0x64 ^ 0x05 is 0x61.
            for (std::size_t i = 0; i < length; ++i)
                name[i] = static_cast<char>(name[i] ^ static_cast<char>(mask >> (8 * (i % 4))));
            // Sizes are signed 32-bit distances: a negative one cannot lead to another entry.
            if (size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()))
            {
                noteDamage("the entry \"" + name + "\" has an impossible size");
                break;
            }
            const std::int64_t dataOffset = reader.offset();
            // Assigned rather than inserted, which is what lets a later entry replace an earlier
            // one of the same name.
            entries[name] = EntryRecord{flags, dataOffset, size};
            // An entry cut short by the end of the file keeps its record; nothing follows it.
            if (dataOffset + std::int64_t(size) > reader.size())
            {
                noteDamage("the entry \"" + name + "\" needs " + std::to_string(size) + " bytes but only " +
                           std::to_string(reader.size() - dataOffset) + " are left: the file is cut short");
                break;
            }
            reader.skip(size);
        }
    }
    std::fclose(file);
}

// The handle keeps a reference to this object and uses it in open(), so the file system must
// outlive its handles.
std::unique_ptr<FileSystem::Handle> VirtualFileSystem::createHandle()
{
    return std::make_unique<VirtualHandle>(*this);
}

bool VirtualFileSystem::findEntry(const std::string& name, EntryRecord& record) const
{
    const auto found = entries.find(name);
    if (found == entries.end()) return false;
    record = found->second;
    return true;
}

bool VirtualFileSystem::createEmpty()
{
    std::FILE* file = std::fopen(path.c_str(), "wb+");
    if (file == nullptr) return false;
    std::uint8_t header[headerSize] = {};
    std::memcpy(header, magic, sizeof magic);
    header[4] = 1;
    const bool written = std::fwrite(header, 1, headerSize, file) == headerSize;
    // The close counts too, since buffered bytes may reach the disk only then.
    return std::fclose(file) == 0 && written;
}

// Starts from the identity and makes 1024 swaps, so the table stays a permutation and open() can
// invert it. Two generators choose the places to swap, and the bytes of the name say how far both
// advance before each swap: 'A' means 65 steps. Any change here makes existing scrambled entries
// unreadable.
std::array<std::uint8_t, 256> VirtualFileSystem::substitutionTable(const std::string& name,
                                                                   std::uint32_t size)
{
    std::array<std::uint8_t, 256> table;
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<std::uint8_t>(i);
    const auto length = static_cast<std::uint32_t>(name.size());
    // Without this return the remainder by length below would divide by zero.
    if (length == 0) return table;
    // A generator started at 0 would stay at 0, so an empty entry starts from the name length
    // instead.
    std::uint32_t first = size != 0 ? size : length;
    std::uint32_t second = length + containerScrambleSecondSeed;
    for (std::uint32_t round = 0; round < 1024; ++round)
    {
        // Taken as unsigned, so name bytes above 127 give 128 to 255 steps whether or not char is
        // signed.
        const auto steps = static_cast<std::uint8_t>(name[round % length]);
        for (unsigned step = 0; step < steps; ++step)
        {
            first = (first & 0xFFFFu) * containerScrambleMultiplier1 + (first >> 16);
            second = (second & 0xFFFFu) * containerScrambleMultiplier2 + (second >> 16);
        }
        std::swap(table[first & 0xFFu], table[second & 0xFFu]);
    }
    return table;
}

bool VirtualFileSystem::writeFrom(Handle& source, const std::string& name, std::uint8_t flags, Handle*)
{
    // The header holds 16 bits of name length and a signed 32-bit size; a scrambled entry
    // derives its table from a non-empty name.
    if (name.size() > 0xFFFFu || (isScrambled(flags) && name.empty())) return false;
    std::int64_t sourceSize = 0;
    // The limit matches the one in readIndex(), which stops at a larger size and would lose every
    // entry after it.
    if (!measure(source, sourceSize) || sourceSize > std::numeric_limits<std::int32_t>::max()) return false;
    const auto size = static_cast<std::uint32_t>(sourceSize);

    // In append mode every write goes to the end of the file, so the entries already there cannot
    // be overwritten.
    std::FILE* file = std::fopen(path.c_str(), "ab+");
    if (file == nullptr) return false;
    ::fseeko(file, 0, SEEK_END);
    // Serves twice: as the base of the data offset recorded below and as the length to cut back to
    // after a failure.
    const std::int64_t start = ::ftello(file);

    const std::uint32_t mask = maskWordSource ? maskWordSource() : clockMaskWord();
    std::vector<std::uint8_t> header;
    // Nineteen bytes are fixed: three words of 4, 2 for the name length, 1 for the flags and 4 for
    // the size. A name of 5 bytes makes a header of 24.
    header.reserve(19 + name.size());
    appendLittleEndian(header, mask, 4);
    appendLittleEndian(header, 0, 4);
    appendLittleEndian(header, mask ^ containerCheckWord, 4);
    appendLittleEndian(header, static_cast<std::uint32_t>(name.size()), 2);
    for (std::size_t i = 0; i < name.size(); ++i)
        header.push_back(static_cast<std::uint8_t>(name[i]) ^
                         static_cast<std::uint8_t>(mask >> (8 * (i % 4))));
    header.push_back(flags);
    appendLittleEndian(header, size, 4);
    bool ok = start >= 0 && std::fwrite(header.data(), 1, header.size(), file) == header.size();

    std::array<std::uint8_t, 256> table{};
    if (isScrambled(flags)) table = substitutionTable(name, size);
    std::vector<std::uint8_t> chunk(copyChunk);
    std::uint64_t copied = 0;
    while (ok && copied < size)
    {
        // An entry of 150000 bytes goes out as 65536, 65536 and 18928.
        const auto want = std::min<std::uint64_t>(copyChunk, size - copied);
        const auto got = source.read(chunk.data(), 1, want);
        if (got == 0) break;
        for (std::uint64_t i = 0; i < got; ++i)
        {
            if ((flags & MaskedData) != 0)
                chunk[i] ^= containerDataMask;
            else if ((flags & ScrambledData) != 0)
                chunk[i] = table[chunk[i]];
        }
        ok = std::fwrite(chunk.data(), 1, got, file) == got;
        copied += got;
    }
    // A source that ended before its measured size fails here, since the header already promises
    // the full size.
    ok = ok && copied == size;
    // Flushed before the cut, and also after a failure: bytes still in the buffer would otherwise
    // be written behind the cut when the file is closed.
    ok = (std::fflush(file) == 0) && ok;
    // A failed append is cut off again, so the container keeps every entry it had and no
    // short entry hides what a later append adds.
    if (!ok && start >= 0) static_cast<void>(::ftruncate(::fileno(file), start));
    const bool closed = std::fclose(file) == 0;
    if (!ok || !closed) return false;
    // Recorded only once the whole entry is written. With a start of 48 and a header of 24 bytes
    // the data begins at 72.
    entries[name] = EntryRecord{flags, start + static_cast<std::int64_t>(header.size()), size};
    return true;
}

// Passes names relative to the folder, which may be given with or without its final slash. The
// added slash keeps "ab/x" out of folder "a", and lower_bound() jumps to the first name inside.
void VirtualFileSystem::enumerate(const Callback& callback, const std::string& folder, int maxDepth)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    auto it = entries.begin();
    std::size_t cut = 0;
    if (!prefix.empty())
    {
        prefix += '/';
        it = entries.lower_bound(prefix);
        cut = prefix.size();
    }
    for (; it != entries.end(); ++it)
    {
        const std::string& name = it->first;
        if (cut != 0 && name.compare(0, cut, prefix) != 0)
            break; // names with the prefix are adjacent in byte order
        const std::string relative = name.substr(cut);
        // Depth counts the slashes left in the relative name: "x/y" passes with a maxDepth of 1
        // but not 0, and a negative maxDepth sets no limit.
        if (maxDepth >= 0 && std::count(relative.begin(), relative.end(), '/') > maxDepth) continue;
        callback(relative);
    }
}

bool VirtualHandle::open(const std::string& name, unsigned)
{
    // Closing first lets one handle open several entries in turn; after a failed open it stays
    // closed.
    close();
    VirtualFileSystem::EntryRecord record;
    if (!owner.findEntry(name, record)) return false;
    if (isScrambled(record.flags) && name.empty()) return false;
    stream = std::fopen(owner.rootPath().c_str(), "rb");
    if (stream == nullptr) return false;
    flags = record.flags;
    dataOffset = record.dataOffset;
    size = record.size;
    position = 0;
    // -1 stands for an unknown place in the stream and makes placeStream() seek.
    streamPosition = -1;
    placeStream();
    if (isScrambled(flags))
    {
        // Needs the same name and size as at writing, since both went into the table.
        table = VirtualFileSystem::substitutionTable(name, size);
        for (int i = 0; i < 256; ++i)
            inverse[table[i]] = static_cast<std::uint8_t>(i);
    }
    return true;
}

void VirtualHandle::close()
{
    if (stream != nullptr) std::fclose(stream);
    // The null pointer makes seek() and read() refuse and a second close do nothing.
    stream = nullptr;
}

// Positions count from the start of the entry, so position 10 of data at 72 is byte 82 of the
// container. After a failed seek the place is unknown, and the next call seeks again.
void VirtualHandle::placeStream()
{
    // Seeking is left to the next read, so sizing an entry (to its end and back) costs
    // no system call.
    if (streamPosition != position)
        streamPosition = ::fseeko(stream, dataOffset + position, SEEK_SET) == 0 ? position : -1;
}

bool VirtualHandle::seek(std::int32_t offset, int whence)
{
    if (stream == nullptr) return false;
    const auto end = static_cast<std::int64_t>(size);
    switch (whence)
    {
    case 0:
        position = offset;
        break;
    case 1:
        position += offset;
        break;
    case 2:
        // The offset counts back from the end: in an entry of 100 bytes, 10 leads to position 90.
        position = end - offset;
        break;
    default:
        return true;
    }
    // Positions never leave the entry, so reads never reach a neighbouring entry's bytes.
    position = std::clamp<std::int64_t>(position, 0, end);
    return true;
}

std::uint64_t VirtualHandle::read(void* buffer, std::uint64_t elementSize, std::uint64_t count)
{
    if (stream == nullptr || elementSize == 0) return 0;
    const auto left = static_cast<std::uint64_t>(static_cast<std::int64_t>(size) - position);
    // Only whole elements are asked for: with 10 bytes left, 5 elements of 4 bytes become 2, or 8
    // bytes. Dividing first also keeps a huge count from overflowing the product.
    const std::uint64_t wanted = std::min(count, left / elementSize) * elementSize;
    if (wanted == 0) return 0;
    placeStream();
    const std::size_t got = std::fread(buffer, 1, wanted, stream);
    position += static_cast<std::int64_t>(got);
    // After a short read the place of the stream is not relied on, so the next read seeks again.
    streamPosition = got == wanted ? position : -1;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if ((flags & VirtualFileSystem::MaskedData) != 0)
    {
        // The multiplication repeats the mask byte in all eight places of the word, as 0x12 would
        // become 0x1212121212121212.
        constexpr std::uint64_t wideMask = 0x0101010101010101ull * FormatObfuscation::containerDataMask;
        std::size_t i = 0;
        // Takes eight bytes at a time and leaves the rest to the loop below: 20 bytes are two
        // words and 4 single bytes. memcpy is used because the caller's buffer may not be aligned
        // for a 64-bit word.
        for (; i + 8 <= got; i += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            word ^= wideMask;
            std::memcpy(bytes + i, &word, 8);
        }
        for (; i < got; ++i)
            bytes[i] ^= FormatObfuscation::containerDataMask;
    }
    else if ((flags & VirtualFileSystem::ScrambledData) != 0)
    {
        // Each byte is mapped without regard to its neighbours, so a read may start anywhere in
        // the entry.
        for (std::size_t i = 0; i < got; ++i)
            bytes[i] = inverse[bytes[i]];
    }
    return got / elementSize;
}
} // namespace Reru

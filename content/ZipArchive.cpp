/*
 * Reads and writes zip archives through minizip. The reader scans the central directory once, on
 * construction, and keeps each entry's name, size and position, so a lookup only walks memory and
 * an extraction jumps straight to its entry. Extractions share minizip's single current-entry
 * cursor and therefore take turns on a mutex. The writer appends entries one after another;
 * finish(), which the destructor calls at the latest, writes the directory that makes the archive
 * readable.
 */
#include "content/ZipArchive.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unzip.h>
#include <zip.h>
#include <zlib.h>

namespace Reru
{
namespace
{
char lowerAscii(char c)
{
    // Bytes outside A to Z, UTF-8 ones included, pass unchanged whatever the locale, which
    // std::tolower would not promise.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// Data is grown as it arrives, so an entry that lies about its size costs no more memory
// than the bytes it really holds.
constexpr std::size_t firstChunk = 1u << 16;

// Entries carry a fixed date (the first day zip dates can hold), so an archive of the
// same files is the same bytes.
zip_fileinfo entryInfo()
{
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    return info;
}
} // namespace

struct ZipReader::State
{
    unzFile file = nullptr;
    // Holds one position per element of the reader's list, at the same index; the constructor must
    // add to both or to neither.
    std::vector<unz64_file_pos> positions;
    std::mutex extraction;
};

ZipReader::ZipReader(const std::string& path) : state(std::make_unique<State>())
{
    state->file = unzOpen64(path.c_str());
    if (state->file == nullptr) return;
    // A zip name's length is a 16-bit field, so 65535 bytes and a terminator fit.
    std::vector<char> name(65536 + 1);
    for (int rc = unzGoToFirstFile(state->file); rc == UNZ_OK; rc = unzGoToNextFile(state->file))
    {
        unz_file_info64 info{};
        unz64_file_pos position{};
        if (unzGetCurrentFileInfo64(state->file, &info, name.data(), static_cast<uLong>(name.size()), nullptr,
                                    0, nullptr, 0) != UNZ_OK ||
            unzGetFilePos64(state->file, &position) != UNZ_OK)
            continue;
        Entry entry;
        entry.name.assign(name.data(), std::min<std::size_t>(info.size_filename, name.size() - 1));
        entry.size = info.uncompressed_size;
        entry.isFolder = !entry.name.empty() && entry.name.back() == '/';
        list.push_back(std::move(entry));
        state->positions.push_back(position);
    }
}

ZipReader::~ZipReader()
{
    if (state->file != nullptr) unzClose(state->file);
}

bool ZipReader::isOpen() const
{
    return state->file != nullptr;
}

long ZipReader::find(const std::string& name) const
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (equalsIgnoringCase(list[i].name, name)) return static_cast<long>(i);
    return -1;
}

bool ZipReader::extract(std::size_t index, std::vector<std::uint8_t>& data, std::uint64_t maxSize) const
{
    data.clear();
    if (state->file == nullptr || index >= list.size() || list[index].size > maxSize) return false;
    // The list and the file pointer do not change after construction, so only the use of minizip's
    // cursor needs the lock.
    std::lock_guard<std::mutex> lock(state->extraction);
    auto position = state->positions[index];
    if (unzGoToFilePos64(state->file, &position) != UNZ_OK || unzOpenCurrentFile(state->file) != UNZ_OK)
        return false;
    const auto expected = static_cast<std::size_t>(list[index].size);
    std::size_t filled = 0;
    bool ok = true;
    while (filled < expected)
    {
        // An entry of 200000 bytes grows the buffer to 65536, then 131072, then 200000.
        if (data.size() == filled) data.resize(std::min(expected, std::max(firstChunk, filled * 2)));
        const auto want = static_cast<unsigned>(std::min<std::size_t>(data.size() - filled, 1u << 30));
        const int got = unzReadCurrentFile(state->file, data.data() + filled, want);
        // Zero means the stream ended before the recorded size; a negative value is a read or
        // inflate error.
        if (got <= 0)
        {
            ok = false;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (ok)
    {
        // The stream must end exactly at the recorded size; reading past it also lets
        // minizip verify the checksum.
        std::uint8_t extra = 0;
        ok = unzReadCurrentFile(state->file, &extra, 1) == 0;
    }
    // A checksum mismatch is reported by this call. It must run after a failed read too, or the
    // entry would stay open.
    if (unzCloseCurrentFile(state->file) != UNZ_OK) ok = false;
    if (!ok) data.clear();
    return ok;
}

ZipWriter::ZipWriter(const std::string& path)
{
    file = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
}

ZipWriter::~ZipWriter()
{
    finish();
}

bool ZipWriter::addFile(const std::string& name, const void* data, std::size_t size)
{
    if (file == nullptr) return false;
    zip_fileinfo info = entryInfo();
    // The entry's header is written before its data, so the need for 64-bit sizes has to be
    // declared up front.
    const int zip64 = size >= 0xFFFFFFFFu ? 1 : 0;
    if (zipOpenNewFileInZip64(file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK)
        return false;
    bool ok = true;
    auto* bytes = static_cast<const std::uint8_t*>(data);
    while (ok && size > 0)
    {
        const auto chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        ok = zipWriteInFileInZip(file, bytes, chunk) == ZIP_OK;
        bytes += chunk;
        size -= chunk;
    }
    // The close stands first in the expression so that the entry is closed even when a write
    // failed.
    return zipCloseFileInZip(file) == ZIP_OK && ok;
}

bool ZipWriter::addFolder(const std::string& name)
{
    if (file == nullptr) return false;
    zip_fileinfo info = entryInfo();
    info.external_fa = 0x10; // the MS-DOS folder attribute
    if (zipOpenNewFileInZip64(file, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0) != ZIP_OK)
        return false;
    return zipCloseFileInZip(file) == ZIP_OK;
}

bool ZipWriter::finish()
{
    if (file == nullptr) return false;
    const bool ok = zipClose(file, nullptr) == ZIP_OK;
    // With the pointer null, the destructor's call after an explicit finish() does nothing and
    // later adds are refused.
    file = nullptr;
    return ok;
}

} // namespace Reru

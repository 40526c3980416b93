#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
/** Reads a zip file: its entries in archive order and their whole data. Extraction is
    serialised, so several threads may extract from one reader. */
class ZipReader
{
public:
    struct Entry
    {
        std::string name;
        std::uint64_t size = 0;
        bool isFolder = false;
    };

    explicit ZipReader(const std::string& path);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool isOpen() const;
    const std::vector<Entry>& entries() const { return list; }
    /** The first entry whose name equals name without regard to ASCII case, or -1. */
    long find(const std::string& name) const;
    /** The whole inflated data of an entry; false when it is damaged or larger than maxSize. */
    bool extract(std::size_t index, std::vector<std::uint8_t>& data, std::uint64_t maxSize) const;

private:
    struct State;
    std::unique_ptr<State> state;
    std::vector<Entry> list;
};

/** Writes a new zip file (created or truncated); complete on disk after finish(). */
class ZipWriter
{
public:
    explicit ZipWriter(const std::string& path);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool isOpen() const { return file != nullptr; }
    /** Adds a deflated file entry. */
    bool addFile(const std::string& name, const void* data, std::size_t size);
    /** Adds a folder entry; name ends with '/'. */
    bool addFolder(const std::string& name);
    /** Writes the central directory and closes the file. */
    bool finish();

private:
    void* file = nullptr;
};
} // namespace Reru

#pragma once

#include "content/FileSystem.h"

#include <array>
#include <cstdio>
#include <map>

namespace Reru
{
/** A content container (".zodod"): an append-only file of entries, each with a masked
    name and plain, masked or scrambled data. A later entry of the same name wins. */
class VirtualFileSystem : public FileSystem
{
public:
    /** Entry flag bits. */
    enum EntryFlags : std::uint8_t
    {
        MaskedData = 1,
        ScrambledData = 2,
    };

    struct EntryRecord
    {
        std::uint8_t flags = 0;
        std::int64_t dataOffset = 0;
        std::uint32_t size = 0;
    };

    /** Reads the entry index; a missing or foreign file gives a file system without files. */
    explicit VirtualFileSystem(const std::string& path);

    std::unique_ptr<Handle> createHandle() override;
    bool remove(const std::string&) override { return false; }
    bool rename(const std::string&, const std::string&) override { return false; }
    /** Appends an entry; on any failure the container is left as it was and false returned. */
    bool writeFrom(Handle& source, const std::string& path, std::uint8_t flags, Handle* target) override;
    void enumerate(const Callback& callback, const std::string& folder, int maxDepth) override;
    bool isFile(const std::string& path) override { return entries.count(path) != 0; }
    bool isHidden(const std::string&) override { return false; }
    bool createFolder(const std::string&) override { return true; }
    std::string rootPath() override { return path; }
    std::string describeDamage() const override { return damage; }

    bool findEntry(const std::string& name, EntryRecord& record) const;
    /** Creates or truncates the file with a bare header; the index is not changed. */
    bool createEmpty();

    /** Where new entries take their mask word from; the system clock (milliseconds since
        1970) unless replaced, so that a packer can write byte-identical containers. */
    void setMaskWordSource(std::function<std::uint32_t()> source) { maskWordSource = std::move(source); }

    /** The substitution table of a scrambled entry, from its name and size. */
    static std::array<std::uint8_t, 256> substitutionTable(const std::string& name, std::uint32_t size);

private:
    void readIndex();

    std::string path;
    std::string damage;
    std::map<std::string, EntryRecord> entries;
    std::function<std::uint32_t()> maskWordSource;
};

/** An entry of a content container opened for reading. */
class VirtualHandle : public FileSystem::Handle
{
public:
    explicit VirtualHandle(VirtualFileSystem& owner) : owner(owner) {}
    ~VirtualHandle() override { close(); }
    VirtualHandle(const VirtualHandle&) = delete;
    VirtualHandle& operator=(const VirtualHandle&) = delete;

    bool open(const std::string& name, unsigned flags) override;
    void close() override;
    bool seek(std::int32_t offset, int whence) override;
    std::uint64_t read(void* buffer, std::uint64_t elementSize, std::uint64_t count) override;
    std::uint64_t write(const void*, std::uint64_t, std::uint64_t) override { return 0; }
    std::int64_t tell() override { return position; }
    bool eof() override { return position >= static_cast<std::int64_t>(size); }

private:
    void placeStream();

    VirtualFileSystem& owner;
    std::FILE* stream = nullptr;
    std::uint8_t flags = 0;
    std::int64_t dataOffset = 0;
    std::uint32_t size = 0;
    std::int64_t position = 0;
    std::int64_t streamPosition = -1;
    std::array<std::uint8_t, 256> table{};
    std::array<std::uint8_t, 256> inverse{};
};
} // namespace Reru

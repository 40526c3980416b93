#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
/** A view of one storage root (a folder, a zip file or a content container). Paths are
    relative to the root with '/' between levels. */
class FileSystem
{
public:
    /** An open file of a file system. Used by one thread at a time. */
    class Handle
    {
    public:
        virtual ~Handle() = default;
        virtual bool open(const std::string& path, unsigned flags) = 0;
        virtual void close() = 0;
        /** whence: 0 from the start, 1 from the current position, 2 from the end. */
        virtual bool seek(std::int32_t offset, int whence) = 0;
        /** Returns the number of whole elements read. */
        virtual std::uint64_t read(void* buffer, std::uint64_t elementSize, std::uint64_t count) = 0;
        /** Returns the number of whole elements written. */
        virtual std::uint64_t write(const void* buffer, std::uint64_t elementSize, std::uint64_t count) = 0;
        virtual std::int64_t tell() = 0;
        virtual bool eof() = 0;
    };

    enum OpenFlags : unsigned
    {
        Binary = 1,
        Read = 2,
        Update = 4,
        Write = 8,
        /** Passed by every loader; no handle interprets it. */
        Load = 16,
    };

    using Callback = std::function<void(const std::string& path)>;
    using CopyFilter = std::function<bool(const std::string& path, std::uint8_t& flags)>;

    virtual ~FileSystem() = default;

    /** A new handle bound to this file system, or none when it cannot give one. */
    virtual std::unique_ptr<Handle> createHandle() = 0;
    virtual bool remove(const std::string& path) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    /** Stores the whole content of source as the file path; true only when every byte was
        stored. flags are the container's entry flags; target, when given, is written into. */
    virtual bool writeFrom(Handle& source, const std::string& path, std::uint8_t flags, Handle* target);
    /** Reports every file below folder, relative to it; maxDepth < 0 means no limit. */
    virtual void enumerate(const Callback& callback, const std::string& folder, int maxDepth) = 0;
    virtual bool isFile(const std::string& path) = 0;
    virtual bool isHidden(const std::string& path) = 0;
    virtual bool createFolder(const std::string& path) = 0;
    /** The whole file, inflated when it is a zlib stream; empty when it cannot be read. */
    virtual std::string load(const std::string& path);
    virtual void save(const std::string& path, const std::string& text);
    virtual std::string rootPath() = 0;
    /** What is wrong with the file system's storage (a container cut short, bytes that are not
        an entry), for a person; empty when nothing is. */
    virtual std::string describeDamage() const { return {}; }

    /** Turns '\' into '/' and drops a '/' that follows another. */
    static void normalizePath(std::string& path);

    /** The whole file, or the empty text when it cannot be read completely. With inflate,
        content beginning with 'x' that is a valid zlib stream comes back inflated. */
    std::string readWholeFile(const std::string& path, bool inflate);
    std::string readWholeFile(const std::string& folder, const std::string& name, bool inflate);
    /** The same, refusing a file larger than maxBytes before reading it and one that inflates
        past maxBytes as soon as it does: empty, with refusal saying why. */
    std::string readWholeFile(const std::string& path, bool inflate, std::size_t maxBytes,
                              std::string* refusal);
    /** The whole file into bytes (cleared first); true when it was read completely. */
    bool readBytes(const std::string& path, std::vector<std::uint8_t>& bytes);
    bool readBytes(const std::string& folder, const std::string& name, std::vector<std::uint8_t>& bytes);

    std::unique_ptr<Handle> openFile(const std::string& path, unsigned flags);
    /** True when every byte of text was written. */
    bool writeTextFile(const std::string& path, const std::string& text, bool truncate);
    /** Copies one file of another file system into this one. */
    bool copyFrom(FileSystem* source, const std::string& sourcePath, const std::string& targetPath,
                  std::uint8_t flags);
    /** Copies every file of source for which filter agrees; the filter may set entry flags. */
    void copyAllFilesFrom(FileSystem& source, const CopyFilter& filter);

    int countFiles(const std::function<bool(const std::string&)>& predicate, const std::string& folder,
                   int maxDepth);
    /** Files whose extension is exactly "." + extension, in ascending byte order. */
    std::vector<std::string> collectFilesOfType(const std::string& extension, const std::string& folder,
                                                int maxDepth);
    /** Every file ("*") or those ending in "." + extension, in the order they are reported. */
    std::vector<std::string> scriptEnumerate(const std::string& extension);

    /** The extension of a path's last element ("" when it has none), dot included. */
    static std::string extensionOf(const std::string& path);

    /** A folder, zip or container file system for an operating-system path, or none. */
    static std::unique_ptr<FileSystem> create(const std::string& path, bool mustExist);

protected:
    /** Reads a whole open handle into bytes; false on a short read. */
    static bool readAll(Handle& handle, std::string& bytes);
    /** The size of an open handle, found by seeking to its end; the position is then 0. */
    static bool measure(Handle& handle, std::int64_t& size);
};
} // namespace Reru

#pragma once

#include "content/FileSystem.h"

#include <cstdio>

namespace Reru
{
/** A folder of the local disk. Every path is confined below the root: absolute paths,
    ".." elements, NUL bytes and '\' are refused. */
class PhysicalFileSystem : public FileSystem
{
public:
    /** A relative root is made absolute against the working folder now. */
    explicit PhysicalFileSystem(const std::string& root);

    std::unique_ptr<Handle> createHandle() override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool writeFrom(Handle& source, const std::string& path, std::uint8_t flags, Handle* target) override;
    void enumerate(const Callback& callback, const std::string& folder, int maxDepth) override;
    bool isFile(const std::string& path) override;
    /** The path as given (not joined): empty, starting with '.', or readable by no one. */
    bool isHidden(const std::string& path) override;
    bool createFolder(const std::string& path) override;
    std::string rootPath() override { return root; }

    bool rootExists() const;

private:
    friend class PhysicalFileHandle;
    void walk(const Callback& callback, const std::string& base, const std::string& prefix, int depth,
              int maxDepth);

    std::string root;
};

/** An open operating-system stream of a folder file system. */
class PhysicalFileHandle : public FileSystem::Handle
{
public:
    explicit PhysicalFileHandle(PhysicalFileSystem& owner) : owner(owner) {}
    ~PhysicalFileHandle() override { close(); }
    PhysicalFileHandle(const PhysicalFileHandle&) = delete;
    PhysicalFileHandle& operator=(const PhysicalFileHandle&) = delete;

    bool open(const std::string& path, unsigned flags) override;
    void close() override;
    bool seek(std::int32_t offset, int whence) override;
    std::uint64_t read(void* buffer, std::uint64_t elementSize, std::uint64_t count) override;
    std::uint64_t write(const void* buffer, std::uint64_t elementSize, std::uint64_t count) override;
    std::int64_t tell() override;
    bool eof() override;

    /** False when closing the last stream lost buffered bytes (a full disk, say). */
    bool closedCleanly() const { return cleanClose; }

    /** The stdio mode string for a set of open flags. */
    static std::string modeFor(unsigned flags);

private:
    PhysicalFileSystem& owner;
    std::FILE* stream = nullptr;
    bool cleanClose = true;
};
} // namespace Reru

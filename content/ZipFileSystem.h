#pragma once

#include "content/FileSystem.h"

namespace Reru
{
class ZipReader;
class ZipWriter;

/** A zip file, read-only or as a new archive being written (complete once destroyed).
    Entry names are found without regard to ASCII case. */
class ZipFileSystem : public FileSystem
{
public:
    ZipFileSystem(const std::string& zipPath, bool writeMode);
    ~ZipFileSystem() override;

    std::unique_ptr<Handle> createHandle() override;
    bool remove(const std::string&) override { return false; }
    bool rename(const std::string&, const std::string&) override { return false; }
    bool writeFrom(Handle& source, const std::string& path, std::uint8_t flags, Handle* target) override;
    void enumerate(const Callback& callback, const std::string& folder, int maxDepth) override;
    bool isFile(const std::string& path) override;
    bool isHidden(const std::string&) override { return false; }
    bool createFolder(const std::string& path) override;
    std::string rootPath() override { return zipPath; }

    const ZipReader* reader() const { return archiveReader.get(); }

private:
    std::string zipPath;
    std::unique_ptr<ZipReader> archiveReader;
    std::unique_ptr<ZipWriter> archiveWriter;
    bool writeMode;
};
} // namespace Reru

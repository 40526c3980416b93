#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
/** An open file of the library; deleting it closes it. */
class TarnFile
{
public:
    virtual ~TarnFile() = default;
    /** The byte length taken when the file was opened for reading (0 for writing). */
    virtual int64_t getSize() = 0;
    virtual int64_t getPosition() = 0;
    /** True when the position is now offset; a failed seek keeps the old position. */
    virtual bool seek(int64_t offset) = 0;
    /** Reads at most the bytes left before the size; returns and advances by the count read. */
    virtual int64_t read(void* buffer, int64_t length) = 0;
    /** True when all length bytes were written. */
    virtual bool write(const void* data, int64_t length) = 0;
};

/** A file of the C library's streams. Reading opens regular files only: a folder, a FIFO or a
    device named by a document must not block or confuse a loader. */
class TarnFile_stdio : public TarnFile
{
public:
    /** The library's default file factory: "wb" when write is non-zero, else "rb"; null when the
        file does not open. With write 2 the file is created new and never opened when anything
        already answers to the name (errno is then EEXIST). */
    static TarnFile* open(const char* path, int write);
    ~TarnFile_stdio() override;

    int64_t getSize() override { return size; }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override;
    int64_t read(void* buffer, int64_t length) override;
    bool write(const void* data, int64_t length) override;

private:
    explicit TarnFile_stdio(FILE* stream, int64_t size);

    int64_t position = 0;
    int64_t size = 0;
    FILE* stream = nullptr;
};

/** Makes the files of the library: (path, write) → a new file or null. */
using TarnFileFactory = TarnFile* (*)(const char* path, int write);

/** Opens through the current file factory; null on failure. */
std::unique_ptr<TarnFile> openFile(const char* path, bool write);
/** Creates a file for writing that did not exist, through the current file factory (write 2; a
    factory that cannot tell treats it as any other write); null on failure. */
std::unique_ptr<TarnFile> openNewFile(const char* path);
/** Replaces the file factory (before any patch or content manager exists); null restores the
    default. */
void setFileFactory(TarnFileFactory factory);

/** Reads a block into a new array. A non-negative offset is sought first; a size of 0 means
    everything from the offset to the end. Null with size 0 when the seek fails, nothing is left
    or fewer bytes arrive. */
std::unique_ptr<uint8_t[]> readFileBlock(TarnFile* file, size_t* size, int64_t offset);

/** When something answers to path, rewrites it with ".1" … ".999" before the extension of its
    last component until nothing does. False when every number up to 999 is taken (the path then
    holds the ".999" form). Anything the system reports, even unreadable, counts as taken. */
bool makeUniqueFileName(std::string& path);
} // namespace Duzar::Ruzave

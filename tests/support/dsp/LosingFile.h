#pragma once

#include "dsp/patch/io/TarnFile.h"

#include <cstdint>
#include <memory>

namespace TestSupport::Dsp
{
/** A file that takes every write and keeps none of it, as a stream whose disk filled before it
    closed: the loss shows only when the file is read back. */
class LosingFile : public Duzar::Ruzave::TarnFile
{
public:
    explicit LosingFile(Duzar::Ruzave::TarnFile* inner) : inner(inner) {}
    int64_t getSize() override { return 0; }
    int64_t getPosition() override { return position; }
    bool seek(int64_t offset) override { return (position = offset) >= 0; }
    int64_t read(void*, int64_t) override { return 0; }
    bool write(const void*, int64_t length) override
    {
        position += length;
        return true;
    }

    /** A file factory whose files read as usual and lose whatever is written to them. */
    static Duzar::Ruzave::TarnFile* factory(const char* path, int write)
    {
        Duzar::Ruzave::TarnFile* plain = Duzar::Ruzave::TarnFile_stdio::open(path, write);
        return write == 0 || plain == nullptr ? plain : new LosingFile(plain);
    }

private:
    std::unique_ptr<Duzar::Ruzave::TarnFile> inner;
    int64_t position = 0;
};
} // namespace TestSupport::Dsp

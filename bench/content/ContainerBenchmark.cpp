// Opening and reading content containers, and packing a content folder.
#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tools/ContentPacker/ContentPacker.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <random>

namespace
{
namespace fs = std::filesystem;

// Fills the file with random lower-case letters drawn from the caller's generator, which moves on
// with each call, so files differ. The parent folder is created first because ofstream does not
// create folders.
void writeFile(const fs::path& path, std::size_t size, std::mt19937& random)
{
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>('a' + random() % 26);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/** A content folder: `count` files of about `averageSize` bytes in a few folders. */
struct ContentFolder
{
    TestSupport::TempFolder temp;
    // The total size of the source files, which the packing benchmark uses for its throughput.
    std::size_t bytes = 0;

    ContentFolder(int count, std::size_t averageSize)
    {
        // The fixed seed gives the same sizes and contents on every run.
        std::mt19937 random(3);
        for (int i = 0; i < count; ++i)
        {
            // Half the average up to just under one and a half times: 1024 gives 512 to 1535
            // bytes. The average must not be zero, as it is the divisor.
            const std::size_t size = averageSize / 2 + random() % averageSize;
            bytes += size;
            // File 17 becomes "src/folder1/file17.json". Everything sits below "src", so
            // containers written beside it are not packed as input.
            writeFile(temp.path() / "src" / ("folder" + std::to_string(i % 16)) /
                          ("file" + std::to_string(i) + ".json"),
                      size, random);
        }
    }
    std::string source() const { return (temp.path() / "src").string(); }
};

/** 1000 entries of about 1 KB, packed once per entry-flag value. */
const std::string& thousandEntries(std::uint8_t flags)
{
    // The statics live across calls: the folder is written once, and each flag value is packed on
    // its first use only. The flags index the paths, so they must stay below 4.
    static ContentFolder folder(1000, 1024);
    static std::string paths[4];
    if (paths[flags].empty())
    {
        paths[flags] = (folder.temp.path() / ("c" + std::to_string(flags) + ".zodod")).string();
        Reru::ContentPacker::pack(folder.source(), paths[flags], {flags, 1u});
    }
    return paths[flags];
}

void BM_OpenIndexOf1000Entries(benchmark::State& state)
{
    const auto& path = thousandEntries(0);
    for (auto _ : state)
    {
        // Built anew in each iteration, so opening the container is what gets timed, along with
        // one lookup of a file that exists.
        Reru::VirtualFileSystem container(path);
        benchmark::DoNotOptimize(container.isFile("folder0/file0.json"));
    }
}
BENCHMARK(BM_OpenIndexOf1000Entries)->Unit(benchmark::kMicrosecond);

void BM_ReadEveryFileOf1000Entries(benchmark::State& state)
{
    const auto flags = static_cast<std::uint8_t>(state.range(0));
    // Packing, opening and listing the names happen before the loop; only the reads are timed.
    Reru::VirtualFileSystem container(thousandEntries(flags));
    std::vector<std::string> names;
    container.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
    std::size_t bytes = 0;
    for (auto _ : state)
        for (const auto& name : names)
        {
            const auto content = container.readWholeFile(name, false);
            bytes += content.size();
            benchmark::DoNotOptimize(content.data());
        }
    // The count has grown over all iterations, so it is not multiplied by their number again.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.SetLabel(flags == 0 ? "plain" : flags == 1 ? "masked" : "scrambled");
}
BENCHMARK(BM_ReadEveryFileOf1000Entries)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadOneLargeEntry(benchmark::State& state)
{
    // Static because the library may call this function several times per argument. The size is
    // drawn around 8 MiB, from 4 MiB to just under 12 MiB, and is the same on each run.
    static ContentFolder folder(1, 8 << 20);
    const auto path = (folder.temp.path() / "large.zodod").string();
    // Packs again on each call, as the argument may have changed while the path stays the same.
    Reru::ContentPacker::pack(folder.source(), path, {static_cast<std::uint8_t>(state.range(0)), 1u});
    Reru::VirtualFileSystem container(path);
    std::vector<std::string> names;
    container.enumerate([&](const std::string& name) { names.push_back(name); }, "", -1);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        // The folder holds a single file, so the first name is the large entry.
        const auto content = container.readWholeFile(names.front(), false);
        bytes += content.size();
        benchmark::DoNotOptimize(content.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadOneLargeEntry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/** The packer over a folder the size of the demo content: 300 files, about 5 MB. */
void BM_PackContentFolder(benchmark::State& state)
{
    static ContentFolder folder(300, 16 * 1024);
    const auto flags = static_cast<std::uint8_t>(state.range(0));
    const auto output = (folder.temp.path() / "packed.zodod").string();
    for (auto _ : state)
        benchmark::DoNotOptimize(Reru::ContentPacker::pack(folder.source(), output, {flags, 1u}).ok);
    // Throughput counts the source bytes, not the size of the packed container.
    state.SetBytesProcessed(static_cast<std::int64_t>(folder.bytes * state.iterations()));
}
BENCHMARK(BM_PackContentFolder)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
} // namespace

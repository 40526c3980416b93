/*
 * Holds one set of test files in memory and puts it on disk in every form the content tests read:
 * a plain folder, a zip and four containers with flags 0 to 3. Nothing is written until a path is
 * first asked for. open goes through pathOf to fixtureRoot, whose function-local statics write the
 * folder, pack it five times and then serve the later calls. Tests share these files, so they must
 * treat them as read-only.
 */
#include "tests/content/ContentFixture.h"

#include "content/PhysicalFileSystem.h"
#include "content/VirtualFileSystem.h"
#include "content/ZipFileSystem.h"
#include "tests/support/TempFolder.h"
#include "tools/ContentPacker/ContentPacker.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <zlib.h>

namespace ContentTests
{
namespace fs = std::filesystem;

std::string readDiskFile(const std::string& path)
{
    // Binary mode keeps line endings and zero bytes as they are, which the byte comparisons rely
    // on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeDiskFile(const std::string& path, const std::string& bytes)
{
    // An output stream does not create folders, so the missing parents are made first; nested
    // names such as "scripts/lib/util.js" need this.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string deflateText(const std::string& text)
{
    // compressBound gives the worst-case length, so the buffer can hold the stream. compress then
    // writes the real length back into size, and the text is cut to it.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
             static_cast<uLong>(text.size()));
    out.resize(size);
    return out;
}

const std::string& ContentFixture::compressedText()
{
    static const std::string text = "{\"state\": \"inflated when asked\"}";
    return text;
}

const std::map<std::string, std::string>& ContentFixture::files()
{
    static const auto all = []
    {
        // The fixed seed gives the same noise in every run, so a failure on "big.bin" can be
        // repeated.
        std::mt19937 random(7);
        std::string noise(5000, '\0');
        for (auto& c : noise)
            c = static_cast<char>(random());
        // The names set traps on purpose: "presets2" shares a prefix with "presets", "Kit.velmp"
        // stands beside a folder "Kit", one extension is in capitals, and "xplain.txt" begins with
        // 'x' as the zlib stream does.
        return std::map<std::string, std::string>{
            {"a.json", "{\"a\": 1}"},
            {"big.bin", noise},
            {"state.z", deflateText(compressedText())},
            {"xplain.txt", "xylophone: not a zlib stream"},
            {"presets/Alpha.velmp", "alpha"},
            {"presets/beta.velmp", "beta"},
            {"presets/Kit.velmp", "kit"},
            {"presets/Kit/B.velmp", "kit b"},
            {"presets/x.VELMP", "upper"},
            {"presets2/b.velmp", "other folder"},
            {"scripts/main.js", "main();"},
            {"scripts/lib/util.js", "function util() {}"},
            {"ui/scripts/a/b/deep.js", "deep"},
        };
    }();
    return all;
}

namespace
{
const fs::path& fixtureRoot()
{
    static TestSupport::TempFolder folder;
    // The folder is declared first because this lambda writes into it. If a pack fails, the
    // exception leaves this static unset, so the next call tries again instead of serving half a
    // fixture.
    static const bool made = []
    {
        const auto source = (folder.path() / "folder").string();
        for (const auto& [name, bytes] : ContentFixture::files())
            writeDiskFile(source + "/" + name, bytes);
        auto check = [](const Reru::ContentPacker::Result& result)
        {
            if (!result.ok) throw std::runtime_error("fixture packing failed: " + result.error);
        };
        check(Reru::ContentPacker::pack(source, (folder.path() / "content.zip").string(), {}));
        for (std::uint8_t flags = 0; flags < 4; ++flags)
            check(Reru::ContentPacker::pack(
                source, (folder.path() / ("content" + std::to_string(flags) + ".zodod")).string(),
                {flags, 1234567u}));
        return true;
    }();
    static_cast<void>(made);
    return folder.path();
}
} // namespace

std::string ContentFixture::pathOf(const std::string& kind)
{
    if (kind == "folder") return (fixtureRoot() / "folder").string();
    if (kind == "zip") return (fixtureRoot() / "content.zip").string();
    // "container" has nine letters, so "container2" leaves "2" and gives "content2.zodod". A kind
    // shorter than nine letters that is neither "folder" nor "zip" makes substr throw.
    return (fixtureRoot() / ("content" + kind.substr(9) + ".zodod")).string();
}

std::unique_ptr<Reru::FileSystem> ContentFixture::open(const std::string& kind)
{
    return Reru::FileSystem::create(pathOf(kind), true);
}
} // namespace ContentTests

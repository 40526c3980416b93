// plume-demo-kit: writes the demo drum kit's samples (the drums off centre as stereo files that
// carry their place in the kit) and the demo skin's pictures into a folder.
#include "tools/DemoKit/DemoArt.h"
#include "tools/DemoKit/DemoKit.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace
{
// Prints to stderr and returns 2, so that main can end with it in one statement. A refused command
// line and a request for help both exit with 2, a failed write with 1.
int usage()
{
    std::fprintf(stderr,
                 "usage: plume-demo-kit <output folder> [--seed <number>]\n"
                 "writes <output folder>/samples/<drum>_v<velocity>_rr<round robin>.wav|.flac|.vuduv\n"
                 "<output folder>/multisamples/Demo Kit.velmm\n"
                 "<output folder>/wavetables/Sine To Saw.wav|.vuduv\n"
                 "and the skin's pictures <output folder>/ui/whiteKey.png, blackKey.png, padActive.png,\n"
                 "vuMeter.png and midiLed.png\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string folder;
    std::uint32_t seed = DemoKit::defaultSeed;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        // A --seed that comes last has no value and fails this test; it then falls to the next
        // branch, where its leading dashes bring up the usage text.
        if (arg == "--seed" && i + 1 < argc)
        {
            const std::string_view value = argv[++i];
            // Both checks are needed: "12x" parses as 12 but stops at the x, and a number too
            // large for 32 bits reports an error.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
            if (ec != std::errc() || end != value.data() + value.size()) return usage();
        }
        else if (arg == "--help" || arg == "-h" || !folder.empty() || arg.starts_with("--"))
            return usage();
        else
            folder = std::string(arg);
    }
    // Also catches an empty argument, which the loop takes as a folder name of no length.
    if (folder.empty()) return usage();

    std::string error;
    int written = 0;
    if (!DemoKit::writeKit(folder, seed, error, &written, DemoKit::Placement::placed))
    {
        std::fprintf(stderr, "plume-demo-kit: %s\n", error.c_str());
        return 1;
    }
    // Runs after the samples are written, so a failure here leaves them in the folder.
    if (!DemoKit::writeArt(std::filesystem::path(folder) / "ui", error))
    {
        std::fprintf(stderr, "plume-demo-kit: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "wrote %d samples to %s/samples and the multisample to %s/multisamples and the pictures to %s/ui\n",
        written, folder.c_str(), folder.c_str(), folder.c_str());
    return 0;
}

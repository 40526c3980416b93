// plume-pack: packs a content folder into a ".zodod" container (or a ".zip").
#include "tools/ContentPacker/ContentPacker.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// Returns the exit status, so main can end with it directly. 2 stands for a wrong command line, 1
// for a packing that failed.
int usage()
{
    std::fprintf(stderr, "usage: plume-pack [--masked | --scrambled | --flags N] [--time MILLISECONDS]\n"
                         "                  <content-folder> <output.zodod | output.zip>\n"
                         "  --masked     store every file masked (entry flag 1)\n"
                         "  --scrambled  store every file scrambled (entry flag 2)\n"
                         "  --flags N    store every file with the entry flags N (0-255)\n"
                         "  --time MS    the time word of every entry (default: now), for\n"
                         "               byte-identical output\n");
    return 2;
}

// Base 0 accepts decimal, 0x and leading-zero octal numbers. With a limit of 255, "0x10" gives 16,
// while "256", "12x" and an empty string are refused. The check for '-' is needed because strtoull
// accepts "-1" and wraps it to a huge value.
bool parseNumber(const char* text, unsigned long long limit, unsigned long long& value)
{
    char* end = nullptr;
    value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0' && value <= limit && text[0] != '-';
}
} // namespace

int main(int argc, char** argv)
{
    Reru::ContentPacker::Options options;
    std::string positional[2];
    int count = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        unsigned long long value = 0;
        if (arg == "--masked")
            options.entryFlags = 1;
        else if (arg == "--scrambled")
            options.entryFlags = 2;
        else if (arg == "--flags" && i + 1 < argc && parseNumber(argv[i + 1], 255, value))
            options.entryFlags = static_cast<std::uint8_t>(value), ++i;
        else if (arg == "--time" && i + 1 < argc && parseNumber(argv[i + 1], ~0ull, value))
            options.maskWord = static_cast<std::uint32_t>(value), ++i;
        else if (!arg.empty() && arg[0] != '-' && count < 2)
            positional[count++] = arg;
        else
            return usage();
    }
    if (count != 2) return usage();
    const auto result = Reru::ContentPacker::pack(positional[0], positional[1], options);
    if (!result.ok)
    {
        std::fprintf(stderr, "plume-pack: %s\n", result.error.c_str());
        return 1;
    }
    std::printf("packed %d files into %s\n", result.files, positional[1].c_str());
    return 0;
}

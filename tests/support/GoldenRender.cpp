/*
 * Compares a stereo render with a reference file, or writes that file when PLUME_WRITE_GOLDEN is
 * 1. goldenPath finds the file, and matchesGolden loads it, checks the lengths and then weighs
 * each sample against a bound taken from the reference's peak. The environment is read on each
 * call, so the same test binary can write, compare or demand identical samples.
 */
#include "tests/support/GoldenRender.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace TestSupport
{
namespace
{
// "PLGR", channels, frames, then the frames as interleaved little-endian floats.
constexpr char magic[4] = {'P', 'L', 'G', 'R'};

bool writeReference(const std::filesystem::path& file, const StereoRender& render)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    const std::uint32_t header[2] = {2u, static_cast<std::uint32_t>(render.frames())};
    out.write(magic, sizeof(magic));
    out.write(reinterpret_cast<const char*>(header), sizeof(header));
    for (std::size_t i = 0; i < render.frames(); ++i)
    {
        const float frame[2] = {render.left[i], render.right[i]};
        out.write(reinterpret_cast<const char*>(frame), sizeof(frame));
    }
    return static_cast<bool>(out);
}

bool readReference(const std::filesystem::path& file, StereoRender& render, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        error = "no reference " + file.string() + " (PLUME_WRITE_GOLDEN=1 writes it)";
        return false;
    }
    char head[4] = {};
    std::uint32_t header[2] = {};
    in.read(head, sizeof(head));
    in.read(reinterpret_cast<char*>(header), sizeof(header));
    // The first 12 bytes are the magic, the channel count and the frame count. Testing the stream
    // as well catches a file too short to hold them.
    if (!in || std::memcmp(head, magic, sizeof(magic)) != 0 || header[0] != 2u)
    {
        error = "not a stereo reference: " + file.string();
        return false;
    }
    render.left.resize(header[1]);
    render.right.resize(header[1]);
    for (std::uint32_t i = 0; i < header[1]; ++i)
    {
        float frame[2] = {};
        in.read(reinterpret_cast<char*>(frame), sizeof(frame));
        render.left[i] = frame[0];
        render.right[i] = frame[1];
    }
    // Once a read fails the stream stays failed and later frames remain 0, so one check after the
    // loop covers them all.
    if (!in)
    {
        error = "a reference cut short: " + file.string();
        return false;
    }
    return true;
}
} // namespace

// Gives the largest absolute sample of both channels, or 0 for an empty render. NaN is passed
// over, because std::max keeps its first argument when the comparison is false.
float StereoRender::peak() const
{
    float peak = 0.0f;
    for (const std::vector<float>* channel : {&left, &right})
        for (const float s : *channel)
            peak = std::max(peak, std::fabs(s));
    return peak;
}

// PLUME_TEST_DATA replaces the directory built into the binary. The suffix is joined to the name
// as text, so a name with a dot keeps it: "a.b" becomes "a.b.f32".
std::filesystem::path goldenPath(const std::string& folder, const std::string& name)
{
    const char* root = std::getenv("PLUME_TEST_DATA");
    const std::filesystem::path data = root != nullptr ? root : PLUME_GOLDEN_DATA_DIR;
    return data / folder / "golden" / (name + ".f32");
}

::testing::AssertionResult matchesGolden(const std::filesystem::path& file, const StereoRender& render,
                                         double tolerance)
{
    // Has to come first, since both writing and comparing index the two channels with one frame
    // number.
    if (render.left.size() != render.right.size())
        return ::testing::AssertionFailure() << "the channels differ in length";
    const char* write = std::getenv("PLUME_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1")
    {
        if (!writeReference(file, render)) return ::testing::AssertionFailure() << "cannot write " << file;
        return ::testing::AssertionSuccess() << "wrote " << file;
    }
    StereoRender reference;
    std::string error;
    if (!readReference(file, reference, error)) return ::testing::AssertionFailure() << error;
    if (reference.frames() != render.frames())
        return ::testing::AssertionFailure()
               << "the render has " << render.frames() << " frames, the reference " << reference.frames();
    // PLUME_GOLDEN_EXACT=1 asks for identical samples, to see whether a change reordered anything.
    const char* exact = std::getenv("PLUME_GOLDEN_EXACT");
    if (exact != nullptr && std::string(exact) == "1") tolerance = 0.0;
    // The tolerance is relative: 0.001 with a reference peak of 0.5 allows 0.0005. A silent
    // reference gives a bound of 0, so any difference from it fails.
    const double bound = tolerance * static_cast<double>(reference.peak());
    std::size_t different = 0;
    std::size_t outside = 0;
    std::size_t first = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < render.frames(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float got = c == 0 ? render.left[i] : render.right[i];
            const float want = c == 0 ? reference.left[i] : reference.right[i];
            // NaN never matches: a reference holds none.
            if (got == want) continue;
            ++different;
            const double error = std::fabs(static_cast<double>(got) - static_cast<double>(want));
            // Written as a negation so that a NaN error, for which each ordered comparison is
            // false, counts as outside the bound.
            if (!(error <= bound))
            {
                // Keeps the frame of the first failure, while outside counts samples, so one frame
                // can add two.
                if (outside == 0) first = i;
                ++outside;
            }
            if (!(error <= worst)) worst = error;
        }
    if (outside != 0)
    {
        std::ostringstream text;
        text << outside << " samples differ by more than " << bound << " (first at frame " << first
             << ", worst " << worst << ") from " << file;
        return ::testing::AssertionFailure() << text.str();
    }
    return ::testing::AssertionSuccess() << different << " samples not identical, worst " << worst;
}
} // namespace TestSupport

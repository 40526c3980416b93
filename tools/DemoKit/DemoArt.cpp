/*
 * Computes each picture pixel by pixel from its coordinates, encodes it as a PNG with zlib and
 * writes it to a folder. The picture functions share the small colour helpers at the top, which
 * turn 0xRRGGBB colours into the 0xRRGGBBAA pixels of a Picture. Pictures with two states are
 * drawn as one tall image, with the second state below the first. writeArt runs the whole chain:
 * it builds the pictures, passes each to encodePng and stops at the first that fails.
 */
#include "tools/DemoKit/DemoArt.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>

namespace DemoKit
{
namespace
{
// Moves the colour up one byte and fills in full alpha: 0x14171C becomes 0x14171CFF.
constexpr std::uint32_t opaque(std::uint32_t rgb)
{
    return rgb << 8 | 0xFFu;
}

// The mask keeps an alpha outside 0 to 255 from spilling into the colour bytes. 0xE8B450 with
// alpha 200 gives 0xE8B450C8.
constexpr std::uint32_t withAlpha(std::uint32_t rgb, int alpha)
{
    return rgb << 8 | std::uint32_t(alpha & 0xFF);
}

/** 0xRRGGBB from channels in 0..1. */
std::uint32_t rgbOf(double r, double g, double b)
{
    // Clamping comes first, so a channel cannot overflow into its neighbour. 0.5 becomes 127.5 and
    // rounds to 128.
    auto channel = [](double v) { return std::uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return channel(r) << 16 | channel(g) << 8 | channel(b);
}

/** A key filmstrip: two frames of width by frameHeight, filled with idle then pressed, each
    bordered left, right and below. */
Picture keyStrip(int width, int frameHeight, std::uint32_t idle)
{
    Picture strip{width, frameHeight * 2, {}};
    // The pixels are written by index below, so the vector needs its full size first.
    strip.pixels.resize(std::size_t(width) * std::size_t(strip.height));
    for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < width; ++x)
            {
                // The top row has no border, so a key seems to continue upwards.
                const bool border = x == 0 || x == width - 1 || y == frameHeight - 1;
                const std::uint32_t fill = frame == 0 ? idle : keyPressedColour;
                // The second frame starts frameHeight rows down. In the white key, x = 3 and y = 0
                // of frame 1 land at 40 * 9 + 3 = 363.
                strip.pixels[std::size_t(frame * frameHeight + y) * std::size_t(width) + std::size_t(x)] =
                    opaque(border ? keyBorderColour : fill);
            }
    return strip;
}

/** The meter's colour at height t (0 bottom, 1 top): green, yellow at two thirds, then red. */
std::uint32_t meterColour(double t, double brightness)
{
    // Both branches meet at the knee with red 0.95 and green 0.9, so there is no visible step.
    // Above it green falls to 0.15 at the top, which turns yellow into red.
    const double knee = 2.0 / 3.0;
    double r = 0, g = 0, b = 0.1;
    if (t < knee)
    {
        r = 0.15 + 0.8 * (t / knee);
        g = 0.8 + 0.1 * (t / knee);
    }
    else
    {
        r = 0.95;
        g = 0.9 * (1.0 - (t - knee) / (1.0 - knee)) + 0.15 * ((t - knee) / (1.0 - knee));
    }
    return rgbOf(r * brightness, g * brightness, b * brightness);
}

// Writes the highest byte first, as PNG wants its integers. It also puts a 0xRRGGBBAA pixel out in
// the order R, G, B, A.
void putBE32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// That is why start is taken after the length is written. The type must have four characters.
void putChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    putBE32(out, std::uint32_t(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + start, uInt(out.size() - start));
    putBE32(out, std::uint32_t(crc));
}
} // namespace

Picture whiteKeyPicture()
{
    return keyStrip(9, 40, whiteKeyColour);
}

Picture blackKeyPicture()
{
    return keyStrip(5, 24, blackKeyColour);
}

Picture padActivePicture()
{
    constexpr int side = 36;
    Picture pad{side, side, {}};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            // Distance to the nearest side, 0 at the very edge. With a rim of 4, (2, 10) gives 2
            // and belongs to the rim, while (10, 10) gives 10 and gets the lighter middle.
            const int edge = std::min({x, y, side - 1 - x, side - 1 - y});
            pad.pixels.push_back(withAlpha(padActiveColour, edge < padActiveRimWidth ? padActiveRimAlpha
                                                                                     : padActiveInnerAlpha));
        }
    return pad;
}

Picture vuMeterPicture()
{
    constexpr int width = 12;
    constexpr int frameHeight = 100;
    constexpr std::uint32_t frameColour = 0x0B0D10;
    Picture meter{width, frameHeight * 2, {}};
    for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < width; ++x)
            {
                const bool border = x == 0 || x == width - 1 || y == 0 || y == frameHeight - 1;
                // Segments of four rows with a dark gap between them, as a lamp meter has.
                const bool gap = y % 4 == 0;
                // Maps the rows inside the border to 0..1 from the bottom up: y = 98 gives 0 / 97
                // = 0 and y = 1 gives 97 / 97 = 1. Rows 0 and 99 would fall outside that range,
                // but they are border and do not use t.
                const double t = double(frameHeight - 2 - y) / double(frameHeight - 3);
                const double brightness = frame == 0 ? 0.22 : 1.0;
                meter.pixels.push_back(opaque(border || gap ? frameColour : meterColour(t, brightness)));
            }
    return meter;
}

Picture midiLedPicture()
{
    constexpr int side = 14;
    constexpr double radius = 6.0;
    Picture lamp{side, side * 2, {}};
    for (int frame = 0; frame < 2; ++frame)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
            {
                // Coverage by 4 by 4 samples, so that the rim is smooth.
                int inside = 0;
                // Sums how close the covered samples are to the centre: 1 in the middle, 0 at the
                // rim.
                double glow = 0.0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                    {
                        // Samples sit at 0.125, 0.375, 0.625 and 0.875 within the pixel, measured
                        // from the middle of the lamp.
                        const double dx = x + (sx + 0.5) / 4.0 - side / 2.0;
                        const double dy = y + (sy + 0.5) / 4.0 - side / 2.0;
                        const double distance = std::sqrt(dx * dx + dy * dy);
                        if (distance <= radius)
                        {
                            ++inside;
                            glow += 1.0 - distance / radius;
                        }
                    }
                // The share of covered samples becomes the alpha: 16 of 16 give 255, 8 give 128,
                // and 0 leave the pixel fully transparent.
                const int alpha = int(std::lround(inside * 255.0 / 16.0));
                // The mean is over covered samples only, so a rim pixel is softened by its alpha
                // and not darkened as well. The test avoids a division by zero outside the lamp.
                const double centre = inside > 0 ? glow / inside : 0.0;
                const std::uint32_t rgb =
                    frame == 0 ? rgbOf(0.16 + 0.06 * centre, 0.14 + 0.05 * centre, 0.1)
                               : rgbOf(0.55 + 0.45 * centre, 0.9 + 0.1 * centre, 0.25 + 0.55 * centre);
                lamp.pixels.push_back(withAlpha(rgb, alpha));
            }
    return lamp;
}

std::vector<std::uint8_t> encodePng(const Picture& picture)
{
    // Each row: filter type 0, then RGBA bytes.
    std::vector<std::uint8_t> rows;
    // Four bytes per pixel plus one filter byte per row: the lamp, 14 by 28, needs 28 * 57 = 1596
    // bytes.
    rows.reserve(std::size_t(picture.height) * (std::size_t(picture.width) * 4 + 1));
    for (int y = 0; y < picture.height; ++y)
    {
        rows.push_back(0);
        for (int x = 0; x < picture.width; ++x)
            putBE32(rows, picture.at(x, y));
    }
    // Starts as the worst-case size, which the buffer needs. compress2 replaces it with the real
    // size, and the buffer is then cut to that.
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), uLong(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    packed.resize(packedSize);

    // The fixed signature that starts every PNG file. The header, data and end chunks must follow
    // in this order.
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    putBE32(header, std::uint32_t(picture.width));
    putBE32(header, std::uint32_t(picture.height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter, no interlace
    putChunk(png, "IHDR", header);
    putChunk(png, "IDAT", packed);
    // The end chunk has no data but still carries a zero length, its type and a checksum.
    putChunk(png, "IEND", {});
    return png;
}

bool writeArt(const std::filesystem::path& folder, std::string& error)
{
    std::error_code made;
    // The error code keeps this call from throwing. A folder that could not be made shows up
    // below, when the first file fails to open.
    std::filesystem::create_directories(folder, made);
    const std::pair<const char*, Picture> pictures[] = {{"whiteKey.png", whiteKeyPicture()},
                                                        {"blackKey.png", blackKeyPicture()},
                                                        {"padActive.png", padActivePicture()},
                                                        {"vuMeter.png", vuMeterPicture()},
                                                        {"midiLed.png", midiLedPicture()}};
    for (const auto& [name, picture] : pictures)
    {
        const auto bytes = encodePng(picture);
        const auto path = folder / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Empty bytes mean that the compression failed, and the stream state covers a file that
        // could not be opened. Pictures written before the failure stay in the folder.
        if (bytes.empty() || !out)
        {
            error = "cannot write " + path.string();
            return false;
        }
    }
    return true;
}
} // namespace DemoKit

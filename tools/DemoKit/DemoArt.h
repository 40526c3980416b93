#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

/** The demo skin's pictures, drawn in code at build time: the keyboard's key filmstrips, the lit
    pad, a level meter and a MIDI lamp. Filmstrips hold their frames stacked, frame 0 on top. */
namespace DemoKit
{
/** Pixels as 0xRRGGBBAA, row after row from the top. */
struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};

// The colours the pictures share with the demo skin, as 0xRRGGBB.
constexpr std::uint32_t keyBorderColour = 0x4A5262;
constexpr std::uint32_t whiteKeyColour = 0xE8E2D0;
constexpr std::uint32_t blackKeyColour = 0x14171C;
constexpr std::uint32_t keyPressedColour = 0xE8B450;
constexpr std::uint32_t padActiveColour = 0xE8B450;
/** The lit pad's opacity: a stronger rim, a lighter middle. */
constexpr int padActiveRimAlpha = 200;
constexpr int padActiveInnerAlpha = 90;
constexpr int padActiveRimWidth = 4;

/** A white key, 9 by 40 per frame: idle, then pressed; a border left, right and below. */
Picture whiteKeyPicture();
/** A black key, 5 by 24 per frame, drawn as the white one. */
Picture blackKeyPicture();
/** The lit pad, 36 by 36, laid over the pad's own background while it is held. */
Picture padActivePicture();
/** A vertical level meter, 12 by 100 per frame: unlit (dark), then fully lit, green at the bottom
    through yellow to red at the top. */
Picture vuMeterPicture();
/** A round lamp, 14 by 14 per frame: off (dark), then on (lit). */
Picture midiLedPicture();

/** The picture as an 8-bit RGBA PNG; empty when zlib fails. */
std::vector<std::uint8_t> encodePng(const Picture& picture);

/** Writes every picture as a PNG into folder ("whiteKey.png", "blackKey.png", "padActive.png",
    "vuMeter.png", "midiLed.png"); false with a reason in error. */
bool writeArt(const std::filesystem::path& folder, std::string& error);
} // namespace DemoKit

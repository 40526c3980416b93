/*
 * Wraps a JUCE ARGB image as a bitmap measured in points, with a scale factor that links points to
 * pixels. PNG bytes pass from a header check through a size budget to libpng, and the decoded
 * pixels become an image at scale 1; a file is loaded whole and takes the same path. Sizes in
 * points are worked out from the image on demand, so only the image and the factor are stored.
 */
#include "platform/gui/CBitmap.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Platform
{
namespace
{
// Rounds up so that a fractional size is fully covered; the tiny subtraction keeps floating-point
// noise from adding a pixel. 10 points at scale 1.5 give 15 pixels, 10.1 points (15.15) give 16. A
// product that is not finite gives 1.
int pixelsFor(double points, double scale)
{
    const double pixels = std::ceil(points * scale - 1.0e-9);
    return std::clamp(static_cast<int>(std::isfinite(pixels) ? pixels : 1.0), 1, 16384);
}
} // namespace

// A scale that is zero, negative or NaN becomes 1, since sizes in points are later divided by it.
CBitmap::CBitmap(double width, double height, double scale)
    : data(std::make_unique<Pixels>()), scaleFactor(scale > 0.0 ? scale : 1.0)
{
    data->image =
        juce::Image(juce::Image::ARGB, pixelsFor(width, scaleFactor), pixelsFor(height, scaleFactor), true);
}

CBitmap::CBitmap(std::unique_ptr<Pixels> pixels, double scale) : data(std::move(pixels)), scaleFactor(scale)
{
}

CBitmap::~CBitmap() = default;

namespace
{
/** PNG bytes into an image, through libpng's own checked reader: JUCE's reader, built against
    the system libpng, crashes on damaged files. */
juce::Image decodePNG(const void* bytes, std::size_t size)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes, size)) return {};
    // Asking for RGBA makes libpng convert other colour types, so the loop below has one layout to
    // read.
    png.format = PNG_FORMAT_RGBA;
    // Checked on the size libpng itself read and before the buffer is allocated; at 4 bytes a
    // pixel the largest one is 64 MiB.
    if (!CBitmap::fitsPictureBudget(png.width, png.height))
    {
        png_image_free(&png);
        return {};
    }
    std::vector<png_byte> rgba(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr))
    {
        png_image_free(&png);
        return {};
    }
    const int width = static_cast<int>(png.width);
    const int height = static_cast<int>(png.height);
    juce::Image image(juce::Image::ARGB, width, height, false);
    juce::Image::BitmapData out(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const png_byte* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            juce::PixelARGB pixel(p[3], p[0], p[1], p[2]);
            // JUCE's ARGB images hold premultiplied colour while PNG samples are not: red 200 at
            // alpha 128 is stored as about 100.
            pixel.premultiply();
            *reinterpret_cast<juce::PixelARGB*>(out.getPixelPointer(x, y)) = pixel;
        }
    return image;
}
} // namespace

bool CBitmap::readPNGSize(const void* data, std::size_t size, std::uint32_t& width, std::uint32_t& height)
{
    // The signature, then the IHDR chunk: length 13, type, width and height big-endian.
    static const unsigned char start[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                            0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // 24 bytes reach the end of the height: 8 of signature, 8 of chunk length and type, 4 each for
    // the two sides. On false the outputs are left untouched.
    if (data == nullptr || size < 24 || std::memcmp(data, start, sizeof(start)) != 0) return false;
    const auto* b = static_cast<const unsigned char*>(data);
    const auto word = [b](std::size_t at)
    {
        return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
               (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
    };
    width = word(16);
    height = word(20);
    return true;
}

bool CBitmap::fitsPictureBudget(std::uint32_t width, std::uint32_t height)
{
    // Both limits apply: 16384 x 1024 is exactly the 16777216 pixels allowed, while 16384 x 1025
    // is refused although each side fits.
    return width > 0 && height > 0 && width <= longestPictureSide && height <= longestPictureSide &&
           std::uint64_t(width) * height <= largestPicturePixels;
}

SharedPointer<CBitmap> CBitmap::fromBytes(const void* bytes, std::size_t size)
{
    if (!bytes || size == 0) return {};
    // The header is read first: a small file may declare a picture of gigabytes.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (readPNGSize(bytes, size, width, height) && !fitsPictureBudget(width, height)) return {};
    auto image = decodePNG(bytes, size);
    if (!image.isValid()) return {};
    auto pixels = std::make_unique<Pixels>();
    pixels->image = std::move(image);
    // Adopts the reference the new object is born with, so the count stays at 1.
    return SharedPointer<CBitmap>(new CBitmap(std::move(pixels), 1.0), true);
}

SharedPointer<CBitmap> CBitmap::fromFile(const std::string& path)
{
    juce::MemoryBlock block;
    if (!juce::File(juce::String::fromUTF8(path.c_str())).loadFileAsData(block)) return {};
    return fromBytes(block.getData(), block.getSize());
}

double CBitmap::getWidth() const
{
    return data->image.getWidth() / scaleFactor;
}

double CBitmap::getHeight() const
{
    return data->image.getHeight() / scaleFactor;
}

int CBitmap::getPixelWidth() const
{
    return data->image.getWidth();
}

int CBitmap::getPixelHeight() const
{
    return data->image.getHeight();
}

CColor CBitmap::getPixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= getPixelWidth() || y >= getPixelHeight()) return {0, 0, 0, 0};
    return Detail::fromJuce(data->image.getPixelAt(x, y));
}

void CBitmap::setPixel(int x, int y, CColor colour)
{
    if (x < 0 || y < 0 || x >= getPixelWidth() || y >= getPixelHeight()) return;
    data->image.setPixelAt(x, y, Detail::toJuce(colour));
}

void CBitmap::copyPixelsFrom(const CBitmap& other)
{
    // Copying onto itself must stop here, as the clear below would wipe the source.
    if (&other == this) return;
    // Drawing blends over what is there, so without the clear old pixels would show through
    // transparent ones.
    data->image.clear(data->image.getBounds());
    juce::Graphics g(data->image);
    g.drawImage(other.data->image, data->image.getBounds().toFloat());
}

std::vector<std::uint8_t> CBitmap::encodePNG() const
{
    juce::MemoryOutputStream stream;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(data->image, stream)) return {};
    const auto* begin = static_cast<const std::uint8_t*>(stream.getData());
    return {begin, begin + stream.getDataSize()};
}

bool CBitmap::saveAsPNG(const std::string& path) const
{
    const auto bytes = encodePNG();
    if (bytes.empty()) return false;
    juce::File file(juce::String::fromUTF8(path.c_str()));
    return file.replaceWithData(bytes.data(), bytes.size());
}

void CBitmap::draw(CDrawContext& context, const CRect& rect, const CPoint& offset, float alpha)
{
    context.drawBitmap(*this, rect, offset, alpha);
}
} // namespace Platform

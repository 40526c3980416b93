#include "platform/gui/CBitmap.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <algorithm>
#include <cmath>

namespace Platform
{
namespace
{
int pixelsFor(double points, double scale)
{
    const double pixels = std::ceil(points * scale - 1.0e-9);
    return std::clamp(static_cast<int>(std::isfinite(pixels) ? pixels : 1.0), 1, 16384);
}
} // namespace

CBitmap::CBitmap(double width, double height, double scale)
    : data(std::make_unique<Pixels>()), scaleFactor(scale > 0.0 ? scale : 1.0)
{
    data->image = juce::Image(juce::Image::ARGB, pixelsFor(width, scaleFactor), pixelsFor(height, scaleFactor), true);
}

CBitmap::CBitmap(std::unique_ptr<Pixels> pixels, double scale) : data(std::move(pixels)), scaleFactor(scale) {}

CBitmap::~CBitmap() = default;

SharedPointer<CBitmap> CBitmap::fromBytes(const void* bytes, std::size_t size)
{
    if (!bytes || size == 0) return {};
    auto image = juce::ImageFileFormat::loadFrom(bytes, size);
    if (!image.isValid()) return {};
    auto pixels = std::make_unique<Pixels>();
    pixels->image = image.convertedToFormat(juce::Image::ARGB);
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
    if (&other == this) return;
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

#pragma once

#include "platform/gui/CBaseObject.h"
#include "platform/gui/GuiTypes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Platform
{
class CDrawContext;

/** A bitmap of width x height points; with a scale factor of 2 it holds twice as many pixels
    on each side. Decoded from PNG bytes, or blank and drawn into through an offscreen context. */
class CBitmap : public CBaseObject
{
public:
    /** A transparent bitmap; sizes below 1 pixel become 1. */
    CBitmap(double width, double height, double scaleFactor = 1.0);
    ~CBitmap() override;
    PLUME_GUI_CLASS(CBitmap, CBaseObject)

    /** The most pixels one picture may have: 4096 x 4096, or a filmstrip of as many. */
    static constexpr std::uint64_t largestPicturePixels = std::uint64_t(4096) * 4096;
    /** The most pixels on one side of a picture. */
    static constexpr std::uint32_t longestPictureSide = 16384;

    /** The size PNG bytes declare in their header, read without decoding anything; false when
        they do not begin as a PNG image does. */
    static bool readPNGSize(const void* data, std::size_t size, std::uint32_t& width, std::uint32_t& height);
    /** Whether a picture of that size may be decoded (see largestPicturePixels). */
    static bool fitsPictureBudget(std::uint32_t width, std::uint32_t height);

    /** The bitmap in PNG bytes at scale 1; none when they hold no readable PNG image or one
        larger than a picture may be. */
    static SharedPointer<CBitmap> fromBytes(const void* data, std::size_t size);
    /** The bitmap of an image file; none when it cannot be read or decoded. */
    static SharedPointer<CBitmap> fromFile(const std::string& path);

    double getWidth() const;
    double getHeight() const;
    double getScaleFactor() const { return scaleFactor; }
    int getPixelWidth() const;
    int getPixelHeight() const;

    /** The pixel at (x, y) in pixels, not premultiplied; transparent outside. */
    CColor getPixel(int x, int y) const;
    void setPixel(int x, int y, CColor colour);
    /** Copies other's pixels over this bitmap's, scaled to its size. */
    void copyPixelsFrom(const CBitmap& other);

    std::vector<std::uint8_t> encodePNG() const;
    /** Writes a PNG file; false when it cannot be written. */
    bool saveAsPNG(const std::string& path) const;

    /** Draws the bitmap into rect, starting at offset inside the bitmap, at the given opacity. */
    void draw(CDrawContext& context, const CRect& rect, const CPoint& offset = {}, float alpha = 1.0f);

    struct Pixels;
    Pixels& pixels() { return *data; }
    const Pixels& pixels() const { return *data; }

private:
    CBitmap(std::unique_ptr<Pixels> pixels, double scaleFactor);
    std::unique_ptr<Pixels> data;
    double scaleFactor;
};
} // namespace Platform

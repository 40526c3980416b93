#pragma once

#include "platform/gui/CBaseObject.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform
{
enum CTxtFace : std::int32_t
{
    kNormalFace = 0,
    kBoldFace = 1 << 1,
    kItalicFace = 1 << 2,
    kUnderlineFace = 1 << 3,
};

/** A font by family name, size in points and style. The family is looked up among the fonts
    registered from bytes, then the system's; the kit's fallback family draws any other name. */
class CFontDesc : public CBaseObject
{
public:
    CFontDesc(std::string name = "DejaVu Sans", double size = 12.0, std::int32_t style = kNormalFace)
        : name(std::move(name)), size(size), style(style)
    {
    }
    PLUME_GUI_CLASS(CFontDesc, CBaseObject)

    const std::string& getName() const { return name; }
    double getSize() const { return size; }
    std::int32_t getStyle() const { return style; }
    void setName(std::string value) { name = std::move(value); }
    void setSize(double value) { size = value; }
    void setStyle(std::int32_t value) { style = value; }

    /** "family-size", e.g. "arial-12"; the size is the text after the last '-'. A text without a
        readable positive size gives the family with size 12; an empty family the fallback family. */
    static CFontDesc fromString(const std::string& text);
    std::string toString() const;

    /** Registers TrueType bytes for the process under a family name (compared case-insensitively);
        false when the bytes hold no font. A later registration of the name replaces the earlier. */
    static bool registerFontData(const std::string& family, const void* data, std::size_t size);
    /** Whether a family is registered from bytes or known to the system. */
    static bool isFamilyAvailable(const std::string& family);

    CFontDesc(const CFontDesc& other) : CBaseObject(), name(other.name), size(other.size), style(other.style)
    {
    }
    CFontDesc& operator=(const CFontDesc& other)
    {
        name = other.name;
        size = other.size;
        style = other.style;
        return *this;
    }

private:
    std::string name;
    double size;
    std::int32_t style;
};
} // namespace Platform

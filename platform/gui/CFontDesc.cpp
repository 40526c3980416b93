/*
 * Turns a family name, size and style into a JUCE font, and holds the process-wide table of
 * typefaces registered from bytes. Names are lowercased before they are stored or looked up, so a
 * font registered as "Arial" is found as "ARIAL". Registering a font, asking for a family and
 * making a font share one registry, and each holds its mutex while using it.
 */
#include "platform/gui/CFontDesc.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

namespace Platform
{
namespace
{
std::string lowered(std::string text)
{
    // The cast is needed because std::tolower is undefined for negative values, which UTF-8 bytes
    // above 127 become where char is signed.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

struct FontRegistry
{
    std::mutex mutex;
    std::map<std::string, juce::Typeface::Ptr> registered;
    std::set<std::string> system;
    bool systemListed = false;
    juce::Typeface::Ptr fallback;
    bool fallbackLoaded = false;

    static FontRegistry& get()
    {
        static FontRegistry registry;
        return registry;
    }

    // Call with the mutex held, as the first call fills the set. The system is scanned once per
    // process, so a font installed later is not seen.
    const std::set<std::string>& systemFamilies()
    {
        if (!systemListed)
        {
            systemListed = true;
            for (const auto& name : juce::Font::findAllTypefaceNames())
                system.insert(lowered(name.toStdString()));
        }
        return system;
    }

    /** DejaVu Sans read from its file, so that text draws the same wherever the package is. */
    juce::Typeface::Ptr fallbackTypeface()
    {
        if (!fallbackLoaded)
        {
            // Set before the files are tried, so a failed load is remembered as null and the disk
            // is not read again for each font.
            fallbackLoaded = true;
            for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                     "/usr/share/fonts/dejavu/DejaVuSans.ttf"})
            {
                juce::MemoryBlock block;
                if (juce::File(path).loadFileAsData(block) && block.getSize() > 0)
                {
                    fallback = juce::Typeface::createSystemTypefaceFor(block.getData(), block.getSize());
                    if (fallback) break;
                }
            }
        }
        return fallback;
    }
};
} // namespace

CFontDesc CFontDesc::fromString(const std::string& text)
{
    // Splitting at the last dash keeps dashes inside the family: "noto-sans-14" gives "noto-sans"
    // at 14.
    const auto dash = text.rfind('-');
    std::string family = dash == std::string::npos ? text : text.substr(0, dash);
    double size = 12.0;
    if (dash != std::string::npos)
    {
        const std::string number = text.substr(dash + 1);
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        // Text after the number is ignored, so "arial-12px" gives 12. "arial-bold" and
        // "arial-1000" both keep the default 12, the first for lack of a number, the second for
        // being out of range.
        if (end != number.c_str() && value > 0.0 && value < 1000.0) size = value;
    }
    if (family.empty()) family = "DejaVu Sans";
    return CFontDesc(family, size);
}

std::string CFontDesc::toString() const
{
    // A whole size is written without decimals and others with two: 12 gives "-12", 12.5 gives
    // "-12.50". The style is not written, so it is lost on a round trip through fromString.
    juce::String number(size, size == static_cast<int>(size) ? 0 : 2);
    return name + "-" + number.toStdString();
}

namespace
{
/** Whether FreeType reads a face with glyphs and a character map from the bytes: JUCE takes the
    first character map of whatever FreeType opens and crashes on bytes that hold no font. */
bool holdsFont(const void* data, std::size_t size)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool ok = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(data), static_cast<FT_Long>(size), 0,
                                 &face) == 0;
    if (ok) ok = face->num_charmaps > 0 && face->num_glyphs > 0;
    // The face goes before the library that owns it; the other order would release the face twice.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}
} // namespace

bool CFontDesc::registerFontData(const std::string& family, const void* data, std::size_t size)
{
    // The cheap checks run first, so FreeType never parses null, empty or over 64 MiB input.
    // Parsing also happens before the lock is taken, so it does not hold up other threads.
    if (!data || size == 0 || size > 64u * 1024u * 1024u || !holdsFont(data, size)) return false;
    auto typeface = juce::Typeface::createSystemTypefaceFor(data, size);
    if (!typeface) return false;
    auto& registry = FontRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.registered[lowered(family)] = typeface;
    return true;
}

bool CFontDesc::isFamilyAvailable(const std::string& family)
{
    auto& registry = FontRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto key = lowered(family);
    return registry.registered.count(key) != 0 || registry.systemFamilies().count(key) != 0;
}

juce::Font Detail::fontFor(const CFontDesc& desc)
{
    auto& registry = FontRegistry::get();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const float points = static_cast<float>(desc.getSize() > 0.0 ? desc.getSize() : 12.0);
    const auto key = lowered(desc.getName());
    juce::Font font;
    // A registered typeface wins even over a system family of the same name. "dejavu sans" skips
    // the system lookup and goes to the font file; if that cannot be loaded, the default
    // juce::Font stays.
    if (auto it = registry.registered.find(key); it != registry.registered.end())
        font = juce::Font(it->second);
    else if (key != "dejavu sans" && registry.systemFamilies().count(key) != 0)
    {
        // The flags are translated one by one because the values differ: kBoldFace is 2, which is
        // italic in JUCE. Only system families get them; registered and fallback typefaces are
        // used as they are.
        int style = juce::Font::plain;
        if (desc.getStyle() & kBoldFace) style |= juce::Font::bold;
        if (desc.getStyle() & kItalicFace) style |= juce::Font::italic;
        font = juce::Font(juce::String::fromUTF8(desc.getName().c_str()), points, style);
    }
    else if (auto fallback = registry.fallbackTypeface())
        font = juce::Font(fallback);
    if (desc.getStyle() & kUnderlineFace) font.setUnderline(true);
    // Sets the size for every branch, since the typeface constructors above were given none.
    return font.withPointHeight(points);
}
} // namespace Platform

// Skin text from anywhere: the ".properties" reader and every value parser must take it without
// crashing, and what the reader keeps is UTF-8.
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"
#include "ui/widgets/SkinValues.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// libFuzzer calls this many times in one process. An input fails by crashing or by reaching
// abort(); the return value is 0 for every input that gets through.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The bytes have no terminating zero and may be empty, so the length has to travel with them.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Vuvazi::PropertiesLoader loader;
    loader.load(text);

    auto& store = Vuvazi::GuiProperties::get();
    // The store outlives the call. Clearing it first, and again at the end, keeps a result from
    // depending on earlier inputs.
    store.clear();
    store.mergeLoader(loader);
    for (const auto& [key, value] : loader.entries())
    {
        std::string copy = key;
        // A true result means that the text still needed repair, so the reader kept something that
        // was not UTF-8. The copy is there because the entries are const.
        if (Vuvazi::sanitiseUtf8(copy)) std::abort();
        copy = value;
        if (Vuvazi::sanitiseUtf8(copy)) std::abort();

        // The parsers' results are ignored, since any answer is fine for arbitrary text as long as
        // the call returns.
        Platform::CColor colour;
        Vuvazi::SkinValues::parseColour(value, colour);
        bool flag = false;
        Vuvazi::SkinValues::parseBool(value, flag);
        int number = 0;
        Vuvazi::SkinValues::parseInt(value, number);
        float real = 0.0f;
        Vuvazi::SkinValues::parseFloat(value, real);
        Platform::CPoint point;
        Vuvazi::SkinValues::parsePoint(value, 1.5, point);
        Platform::CFontDesc font;
        Vuvazi::SkinValues::parseFont(value, font);
        Platform::CHoriTxtAlign align = Platform::kLeftText;
        Vuvazi::SkinValues::parseAlign(value, align);

        // Each key as a class and as a property, through the template fallback.
        const auto dot = key.find('.');
        // Splits at the first dot: "a.b.c" gives class "a" and property "b.c". Without a dot the
        // whole key is the class and the property is empty.
        const std::string_view className = std::string_view(key).substr(0, dot);
        const std::string_view property =
            dot == std::string::npos ? std::string_view() : std::string_view(key).substr(dot + 1);
        store.lookupColor(className, property, {});
        store.lookupRect(className, property, {0, 0, 1, 1});
        store.lookupFont(className, property, font);
        store.lookupInt(className, property, 0);
    }
    store.clear();
    return 0;
}

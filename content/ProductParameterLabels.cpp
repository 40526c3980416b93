/*
 * Gives a fixed set of host parameters display words in place of numbers, and reads those words
 * back. Both directions find their pair of words through the same index lookup, so a word shown
 * for a parameter reads back as 1 or 0, and an index without a pair gives null or nothing.
 */
#include "content/ProductParameterLabels.h"

#include "framework/modules/ValueFormatters.h"

namespace Reru
{
namespace
{
struct LabelPair
{
    const char* atLeastHalf;
    const char* otherwise;
};

// The pairs are static, so the returned pointer stays valid after the call.
const LabelPair* labelsFor(int index)
{
    static constexpr LabelPair onOff{"ON", "OFF"};
    static constexpr LabelPair crunch{"CRUNCH", "PUNCH"};
    static constexpr LabelPair dark{"DARK", "BRIGHT"};
    static constexpr LabelPair dirty{"DIRTY", "CLEAN"};
    static constexpr LabelPair digital{"DIGITAL", "ANALOG"};
    // Here "ON" is the lower word: typed for index 27 it reads as 0, while for index 4 it reads as
    // 1.
    static constexpr LabelPair bypass{"BYPASS", "ON"};
    switch (index)
    {
    case 4:
    case 6:
    case 9:
    case 12:
    case 15:
    case 18:
    case 21:
    case 24:
    case 26:
    case 29:
    case 30:
    case 35:
    case 36:
        return &onOff;
    case 8:
    case 11:
    case 14:
        return &crunch;
    case 17:
        return &dark;
    case 20:
        return &dirty;
    case 23:
        return &digital;
    case 27:
        return &bypass;
    default:
        return nullptr;
    }
}
} // namespace

std::optional<float> readProductParameterLabel(int index, std::string_view text)
{
    const LabelPair* labels = labelsFor(index);
    if (labels == nullptr) return std::nullopt;
    const auto named = [&text](const char* label)
    { return Vuvazi::sameLetters(Vuvazi::trimmedText(text), label); };
    if (named(labels->atLeastHalf)) return 1.0f;
    if (named(labels->otherwise)) return 0.0f;
    return std::nullopt;
}

const char* getProductParameterLabel(int index, float value)
{
    const LabelPair* labels = labelsFor(index);
    if (labels == nullptr) return nullptr;
    // A comparison with NaN is false, so NaN takes the right-hand label.
    return value >= 0.5f ? labels->atLeastHalf : labels->otherwise;
}
} // namespace Reru

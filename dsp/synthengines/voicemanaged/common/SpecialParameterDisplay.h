#pragma once

#include "dsp/foundation/ParameterText.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

namespace Duzar::Ruzave
{
/** A parameter type T that shows Count chosen normalised values as fixed words ("OFF") and reads
    those words back to the same values; every other value, and everything else, is T's. Value
    is the type the special values are given in, Argument the type of the normalised value the
    text operations receive (the comparison is exact, in that type), Word the type the words
    are given in; the object keeps its own copies of the words. */
template <typename T, std::size_t Count, typename Value, typename Argument, typename Word>
class SpecialParameterDisplay : public T
{
    static_assert(Count > 0, "a special display needs at least one special value");

public:
    /** baseArguments construct T. */
    template <typename... BaseArguments>
    SpecialParameterDisplay(const std::array<Value, Count>& values, const std::array<Word, Count>& texts,
                            BaseArguments&&... baseArguments)
        : T(std::forward<BaseArguments>(baseArguments)...)
    {
        for (std::size_t i = 0; i < Count; ++i)
        {
            specialValues[i] = Argument(values[i]);
            specialTexts[i] = copyOf(texts[i]);
        }
    }

    void valueToText(char* text, size_t size, float x) const override
    {
        if (const char* word = wordFor(x))
            ParameterText::copy(text, size, word);
        else
            T::valueToText(text, size, x);
    }

    /** A word stands alone, without the unit. */
    void valueWithUnitText(char* text, size_t size, float x) const override
    {
        if (const char* word = wordFor(x))
            ParameterText::copy(text, size, word);
        else
            T::valueWithUnitText(text, size, x);
    }

    /** A word matches exactly, case included; any other text is T's to read. */
    float textToNormalised(const char* text, float current) const override
    {
        if (text != nullptr)
            for (std::size_t i = 0; i < Count; ++i)
                if (std::strcmp(text, specialTexts[i].get()) == 0) return float(specialValues[i]);
        return T::textToNormalised(text, current);
    }

    Argument specialValue(std::size_t i = 0) const { return specialValues[i < Count ? i : 0]; }
    const char* specialText(std::size_t i = 0) const { return specialTexts[i < Count ? i : 0].get(); }

private:
    static std::unique_ptr<char[]> copyOf(const char* word)
    {
        const size_t length = word != nullptr ? std::strlen(word) : 0;
        std::unique_ptr<char[]> copy(new char[length + 1]);
        if (length != 0) std::memcpy(copy.get(), word, length);
        copy[length] = 0;
        return copy;
    }

    const char* wordFor(float x) const
    {
        for (std::size_t i = 0; i < Count; ++i)
            if (Argument(x) == specialValues[i]) return specialTexts[i].get();
        return nullptr;
    }

    Argument specialValues[Count];
    std::unique_ptr<char[]> specialTexts[Count];
};
} // namespace Duzar::Ruzave

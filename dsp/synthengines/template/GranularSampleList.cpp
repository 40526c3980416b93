/*
 * Forwards each conversion to the installed option list and gives a neutral answer while there is
 * none. install builds the list completely, then publishes its pointer with a release store that
 * pairs with the acquire load in current(), so readers need no lock. A published list is not
 * replaced, so a loaded pointer stays valid as long as this object. Two helpers cut out a list
 * file's text and check file names.
 */
#include "dsp/synthengines/template/GranularSampleList.h"

#include <cstring>

namespace Duzar::Ruzave::Granular
{
SampleListType::SampleListType() : vqParameterTypeInt("%d", nullptr, 0, 0, 1) {}

SampleListType::~SampleListType() = default;

bool SampleListType::install(const uint8_t* bytes, size_t size)
{
    // This test and the store below are not one atomic step, which is why callers must serialise.
    if (hasOptions()) return false;
    const std::string text = sampleListText(bytes, size);
    if (text.empty()) return false;
    owned = std::make_unique<vqParameterTypeString>(text.c_str(), -1);
    list.store(owned.get(), std::memory_order_release);
    return true;
}

void SampleListType::valueToText(char* text, size_t size, float x) const
{
    if (const vqParameterTypeString* l = current())
        l->valueToText(text, size, x);
    else if (text != nullptr && size > 0)
        text[0] = 0;
}

float SampleListType::textToNormalised(const char* text, float x) const
{
    // One load per call: testing and using separate loads could mix the two states.
    const vqParameterTypeString* l = current();
    return l != nullptr ? l->textToNormalised(text, x) : x;
}

int32_t SampleListType::normalisedToIndex(float x) const
{
    const vqParameterTypeString* l = current();
    return l != nullptr ? l->normalisedToIndex(x) : 0;
}

float SampleListType::indexToNormalised(int32_t index) const
{
    const vqParameterTypeString* l = current();
    return l != nullptr ? l->indexToNormalised(index) : 0.0f;
}

float SampleListType::stepNormalised(int32_t count, int32_t mode, float x) const
{
    const vqParameterTypeString* l = current();
    return l != nullptr ? l->stepNormalised(count, mode, x) : x;
}

int32_t SampleListType::getStepCount() const
{
    const vqParameterTypeString* l = current();
    return l != nullptr ? l->getStepCount() : 0;
}

const char* const* SampleListType::getOptions(int32_t* count) const
{
    if (const vqParameterTypeString* l = current()) return l->getOptions(count);
    if (count != nullptr) *count = 0;
    return nullptr;
}

std::string sampleListText(const uint8_t* bytes, size_t size)
{
    if (bytes == nullptr) return {};
    const void* end = std::memchr(bytes, 0, size);
    const size_t length = end != nullptr ? size_t(static_cast<const uint8_t*>(end) - bytes) : size;
    return std::string(reinterpret_cast<const char*>(bytes), length);
}

// Only the ends are trimmed: " a b.wav " gives "a b.wav". The result points into the caller's
// characters and must be copied before they go.
std::string_view plainSampleName(std::string_view name)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    if (name.empty() || name == "." || name == "..") return {};
    // The length 3 takes in the zero byte, where a plain literal would end.
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return {};
    return name;
}
} // namespace Duzar::Ruzave::Granular

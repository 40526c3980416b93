#pragma once

#include "dsp/foundation/vqParameterType.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Duzar::Ruzave::Granular
{
/** The option list of the granular engine's "Sample" row, shared by every engine of the
    process: no options until a content folder's "list.txt" is installed, then that list for
    good. The list is published once, complete, so engines on other threads read either no
    options or all of them. */
class SampleListType final : public vqParameterTypeInt
{
public:
    SampleListType();
    ~SampleListType() override;

    /** Any thread. */
    bool hasOptions() const { return current() != nullptr; }
    /** The options of a list file's bytes ("|"-separated, up to the first zero byte), unless a
        list is in place already or the text is empty. True when this call installed them.
        Callers serialise their calls. */
    bool install(const uint8_t* bytes, size_t size);

    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    int32_t normalisedToIndex(float x) const override;
    float indexToNormalised(int32_t index) const override;
    float stepNormalised(int32_t count, int32_t mode, float current) const override;
    int32_t getStepCount() const override;
    const char* const* getOptions(int32_t* count) const override;
    int32_t getTypeCode() const override { return codeString; }

private:
    const vqParameterTypeString* current() const { return list.load(std::memory_order_acquire); }

    std::atomic<const vqParameterTypeString*> list{nullptr};
    std::unique_ptr<vqParameterTypeString> owned;
};

/** The text of a list file: its bytes up to the first zero byte. */
std::string sampleListText(const uint8_t* bytes, size_t size);

/** name without leading and trailing blanks, tabs and line ends, when the rest names a file
    inside the content folder itself: not empty, not "." or "..", without '/' or '\\'. Empty for
    any other name, which loads nothing. */
std::string_view plainSampleName(std::string_view name);
} // namespace Duzar::Ruzave::Granular

// Arbitrary bytes as the granular engine's "list.txt": the options it makes, and the sample
// file name each option gives. Every name that loads must stay inside the content folder.
#include "dsp/synthengines/template/GranularSampleList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{
using namespace Duzar::Ruzave::Granular;

void checkName(std::string_view text)
{
    const std::string_view name = plainSampleName(text);
    if (name.empty()) return;
    const bool climbs =
        name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != name.npos;
    const bool padded = name.front() == ' ' || name.back() == ' ' || name.front() == '\n' ||
                        name.back() == '\n' || name.front() == '\r' || name.back() == '\r' ||
                        name.front() == '\t' || name.back() == '\t';
    // The name is a piece of the text it came from.
    const bool inside = name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size();
    if (climbs || padded || !inside) std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A list file is read whole; longer inputs only repeat what shorter ones test.
    if (size > 65536) return 0;
    SampleListType list;
    list.install(data, size);
    int32_t count = 0;
    const char* const* options = list.getOptions(&count);
    if ((options == nullptr) != (count == 0) || count < 0) std::abort();
    for (int32_t i = 0; i < count; ++i)
    {
        char text[256];
        list.valueToText(text, sizeof text, list.indexToNormalised(i));
        checkName(options[i]);
        checkName(text);
        if (list.normalisedToIndex(list.indexToNormalised(i)) != i) std::abort();
    }
    const std::string raw = sampleListText(data, size);
    checkName(raw);
    return 0;
}

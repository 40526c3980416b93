// Arbitrary bytes through the XML reader: whatever it builds must write with the length it
// reports, read back, write again and free, all within the address checks.
#include "dsp/patch/io/XmlNode.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Duzar::Ruzave;
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    auto root = parseXmlDocument(text, int64_t(size));
    // The same bytes as a terminated text read without a length.
    const std::string terminated(text, size);
    auto again = parseXmlDocument(terminated.c_str(), 0);
    if (root == nullptr) return 0;
    for (bool leaves : {false, true})
    {
        int64_t length = 0;
        auto written = writeXmlDocument(root.get(), &length, leaves ? "c" : nullptr, "UTF-8", leaves);
        if (written == nullptr) continue;
        if (std::strlen(written.get()) != size_t(length)) __builtin_trap();
        auto reread = parseXmlDocument(written.get(), length);
        if (reread == nullptr) continue;
        int64_t secondLength = 0;
        auto rewritten =
            writeXmlDocument(reread.get(), &secondLength, leaves ? "c" : nullptr, "UTF-8", leaves);
        (void)rewritten;
    }
    return 0;
}

// Arbitrary bytes as an attack list: split into entries as the option list splits its text, and
// every entry judged as a file name. An entry taken as plain can neither climb out of the
// samples' folder nor name another folder, and the options agree with the entries up to the
// first NUL.
#include "dsp/foundation/vqParameterType.h"
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Duzar::Ruzave::FM6::AttackSampleList;
    const char* bytes = reinterpret_cast<const char*>(data);
    const auto entries = AttackSampleList::splitEntries(bytes, size);
    if (entries.empty()) std::abort();
    size_t total = entries.size() - 1; // the separators
    for (const std::string& name : entries)
    {
        total += name.size();
        if (!AttackSampleList::isPlainName(name)) continue;
        const std::string path = "/root/Attacks/" + name + ".wav";
        if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
            name.find("..") != std::string::npos || std::strlen(path.c_str()) != path.size())
            std::abort();
    }
    if (total != size) std::abort();

    const std::string text(bytes, size);
    Duzar::Ruzave::vqParameterTypeString options(text.c_str(), -1);
    int32_t count = 0;
    const char* const* list = options.getOptions(&count);
    if (count < 1 || size_t(count) > entries.size()) std::abort();
    for (int32_t i = 0; i < count; ++i)
        if (std::strncmp(list[i], entries[size_t(i)].c_str(), std::strlen(list[i])) != 0) std::abort();
    return 0;
}

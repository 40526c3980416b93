/*
 * Loads the list of attack sample names once per process and shares it among all callers. fillOnce
 * reads the text, sets the options of the given type and publishes the count last; the readers
 * check that count before they touch the names, so they need no lock.
 */
#include "dsp/synthengines/voicemanaged/fm6/AttackSampleList.h"

#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/content/Content.h"

#include <atomic>
#include <mutex>

namespace Duzar::Ruzave::FM6
{
namespace
{
struct Shared
{
    std::mutex filling;
    std::vector<std::string> names;
    /** Written last, once names and the option list are complete. */
    std::atomic<int32_t> count{0};
};

Shared& shared()
{
    static Shared s;
    return s;
}
} // namespace

bool AttackSampleList::fillOnce(content* manager, const std::string& root, vqParameterTypeString& type)
{
    Shared& s = shared();
    // A nonzero count means the list is complete. A failed or empty load leaves it at 0, so a
    // later call tries again.
    if (manager == nullptr || root.empty() || s.count.load(std::memory_order_acquire) != 0) return false;
    std::lock_guard<std::mutex> lock(s.filling);
    // Another thread may have filled the list while this one waited for the lock.
    if (s.count.load(std::memory_order_acquire) != 0) return false;
    const std::string path = root + "/Attacks/list.txt";
    TarnContentItem* item = manager->load(path.c_str(), false, false);
    if (item == nullptr) return false;
    const char* bytes = reinterpret_cast<const char*>(item->getData());
    const size_t length = bytes != nullptr ? item->getSize() : 0;
    // Copied because the item is released before the text is parsed.
    const std::string text(bytes != nullptr ? bytes : "", length);
    item->release();
    type.setOptions(text.c_str(), -1);
    s.names = splitEntries(text.data(), text.size());
    int32_t options = 0;
    type.getOptions(&options);
    // Release order makes names visible to whoever reads this count. After a nonzero count names
    // is not written again, so pointers from loadableName stay valid.
    s.count.store(options, std::memory_order_release);
    return options != 0;
}

int32_t AttackSampleList::optionCount()
{
    return shared().count.load(std::memory_order_acquire);
}

const std::string* AttackSampleList::loadableName(int32_t index)
{
    Shared& s = shared();
    const int32_t count = s.count.load(std::memory_order_acquire);
    // Entry 0 is never loadable. Both sizes are checked because the type and splitEntries count
    // separately.
    if (index < 1 || index >= count || size_t(index) >= s.names.size()) return nullptr;
    const std::string& name = s.names[size_t(index)];
    return isPlainName(name) ? &name : nullptr;
}

bool AttackSampleList::isPlainName(std::string_view name)
{
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    for (const char c : name)
    {
        // With a signed char, bytes from 0x80 up would be negative and count as control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::vector<std::string> AttackSampleList::splitEntries(const char* bytes, size_t length)
{
    std::vector<std::string> entries;
    if (bytes == nullptr) return entries;
    size_t start = 0;
    // Running to i == length closes the last entry. Empty entries are kept, so positions do not
    // shift: "a||b" gives three, and empty text gives one.
    for (size_t i = 0; i <= length; ++i)
        if (i == length || bytes[i] == '|')
        {
            entries.emplace_back(bytes + start, i - start);
            start = i + 1;
        }
    return entries;
}
} // namespace Duzar::Ruzave::FM6

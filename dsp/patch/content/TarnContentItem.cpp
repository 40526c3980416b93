#include "dsp/patch/content/TarnContentItem.h"

#include "dsp/patch/content/Content.h"

#include <cstring>

namespace Duzar::Ruzave
{
TarnContentItem::TarnContentItem(const char* name_, std::unique_ptr<uint8_t[]> data_, uint32_t size_,
                                 content* manager_)
    : data(std::move(data_)), size(size_), manager(manager_)
{
    setName(name_);
}

TarnContentItem::~TarnContentItem() = default;

void TarnContentItem::setName(const char* newName)
{
    if (newName == nullptr)
    {
        name.reset();
        return;
    }
    const size_t length = std::strlen(newName);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), newName, length + 1);
    name = std::move(copy);
}

void TarnContentItem::release()
{
    // The manager is read first: once the count is down, the owner's maintenance may unload the
    // item at any time, so nothing of it is touched after the decrement.
    content* const owner = manager;
    const int32_t before = references.fetch_sub(1, std::memory_order_acq_rel);
    if (before >= 2) return;
    if (owner != nullptr)
        owner->noteRelease();
    else
        delete this;
}
} // namespace Duzar::Ruzave

// Arbitrary bytes as a saved content list: restored entry by entry until the cursor reaches the
// end, which it must do without reading outside the block, loading files or losing items.
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/io/TarnPathHandler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

/** Nothing on disk is reachable: only the samples the manager already holds can be restored. */
class NoFiles : public TarnPathHandler
{
public:
    int resolvePath(char*, unsigned) override { return 0; }
    std::unique_ptr<TarnFile> openForReading(const char*) override { return nullptr; }
    const char* extraQuery(const char*) override { return nullptr; }
};

TarnPathHandler* makeNoFiles(void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t)
{
    return new NoFiles;
}

Sample* cachedSample(content& m, const char* name, int frames)
{
    const size_t bytes = size_t(frames + 1) * sizeof(float);
    auto block = std::make_unique<uint8_t[]>(bytes);
    std::memset(block.get(), 0, bytes);
    auto* s = new Sample(name, std::move(block), uint32_t(bytes), nullptr);
    s->format = 32;
    s->channels = 1;
    s->frames = frames;
    m.add(s, true, true);
    return s;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setPathHandlerFactory(&makeNoFiles);
    content m;
    cachedSample(m, "a.wav", 700); // a track of 4 entries fits
    cachedSample(m, "b.wav", 0);   // 2 entries
    // The block in a copy of its own, so that the address checks see its exact end.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* cursor = copy.data();
    const uint8_t* end = copy.data() + copy.size();
    std::vector<TarnContentItem*> items;
    while (cursor < end)
    {
        const uint8_t* before = cursor;
        if (TarnContentItem* item = m.restoreItem(&cursor, end)) items.push_back(item);
        if (cursor <= before || cursor > end) __builtin_trap();
    }
    for (TarnContentItem* item : items)
    {
        if (!item->isSample()) __builtin_trap();
        item->release();
    }
    size_t savedSize = 0;
    auto saved = m.saveList(&savedSize);
    (void)saved;
    setPathHandlerFactory(nullptr);
    return 0;
}

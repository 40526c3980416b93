/*
 * Loads files for a patch, shares them by path and frees them once nobody holds them. A request
 * looks through the linked list of items first; on a miss the file is opened through the path
 * handler and offered to the audio reader, then, if it is not audio, read by its extension as a
 * map, a tuning or plain bytes. New items that may be shared join the list, which maintain walks
 * to age and delete unheld ones. The list can also be written as a block of sample names and
 * metadata and restored from it entry by entry.
 */
#include "dsp/patch/content/Content.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/content/AudioFileRead.h"
#include "dsp/patch/content/ProToolsRegion.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/content/SampleMapHalion.h"
#include "dsp/patch/content/SampleMapSFZ.h"
#include "dsp/patch/content/TuningBlock.h"
#include "dsp/patch/io/ByteBuffer.h"
#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t listSampleId = 0x73616D70;    // "samp"
constexpr int32_t listByteOrderId = 0x62696745; // "bigE"

std::unique_ptr<char[]> copyText(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    return copy;
}

bool isAbsolute(const char* path)
{
    // An empty path stops at its terminator: 0 is below 'A', so path[1] is not read.
    return path[0] == '/' || path[0] == '\\' || (uint8_t(path[0]) >= 'A' && path[1] == ':');
}

enum class FileKind
{
    plain,
    halionMap,
    sfzMap,
    tunTuning,
    sclTuning,
};

/** The reader of a file that is not audio, by its last four characters in any letter case. */
FileKind kindOf(const char* path)
{
    const size_t length = std::strlen(path);
    if (length < 4) return FileKind::plain;
    char extension[5] = {};
    // The cast matters because tolower is undefined for negative char values. "Kit.SFZ" gives
    // ".sfz".
    for (size_t i = 0; i < 4; ++i)
        extension[i] = char(std::tolower(uint8_t(path[length - 4 + i])));
    if (std::strcmp(extension, ".fxp") == 0) return FileKind::halionMap;
    if (std::strcmp(extension, ".sfz") == 0) return FileKind::sfzMap;
    if (std::strcmp(extension, ".tun") == 0) return FileKind::tunTuning;
    if (std::strcmp(extension, ".scl") == 0) return FileKind::sclTuning;
    return FileKind::plain;
}

int32_t readInt32(const uint8_t* at)
{
    // Copying instead of casting allows any alignment: saveList does not pad metadata, so later
    // entries can start at odd addresses. The value is taken in the machine's own byte order.
    int32_t v;
    std::memcpy(&v, at, 4);
    return v;
}
} // namespace

content::NameChange::NameChange(const char* oldName_, const char* newName_)
    : oldName(copyText(oldName_)), newName(copyText(newName_))
{
}

content::content()
{
    pathHandler = createPathHandler(this, 0, 0, 0, 0, 0);
    if (pathHandler == nullptr) pathHandler = std::make_unique<DefaultTarnPathHandler>();
    tarnLog(tarnLogObjectLife, "content %p", static_cast<void*>(this));
}

content::~content()
{
    tarnLog(tarnLogObjectLife, "~content %p", static_cast<void*>(this));
    // The queued references must be released before the loop below deletes the listed items they
    // may point to.
    while (handBackQueue.pop(nullptr))
    {
    }
    while (list != nullptr)
    {
        // The link is read out first because unload deletes the item. Items go whatever their
        // count, so every holder must have let go by now.
        TarnContentItem* item = list;
        list = item->next;
        unload(item);
    }
    notify(ContentObserver::managerClosing, nullptr);
    pathHandler.reset();
}

void content::notify(int code, const char* path)
{
    if (observer != nullptr) observer->notify(code, path);
}

void content::unload(TarnContentItem* item)
{
    const char* name = item->getName() != nullptr ? item->getName() : "";
    tarnLog(tarnLogContentLoading, "  unload shared content: %s", name);
    // The observer is told before the delete, since the name it receives belongs to the item.
    notify(ContentObserver::unloaded, item->getName());
    // This must equal what registerItem added, or the total drifts.
    totalBytes -= item->getSize();
    delete item;
}

TarnContentItem* content::load(const char* path, bool shareable, bool preload)
{
    return loadItem(path, shareable, preload, false);
}

Sample* content::loadZoneSample(const char* path)
{
    // A leading 0x01 marks a region list, which loadItem would render before it ever looks at
    // samplesOnly, so it is turned away here.
    if (path == nullptr || path[0] == 0x01) return nullptr;
    TarnContentItem* item = loadItem(path, true, false, true);
    if (item != nullptr && !item->isSample())
    {
        item->release();
        return nullptr;
    }
    return static_cast<Sample*>(item);
}

TarnContentItem* content::loadItem(const char* path, bool shareable, bool preload, bool samplesOnly)
{
    if (path == nullptr || path[0] == 0) return nullptr;
    const size_t length = std::strlen(path);
    // At least 1024 zeroed bytes give resolvePath room to write a longer path than it was given,
    // and the zeros terminate the copied text.
    std::vector<char> buffer(std::max<size_t>(1024, length + 1), 0);
    std::memcpy(buffer.data(), path, length);
    // The slash form is the list key, so "kits\a.wav" and "kits/a.wav" share one item.
    std::replace(buffer.begin(), buffer.begin() + ptrdiff_t(length), '\\', '/');
    char* working = buffer.data();

    // Region lists bypass the cache lookup and get the caller's text with its backslashes intact.
    if (working[0] == 0x01) return renderRegionList(*this, path, shareable);

    tarnLog(tarnLogContentLoading, "  content::load %s", working);
    if (isAbsolute(working))
    {
        pathHandler->resolvePath(working, unsigned(buffer.size()));
        // Keeps the text terminated even if the handler filled the whole buffer.
        buffer.back() = 0;
    }

    for (TarnContentItem* item = list; item != nullptr; item = item->next)
    {
        if (item->getName() == nullptr || std::strcmp(item->getName(), working) != 0) continue;
        int32_t count = item->references.load(std::memory_order_acquire);
        // An item this far down is deleted by the next maintenance pass, so it is passed over and
        // the file is loaded afresh. A younger unheld item is revived: -2 becomes 1, while a held
        // 3 becomes 4.
        if (count <= -gracePasses) continue;
        if (samplesOnly && !item->isSample()) continue;
        // A voice may release the item on another thread meanwhile: the revival and its release
        // must both land, so the new count is swapped in only over the value it was computed from.
        while (!item->references.compare_exchange_weak(count, count >= 1 ? count + 1 : 1,
                                                       std::memory_order_acq_rel))
        {
        }
        tarnLog(tarnLogContentLoading, "    content already loaded - will be shared");
        // The item came from a preload that kept quiet; the first plain load to share it sends the
        // notice, once.
        if (item->deferredNotice && !preload)
        {
            item->deferredNotice = false;
            notify(ContentObserver::loaded, item->getName());
        }
        return item;
    }

    std::unique_ptr<TarnFile> file = pathHandler->openForReading(working);
    if (file == nullptr)
    {
        tarnLog(tarnLogContentLoading, "Could not open file");
        // Observers of a failure get the path as the caller wrote it, not the resolved one.
        if (!preload) notify(ContentObserver::openFailed, path);
        return nullptr;
    }

    const int64_t fileSize = file->getSize();
    auto sample = std::make_unique<Sample>(working, nullptr, 0, nullptr);
    AudioReadRequest request;
    request.fileSize = fileSize;
    request.allowFloat = allowFloatFiles;
    request.maxSeconds = preload ? preloadSeconds : 0.0f;
    char error[audioReadErrorCapacity] = {};
    const AudioReadResult result = readAudioFile(*sample, *file, request, error);
    error[audioReadErrorCapacity - 1] = 0;
    if (error[0] != 0) tarnLog(tarnLogContentLoading, "%s", error);

    if (result == AudioReadResult::audio)
    {
        file.reset();
        // A sample cut short by the preload limit stays out of the list; otherwise a later full
        // load of the same path would be handed the shortened audio.
        const bool listed = shareable && sample->framesLeftOut == 0;
        TarnContentItem* item = sample.release();
        registerItem(item, listed, preload);
        return item;
    }
    sample.reset();
    if (result == AudioReadResult::failed || error[0] != 0)
    {
        file.reset();
        notify(ContentObserver::damaged, path);
        return nullptr;
    }
    // Stops a zone's request before the map readers, so a map that names itself cannot recurse.
    if (samplesOnly)
    {
        tarnLog(tarnLogContentLoading, "Not an audio file");
        return nullptr;
    }
    // The limit covers maps, tunings and plain files but not audio, which has returned by now.
    // Exactly 10000000 bytes still passes.
    if (fileSize > maxPlainFileSize)
    {
        tarnLog(tarnLogContentLoading, "File is too big");
        return nullptr;
    }
    size_t size = 0;
    std::unique_ptr<uint8_t[]> bytes = readFileBlock(file.get(), &size, 0);
    file.reset();
    if (bytes == nullptr || size == 0)
    {
        tarnLog(tarnLogContentLoading, "Could not read file");
        return nullptr;
    }
    TarnContentItem* item = nullptr;
    const FileKind kind = kindOf(working);
    switch (kind)
    {
    case FileKind::halionMap:
    case FileKind::sfzMap:
    {
        std::unique_ptr<ZoneListMap> map;
        if (kind == FileKind::halionMap)
            map = std::make_unique<SampleMapHalion>(working, bytes.get(), size, this);
        else
            map = std::make_unique<SampleMapSFZ>(working, bytes.get(), size, this);
        // The file's bytes go as soon as the map is built, so a map must not keep pointers into
        // them.
        bytes.reset();
        if (map->getZones() == nullptr)
        {
            tarnLog(tarnLogContentLoading, "Sample map without zones");
            return nullptr;
        }
        item = map.release();
        break;
    }
    case FileKind::tunTuning:
    case FileKind::sclTuning:
    {
        const TuningBlock block =
            kind == FileKind::tunTuning ? readTuningTun(bytes.get(), size) : readTuningScl(bytes.get(), size);
        bytes.reset();
        auto blockBytes = std::make_unique<uint8_t[]>(sizeof(TuningBlock));
        // The tuning is stored as the raw image of a TuningBlock, so the struct must stay
        // trivially copyable and users must read it with the same layout.
        std::memcpy(blockBytes.get(), &block, sizeof(TuningBlock));
        item = new TarnContentItem(working, std::move(blockBytes), uint32_t(sizeof(TuningBlock)), nullptr);
        break;
    }
    case FileKind::plain:
        item = new TarnContentItem(working, std::move(bytes), uint32_t(size), nullptr);
        break;
    }
    registerItem(item, shareable, preload);
    return item;
}

void content::registerItem(TarnContentItem* item, bool listed, bool deferNotice)
{
    if (!listed)
    {
        // Without a manager the item is outside the list and totalBytes: no lookup finds it,
        // maintain does not age it and no notice is sent.
        item->manager = nullptr;
        return;
    }
    item->manager = this;
    totalBytes += item->getSize();
    // New items go to the front, so a fresh copy is found before an expiring one of the same name.
    item->next = list;
    list = item;
    if (deferNotice)
        item->deferredNotice = true;
    else
        notify(ContentObserver::loaded, item->getName());
}

TarnContentItem* content::add(TarnContentItem* item, bool shareable, bool quiet)
{
    if (item == nullptr) return nullptr;
    // No search for an item of the same name is made here; the caller has to avoid duplicates.
    registerItem(item, shareable, quiet);
    return item;
}

void content::maintain()
{
    // Draining comes first so that last references given up here can already count in the walk
    // below.
    while (handBackQueue.pop(nullptr))
    {
    }
    // The released count is read once: a release that lands during the walk must leave the
    // counts apart so that the next pass walks again.
    const uint32_t released = releasedCount.load(std::memory_order_acquire);
    if (released != processedCount)
    {
        bool metUnheld = false;
        // Pointing at the link rather than the item lets the head and later items be removed in
        // the same way.
        TarnContentItem** link = &list;
        while (*link != nullptr)
        {
            TarnContentItem* item = *link;
            if (item->references.load(std::memory_order_acquire) <= 0)
            {
                metUnheld = true;
                // Each pass lowers an unheld count by one. An item released to 0 goes to -1, -2,
                // -3 and -4 over four passes, and the fifth finds -4 and unloads it.
                const int32_t before = item->references.fetch_sub(1, std::memory_order_acq_rel);
                if (before <= -gracePasses)
                {
                    *link = item->next;
                    unload(item);
                    continue;
                }
            }
            link = &item->next;
        }
        // The counts are only made equal once a walk meets no unheld item; until then every pass
        // must walk, or ageing would stop halfway.
        if (!metUnheld) processedCount = released;
    }
    const uint32_t previous = passCounter++;
    // The counter is tested before its increment, so this is reached on every 51st pass.
    if (previous >= 50)
    {
        passCounter = 0;
        if (totalBytes != lastReportedTotal)
        {
            tarnLog(tarnLogContentLoading, "  content = %ld bytes (was: %ld)", long(totalBytes),
                    long(lastReportedTotal));
            lastReportedTotal = totalBytes;
        }
    }
}

bool content::rename(const NameChange& change)
{
    if (change.oldName == nullptr || change.newName == nullptr) return false;
    bool renamed = false;
    for (TarnContentItem* item = list; item != nullptr; item = item->next)
    {
        // Expiring items are skipped as in loadItem; all others with the old name are renamed, not
        // just the first.
        if (item->getReferenceCount() <= -gracePasses || item->getName() == nullptr ||
            std::strcmp(item->getName(), change.oldName.get()) != 0)
            continue;
        // To the observer a rename looks like an unload and a load, though the data stays in
        // memory.
        notify(ContentObserver::unloaded, change.oldName.get());
        item->setName(change.newName.get());
        notify(ContentObserver::loaded, item->getName());
        renamed = true;
    }
    return renamed;
}

std::unique_ptr<uint8_t[]> content::saveList(size_t* size)
{
    ByteBuffer out;
    for (TarnContentItem* item = list; item != nullptr; item = item->next)
    {
        // Unheld items are left out, so a restored list does not bring back samples nobody was
        // using.
        if (item->getReferenceCount() <= 0 || !item->isSample() || item->getName() == nullptr) continue;
        const size_t nameLength = std::strlen(item->getName());
        // Room for the terminator, rounded up to a multiple of four: a name of 8 characters takes
        // 12 bytes, one of 7 takes 8.
        const int32_t padded = int32_t((nameLength + 1 + 3) & ~size_t(3));
        out.appendInt32(listSampleId);
        out.appendInt32(padded);
        std::vector<uint8_t> name(size_t(padded), 0);
        std::memcpy(name.data(), item->getName(), nameLength);
        out.append(name.data(), padded);
        for (Sample::Metadata* m = static_cast<Sample*>(item)->metadata.get(); m != nullptr;
             m = m->next.get())
        {
            int id = 0, bytes = 0;
            const void* data = m->serialize(&id, &bytes);
            if (data == nullptr || bytes <= 0) continue;
            out.appendInt32(id);
            out.appendInt32(bytes);
            out.append(data, bytes);
        }
    }
    out.appendInt32(0);
    int64_t length = 0;
    auto block = out.detach(&length);
    if (size != nullptr) *size = block != nullptr ? size_t(length) : 0;
    return block;
}

TarnContentItem* content::restoreItem(const uint8_t** cursor, const uint8_t* end)
{
    if (cursor == nullptr || *cursor == nullptr || end == nullptr || *cursor >= end)
    {
        // A cursor beyond the end is pulled back, so that a caller looping until it reaches end
        // can stop.
        if (cursor != nullptr && end != nullptr && *cursor != nullptr && *cursor > end) *cursor = end;
        return nullptr;
    }
    const uint8_t* at = *cursor;
    TarnContentItem* item = nullptr;
    bool tookSample = false;
    // A byte order entry flips this for the metadata after it, up to the end of this call; each
    // call starts unswapped.
    bool swap = false;
    while (true)
    {
        if (end - at < 4)
        {
            at = end; // a truncated list: nothing more can be read from it
            break;
        }
        const int32_t id = readInt32(at);
        if (id == 0)
        {
            at += 4;
            break;
        }
        if (end - at < 8)
        {
            at = end;
            break;
        }
        const int32_t length = readInt32(at + 4);
        // Comparing with the bytes that remain avoids forming a pointer beyond the block from a
        // bad length.
        if (length < 0 || length > end - at - 8)
        {
            at = end;
            break;
        }
        const uint8_t* bytes = at + 8;
        if (id == listSampleId)
        {
            // The cursor is left on this entry's id, so the next call starts with that sample.
            if (tookSample) break; // the next sample's entry: left for the next call
            tookSample = true;
            // The name must end inside its entry; an unterminated one ends the list.
            if (length == 0 || std::memchr(bytes, 0, size_t(length)) == nullptr)
            {
                at = end;
                break;
            }
            // If this fails, the loop still runs on and steps over the sample's metadata, so the
            // next call begins at the following sample.
            item = loadItem(reinterpret_cast<const char*>(bytes), true, false, true);
        }
        else if (id == listByteOrderId)
            swap = !swap;
        else if (item != nullptr)
            static_cast<Sample*>(item)->addMetadata(id, length, bytes, swap);
        at = bytes + length;
    }
    *cursor = at;
    return item;
}
} // namespace Duzar::Ruzave

#pragma once

#include "dsp/patch/content/ContentQueue.h"
#include "dsp/patch/content/TarnContentItem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class Sample;
class TarnPathHandler;

/** A patch host's content manager: every file a part asks for is loaded once, kept as a
    reference-counted item in a list keyed by its path, shared with every later request for that
    path, and unloaded a few maintenance passes after its last user let go. Everything but an
    item's release runs on the thread that owns the manager. */
class content
{
public:
    /** Maintenance passes an unheld item survives; it goes in the pass after these. */
    static constexpr int32_t gracePasses = 4;
    /** The largest file kept as plain bytes. */
    static constexpr int64_t maxPlainFileSize = 10000000;
    /** Seconds of a sample read for a preload. */
    static constexpr float preloadSeconds = 20.0f;

    /** A renaming: old name, optional new name, and further records (owned). */
    struct NameChange
    {
        NameChange(const char* oldName, const char* newName);
        std::unique_ptr<char[]> oldName;
        std::unique_ptr<char[]> newName;
        std::unique_ptr<NameChange> next;
    };

    content();
    ~content();
    content(const content&) = delete;
    content& operator=(const content&) = delete;

    /** The item for path, loaded or shared; the caller owns one reference. Null on failure (the
        log says why, the observer hears of files that did not open or are damaged). With preload
        only the start of a sample is read and the "loaded" notice waits for a later plain load. */
    TarnContentItem* load(const char* path, bool shareable, bool preload);
    /** The sample of a map's zone at path, loaded or shared like load(path, true, false). Only
        an audio file is taken: a map, tuning or region list named by a zone would nest maps
        inside maps, without end when one names itself. Null when no sample loads. */
    Sample* loadZoneSample(const char* path);
    /** One maintenance pass: hand-back queue, unheld items, size report. */
    void maintain();
    /** Puts an item made elsewhere into the cache as load does (quiet defers its notice). */
    TarnContentItem* add(TarnContentItem* item, bool shareable, bool quiet);
    /** Gives the listed items named change.oldName the new name; true when one was renamed. */
    bool rename(const NameChange& change);
    /** The list of held samples with their metadata, as a new block of *size bytes. */
    std::unique_ptr<uint8_t[]> saveList(size_t* size);
    /** Loads the sample of the entry at *cursor (a block made by saveList that ends at end) and
        applies the metadata entries after it. The cursor moves to the next sample entry, past the
        terminating 0, or to end when the rest of the block is unreadable; a caller restores until
        the cursor reaches end. Null when this entry gave no sample. */
    TarnContentItem* restoreItem(const uint8_t** cursor, const uint8_t* end);

    void setObserver(ContentObserver* o) { observer = o; }
    TarnPathHandler* getPathHandler() const { return pathHandler.get(); }
    void setAllowFloatFiles(bool allow) { allowFloatFiles = allow; }
    bool getAllowFloatFiles() const { return allowFloatFiles; }
    int64_t getTotalBytes() const { return totalBytes; }
    /** Items handed back here are released by the next maintenance pass. */
    ContentQueue& getHandBackQueue() { return handBackQueue; }

private:
    friend class TarnContentItem;
    friend class ContentQueue;

    /** Any thread: one more shared item lost its last reference. */
    void noteRelease() { releasedCount.fetch_add(1, std::memory_order_acq_rel); }
    TarnContentItem* loadItem(const char* path, bool shareable, bool preload, bool samplesOnly);
    void registerItem(TarnContentItem* item, bool listed, bool deferNotice);
    void unload(TarnContentItem* item);
    void notify(int code, const char* path);

    std::unique_ptr<TarnPathHandler> pathHandler;
    ContentObserver* observer = nullptr;
    bool allowFloatFiles = true;
    TarnContentItem* list = nullptr;
    int64_t totalBytes = 0;
    int64_t lastReportedTotal = 0;
    std::atomic<uint32_t> releasedCount{0};
    uint32_t processedCount = 0;
    uint32_t passCounter = 0;
    ContentQueue handBackQueue;
};
} // namespace Duzar::Ruzave

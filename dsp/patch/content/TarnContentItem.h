#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class content;

/** One loaded file of a content manager: its bytes, the path it came from and a reference count.
    A shared item stays listed by its manager after its last release until maintenance has passed
    over it a few times, so a patch that reloads the same file meanwhile gets it back for free. */
class TarnContentItem
{
public:
    /** Copies name (may be null); takes data. One reference, belonging to the creator. */
    TarnContentItem(const char* name, std::unique_ptr<uint8_t[]> data, uint32_t size, content* manager);
    virtual ~TarnContentItem();
    TarnContentItem(const TarnContentItem&) = delete;
    TarnContentItem& operator=(const TarnContentItem&) = delete;

    void addRef() { references.fetch_add(1, std::memory_order_relaxed); }
    /** Any thread. The last reference of an item without a manager deletes it; a shared item is
        only counted as released, its manager's maintenance unloads it later. */
    void release();

    const char* getName() const { return name.get(); }
    /** Replaces the name with a copy of newName (null clears it). */
    void setName(const char* newName);
    uint8_t* getData() const { return data.get(); }
    uint32_t getSize() const { return size; }
    bool isSample() const { return sample; }
    content* getManager() const { return manager; }
    /** References held; 0 and below count the maintenance passes since the last release. */
    int32_t getReferenceCount() const { return references.load(std::memory_order_acquire); }

protected:
    std::unique_ptr<char[]> name;
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
    bool sample = false;

private:
    friend class content;

    TarnContentItem* next = nullptr;
    content* manager = nullptr;
    std::atomic<int32_t> references{1};
    bool deferredNotice = false;
};

/** What a content manager tells its host. */
class ContentObserver
{
public:
    enum Code : int
    {
        loaded = 0,
        unloaded = 1,
        openFailed = 2,
        damaged = 3,
        managerClosing = 4,
    };
    virtual ~ContentObserver() = default;
    virtual void notify(int code, const char* path) = 0;
};
} // namespace Duzar::Ruzave

#pragma once

#include "framework/modules/QuietTickEpochs.h"
#include "framework/modules/TimestampUid.h"
#include "framework/shell/LocalEvents.h"
#include "framework/state/Serializable.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vuvazi
{
/** The processor's hint that the thread is spinning on a value another thread will change. */
inline void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    // The builtin behind _mm_pause: this header is included everywhere, <immintrin.h> is large.
    __builtin_ia32_pause();
#endif
}

/** Spins until the count is 0. */
inline void waitForNoReaders(const std::atomic<std::int64_t>& readers)
{
    while (readers.load() != 0)
        spinPause();
}

/** Holds a reader count raised for a scope, however the scope ends: a count left raised would
    make the next writer's waitForNoReaders spin for ever. */
class ScopedReader
{
public:
    explicit ScopedReader(std::atomic<std::int64_t>& readers) : readers(readers) { readers.fetch_add(1); }
    ~ScopedReader() { readers.fetch_sub(1); }
    ScopedReader(const ScopedReader&) = delete;
    ScopedReader& operator=(const ScopedReader&) = delete;

private:
    std::atomic<std::int64_t>& readers;
};

/** The most clones one rack entry may ask for ("numClones"); a larger count is held to it, so a
    damaged state cannot make a rack without bound. */
constexpr std::int64_t maxRackEntryClones = 256;

/** The number of clones a rack entry asks for: its own integer "numClones", held to
    0..maxRackEntryClones; false when the entry has none (or one that is not an integer). */
bool readRackEntryCloneCount(const picojson::object& entry, std::int64_t& count);

/** Turns copy (the entry of the previous clone, or the entry itself) into the entry of clone k:
    its "uid", "mainEnv", "self" and "instanceName" texts at any depth get the suffix "[k+1]" in
    place of previous (or appended), and "clonedFrom_", "cloneIndex_" and "editorCollapsed" are
    set. previous becomes the new suffix. */
void makeRackCloneEntry(picojson::value& copy, const std::string& origin, std::int64_t k,
                        std::string& previous);

/** An ordered list of modules of one kind that the audio thread walks while the message thread
    changes it: every change publishes a new list and waits for the readers of the old one to
    leave before freeing it. The rack owns its list, never its modules. Writers: message thread
    only, and never from inside a walk of the same rack. */
template <class T> class InternalPluginRack : public Serializable
{
public:
    using List = std::vector<T*>;

    /** A walk of the published list: the list stays alive while the reader lives. */
    class Reader
    {
    public:
        explicit Reader(const InternalPluginRack& rack) : readers(rack.readers)
        {
            readers.fetch_add(1);
            list = rack.plugins.load();
        }
        __attribute__((always_inline)) ~Reader() { readers.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        __attribute__((always_inline)) const List& get() const { return list != nullptr ? *list : empty(); }
        /** The list the reader holds; null for a rack whose list is gone (which walks as empty). */
        __attribute__((always_inline)) const List* held() const { return list; }
        __attribute__((always_inline)) typename List::const_iterator begin() const { return get().begin(); }
        __attribute__((always_inline)) typename List::const_iterator end() const { return get().end(); }
        std::size_t size() const { return get().size(); }
        T* operator[](std::size_t i) const { return get().at(i); }

    private:
        static const List& empty()
        {
            static const List none;
            return none;
        }
        std::atomic<std::int64_t>& readers;
        const List* list;
    };

    explicit InternalPluginRack(LocalEvents* engine) : engine(engine), plugins(new List()) {}

    /** True while the published list holds no module: a plain read of the size noted at each
        publication, for the audio thread's quick checks (a walk still takes a Reader). */
    bool isEmpty() const { return publishedSize.load(std::memory_order_acquire) == 0; }

    /** Frees the list only; the owner destroys the modules first. */
    ~InternalPluginRack() override
    {
        List* old = plugins.exchange(nullptr);
        notePublished();
        waitForNoReaders(readers);
        delete old;
    }

    InternalPluginRack(const InternalPluginRack&) = delete;
    InternalPluginRack& operator=(const InternalPluginRack&) = delete;

    using Serializable::getState;
    using Serializable::setState;

    /** Writes an array with the full state of every module, in list order. */
    virtual void getState(picojson::value& state)
    {
        Reader reader(*this);
        picojson::array entries;
        entries.reserve(reader.size());
        for (T* module : reader)
        {
            picojson::value entry{picojson::object()};
            module->writeState(entry);
            entries.push_back(std::move(entry));
        }
        state = picojson::value(std::move(entries));
    }
    /** Rebuilds the rack from a rack state array: a new module per usable entry (and per clone
        an entry asks for), in order; the old modules stay published until the new list is, and
        are then destroyed. False, with the rack unchanged, for anything but an array. */
    virtual bool setState(picojson::value& state)
    {
        if (!state.is<picojson::array>()) return false;
        picojson::array& entries = state.get<picojson::array>();
        List made;
        made.reserve(entries.size());
        try
        {
            for (picojson::value& entry : entries)
            {
                if (!entry.is<picojson::object>()) continue;
                const picojson::object& fields = entry.get<picojson::object>();
                const auto path = fields.find("path");
                if (path == fields.end() || !path->second.is<std::string>()) continue;
                std::int64_t clones = 0;
                if (!readRackEntryCloneCount(fields, clones))
                {
                    makeModuleOfEntry(entry, made);
                    continue;
                }
                const auto uid = fields.find("uid");
                const std::string origin = uid != fields.end() && uid->second.is<std::string>()
                                               ? uid->second.get<std::string>()
                                               : std::string();
                makeModuleOfEntry(entry, made);
                // One copy, renamed again for every clone.
                picojson::value copy = entry;
                std::string previous = "[1]";
                for (std::int64_t k = 1; k <= clones; ++k)
                {
                    makeRackCloneEntry(copy, origin, k, previous);
                    makeModuleOfEntry(copy, made);
                }
            }
        }
        catch (...)
        {
            // The new modules never became visible: they go, and the rack keeps its old list.
            for (T* module : made)
                module->destroy();
            throw;
        }
        List* next = new List(std::move(made));
        List* old = plugins.exchange(next);
        notePublished();
        waitForNoReaders(readers);
        if (old != nullptr)
            for (T* module : *old)
                module->destroy();
        delete old;
        return true;
    }

    void writeToJson(picojson::value& value) override { getState(value); }
    bool readFromJson(picojson::value& value) override { return setState(value); }

    /** Called after every change of the list. */
    virtual void onPluginsChanged() {}
    virtual void suspendAll()
    {
        forEach([](T* m) { m->onSuspend(); });
    }
    virtual void resumeAll()
    {
        forEach([](T* m) { m->onResume(); });
    }
    virtual void startAll()
    {
        forEach([](T* m) { m->start(); });
    }
    virtual void stopAll()
    {
        forEach([](T* m) { m->stop(); });
    }
    virtual void notifyAll(std::uint32_t value)
    {
        forEach([value](T* m) { m->notify(value); });
    }
    /** Makes a module of the key (not listed); null when the kind has no such type. */
    virtual T* makePlugin(const std::string& key, const std::string& uid) = 0;

    /** Publishes a copy of the list edited by the function; frees the old list once no reader is
        left in it. */
    void modifyPlugins(const std::function<void(List*)>& edit)
    {
        if (!edit) throw std::bad_function_call();
        List* current = plugins.load();
        auto* next = new List(current != nullptr ? *current : List());
        edit(next);
        List* old = plugins.exchange(next);
        notePublished();
        waitForNoReaders(readers);
        delete old;
    }

    void addPlugin(T* module, bool flag = true)
    {
        modifyPlugins([module](List* list) { list->push_back(module); });
        onPluginsChanged();
    }

    void addPluginToFront(T* module, bool flag = true)
    {
        modifyPlugins([module](List* list) { list->insert(list->begin(), module); });
        onPluginsChanged();
    }

    /** Makes a module of the key and appends it, or puts it in the place of the module that has
        the uid (which is destroyed). Null, with the list and the old module as they were, when
        the key gives no module. prepare, when given, runs on the new module before the audio
        thread can see it in the list. */
    T* addPlugin(const std::string& key, const std::string& uid,
                 const std::function<void(T*)>& prepare = nullptr)
    {
        const std::int64_t index = indexOf(uid);
        T* old = index >= 0 ? plugins.load()->at(static_cast<std::size_t>(index)) : nullptr;
        if (old != nullptr) old->changeUid(makeTimestampUid()); // frees the uid for the new module
        T* module = makePlugin(key, uid);
        if (module == nullptr)
        {
            // The old module keeps its place, so it must keep its name too: links and scripts
            // refer to it by uid.
            if (old != nullptr) old->changeUid(uid);
            return nullptr;
        }
        module->setInstanceName(module->getPluginName());
        if (prepare) prepare(module);
        if (old != nullptr)
        {
            modifyPlugins([index, module](List* list)
                          { list->at(static_cast<std::size_t>(index)) = module; });
            old->destroy();
        }
        else
        {
            modifyPlugins([module](List* list) { list->push_back(module); });
        }
        onPluginsChanged();
        return module;
    }

    /** Takes the first module with the uid out of the list and hands it to the caller. */
    T* detachPlugin(const std::string& uid)
    {
        const std::int64_t index = indexOf(uid);
        if (index < 0) return nullptr;
        T* module = plugins.load()->at(static_cast<std::size_t>(index));
        modifyPlugins([index](List* list) { list->erase(list->begin() + index); });
        onPluginsChanged();
        return module;
    }

    /** Empties the list and destroys every module that was in it. */
    void removeAllPlugins()
    {
        List* old = plugins.exchange(new List());
        notePublished();
        waitForNoReaders(readers);
        if (old != nullptr)
            for (T* module : *old)
                module->destroy();
        delete old;
        onPluginsChanged();
    }

    /** Swaps in an empty list and hands back the modules that were listed (message thread). */
    List takeAllPlugins()
    {
        List* old = plugins.exchange(new List());
        notePublished();
        waitForNoReaders(readers);
        List taken = old != nullptr ? std::move(*old) : List();
        delete old;
        return taken;
    }

    /** The first module with the uid, or null. */
    T* findPlugin(const std::string& uid) const
    {
        Reader reader(*this);
        for (T* module : reader)
            if (module->getUid() == uid) return module;
        return nullptr;
    }

    /** Calls the function on every module in list order, as a reader. Always in line, with the
        reader's calls: the audio thread walks racks dozens of times a block, most of them short. */
    template <class F> __attribute__((always_inline)) void forEach(F&& function) const
    {
        Reader reader(*this);
        if (const List* list = reader.held())
            for (T* module : *list)
                function(module);
    }

    std::size_t size() const { return Reader(*this).size(); }
    std::int64_t getNumReaders() const { return readers.load(); }

    LocalEvents* engine;
    std::atomic<List*> plugins;
    std::atomic<std::size_t> publishedSize{0};
    mutable std::atomic<std::int64_t> readers{0};
    bool skipControlTick = false;

private:
    /** After a list is swapped in: notes its size for isEmpty. */
    void notePublished()
    {
        List* current = plugins.load();
        publishedSize.store(current != nullptr ? current->size() : 0, std::memory_order_release);
        QuietTickEpochs::bump(QuietTickEpochs::moduleListed);
    }

    /** Makes the module of one entry and lists it in made; an entry naming no type of the
        rack's kind, or one the module refuses, lists nothing. */
    void makeModuleOfEntry(picojson::value& entry, List& made)
    {
        const picojson::object& fields = entry.get<picojson::object>();
        const auto text = [&fields](const char* key)
        {
            const auto found = fields.find(key);
            return found != fields.end() && found->second.is<std::string>() ? found->second.get<std::string>()
                                                                            : std::string();
        };
        const std::string key = text("path");
        const std::string uid = text("uid");
        if (key.empty() && uid.empty()) return;
        T* module = makePlugin(key, uid);
        if (module == nullptr) return;
        try
        {
            if (module->readState(entry))
                made.push_back(module);
            else
                module->destroy();
        }
        catch (...)
        {
            module->destroy();
            throw;
        }
    }

    std::int64_t indexOf(const std::string& uid) const
    {
        const List* list = plugins.load();
        if (list == nullptr) return -1;
        for (std::size_t i = 0; i < list->size(); ++i)
            if ((*list)[i]->getUid() == uid) return static_cast<std::int64_t>(i);
        return -1;
    }
};
} // namespace Vuvazi

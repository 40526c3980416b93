#include "dsp/patch/TarnClassRegistry.h"

#include "dsp/patch/TarnBuiltInClasses.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

// The creators of the synth-engine rows. The synth-engine library defines it and its link options
// keep the definition in every program that links that library (an archive member nothing names
// would otherwise be left out); a program built without the engines leaves it null.
extern "C" Duzar::Ruzave::TarnCreatorFn tarnSynthEngineCreator(const char* name) __attribute__((weak));

namespace Duzar::Ruzave
{
namespace
{
struct RegistryEntry
{
    const char* name;
    TarnCreatorFn creator;
    int32_t kind;
};

std::vector<RegistryEntry>& registryList()
{
    static std::vector<RegistryEntry> list;
    return list;
}

std::atomic<TarnCreatorLookupFn> engineCreatorLookup{nullptr};

void registerBuiltInClasses()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       TarnCreatorLookupFn lookup = engineCreatorLookup.load();
                       if (lookup == nullptr) lookup = &tarnSynthEngineCreator;
                       for (const auto& row : tarnBuiltInClasses())
                       {
                           TarnCreatorFn creator = row.creator;
                           if (creator == nullptr && lookup != nullptr) creator = lookup(row.name);
                           // A synth engine this program was built without: the row stays out,
                           // so a later registration of the name is still possible.
                           if (creator == nullptr) continue;
                           TarnClassRegistry::registerClass(row.name, creator, row.kind);
                       }
                   });
}
} // namespace

void TarnClassRegistry::registerClass(const char* name, TarnCreatorFn creator, int32_t kind)
{
    if (name == nullptr) return;
    auto& list = registryList();
    for (const auto& entry : list)
        if (std::strcmp(entry.name, name) == 0) return;
    list.push_back({name, creator, kind});
}

void TarnClassRegistry::createInstance(TarnPartEntry& entry, const char* typeName, vqDSP_Parent* parent,
                                       vqStreamInfo* info)
{
    registerBuiltInClasses();
    if (typeName == nullptr) return;
    for (const auto& row : registryList())
    {
        if (row.creator == nullptr || std::strcmp(row.name, typeName) != 0) continue;
        // Created first, so a throwing constructor leaves the entry untouched.
        vqDSP* made = row.creator(parent, info);
        entry.dsp = made;
        entry.typeName = row.name;
        entry.kind = row.kind;
        entry.receivesNotes = row.kind >= kindGroup && row.kind <= kindNoteEffect;
        return;
    }
}

void TarnClassRegistry::setEngineCreatorLookup(TarnCreatorLookupFn lookup)
{
    engineCreatorLookup.store(lookup);
}

int32_t TarnClassRegistry::kindOf(const char* name)
{
    // The table is whole from the first lookup, whichever kind of lookup comes first.
    registerBuiltInClasses();
    if (name == nullptr) return -1;
    for (const auto& entry : registryList())
        if (std::strcmp(entry.name, name) == 0) return entry.kind;
    return -1;
}
} // namespace Duzar::Ruzave

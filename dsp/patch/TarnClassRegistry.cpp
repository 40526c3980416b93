#include "dsp/patch/TarnClassRegistry.h"

#include "dsp/patch/TarnPart.h"
#include "dsp/patch/midi/StepSequencerV2.h"

#include <cstring>
#include <mutex>
#include <vector>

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

struct BuiltInClass
{
    const char* name;
    TarnCreatorFn creator;
    int32_t kind;
};

// The classes the library itself offers, in registration order.
const BuiltInClass builtInClasses[] = {
    {"TarnPart", &createTarnObject<TarnPart>, kindEffect},
    {"StepSequencerV2", &createTarnObject<StepSequencerV2>, kindMidiPart},
};

void registerBuiltInClasses()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       for (const auto& row : builtInClasses)
                           TarnClassRegistry::registerClass(row.name, row.creator, row.kind);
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

int32_t TarnClassRegistry::kindOf(const char* name)
{
    if (name == nullptr) return -1;
    for (const auto& entry : registryList())
        if (std::strcmp(entry.name, name) == 0) return entry.kind;
    return -1;
}
} // namespace Duzar::Ruzave

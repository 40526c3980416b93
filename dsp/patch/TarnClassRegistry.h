#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>
#include <memory>
#include <new>

namespace Duzar::Ruzave
{
/** How a patch routes notes and audio to an object of a class. */
enum TarnClassKind : int32_t
{
    kindGroup = 0,      ///< receives notes, also while another part is soloed; heads a group
    kindMidiPart = 1,   ///< note-event part: the parts of its group get its notes
    kindInstrument = 2, ///< sound source: receives notes; mute and solo silence it
    kindNoteEffect = 3, ///< audio processor that also receives notes
    kindEffect = 4,     ///< audio processor without notes
};

/** Makes a new object of one class; the caller owns it. */
using TarnCreatorFn = vqDSP* (*)(vqDSP_Parent* parent, vqStreamInfo* info);

class TarnAssignment;

/** The value a patch last set on one parameter of a part, and the relative assignments that
    add their offsets to it. */
struct TarnParameterMirror
{
    float value = 0.0f;
    TarnAssignment* relative = nullptr;
};

/** One part of a patch. A creation fills in the object, the registry's own name text, the kind
    and whether notes reach it; the rest belongs to the patch. */
struct TarnPartEntry
{
    /** Fade states of a part. */
    static constexpr int32_t stateActive = 0;
    static constexpr int32_t stateFading = 1;
    static constexpr int32_t stateBypassed = 2;
    static constexpr int32_t stateReady = 3;

    vqDSP* dsp = nullptr;
    const char* typeName = nullptr;
    std::unique_ptr<char[]> name;
    int32_t state = stateReady;
    float fade = 0.0f;
    /** paramCount mirrors, then the mute and the solo mirror. */
    std::unique_ptr<TarnParameterMirror[]> params;
    int32_t paramCount = 0;
    int32_t kind = 0;
    bool muted = false;
    bool soloed = false;
    bool receivesNotes = false;
};

/** The creator of most classes. The new-expression frees the storage again when the constructor
    throws, and the exception passes on. */
template <class T> vqDSP* createTarnObject(vqDSP_Parent* parent, vqStreamInfo* info)
{
    return new T(parent, info);
}

/** A class allocated on a 32-byte boundary although it does not declare the alignment itself:
    the derived class carries it, so the new-expression and the delete through the virtual
    destructor both use the aligned allocation. It is the class in every other respect. */
template <class T> class alignas(32) TarnAligned32 final : public T
{
public:
    using T::T;
};

/** The creator of classes whose vector state needs 32-byte alignment. A class that declares the
    alignment is created as itself; any other through TarnAligned32. */
template <class T> vqDSP* createAlignedTarnObject(vqDSP_Parent* parent, vqStreamInfo* info)
{
    if constexpr (alignof(T) >= 32)
        return new T(parent, info);
    else
        return new TarnAligned32<T>(parent, info);
}

/** Finds the creator of a synth engine by its registered name, null for a name it does not
    know. */
using TarnCreatorLookupFn = TarnCreatorFn (*)(const char* name);

/** The process-wide list of classes a patch creates by name. The list's construction is
    thread-safe; registering and creating belong to one thread at a time (the one loading patch
    state). */
class TarnClassRegistry
{
public:
    /** Adds the class at the end of the list; a name already registered keeps its first entry.
        The name text is kept, not copied: it must live as long as the process. */
    static void registerClass(const char* name, TarnCreatorFn creator, int32_t kind);
    /** Registers the built-in classes (once per process), then creates the class registered
        under exactly this name (case and blanks count) and fills the entry. An unknown name
        leaves the entry as it was. A constructor's exception passes on. */
    static void createInstance(TarnPartEntry& entry, const char* typeName, vqDSP_Parent* parent,
                               vqStreamInfo* info);
    /** The lookup that supplies the creators of the built-in rows whose classes stand above the
        patch engine (the synth engines). Without one, the registry asks the synth-engine
        library's own lookup, which a program linking that library always has; no call is needed.
        A lookup set here must come before the first createInstance or kindOf: the built-in rows
        are registered then, once, and a row without a creator is left out. */
    static void setEngineCreatorLookup(TarnCreatorLookupFn lookup);
    /** The kind registered for the name, −1 for null or an unknown name. Registers the built-in
        classes first (once per process), as createInstance does. */
    static int32_t kindOf(const char* name);
};
} // namespace Duzar::Ruzave

// Creating classes by name: exact names only, first registration wins, kinds decide whether
// notes reach a part, and a constructor that throws leaves nothing behind.
#include "dsp/patch/TarnClassRegistry.h"

#include "dsp/patch/TarnPart.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <stdexcept>

namespace
{
using namespace Duzar::Ruzave;

// Registers small vqDSP subclasses under text names, creates them again through TarnClassRegistry
// and checks the TarnPartEntry that comes back: object, name text, kind and note flag. The
// registry is state shared by the whole process, so the cases use names of their own, and the two
// that need a fresh table run in a child process. createInstance hands over a raw pointer, which
// the test deletes before the fixture's parent and stream go away.
class FirstClass : public vqDSP
{
public:
    using vqDSP::vqDSP;
};

// Differs from FirstClass in type alone, so a dynamic_cast tells which of two creators ran.
class SecondClass : public vqDSP
{
public:
    using vqDSP::vqDSP;
};

/** Counts its own allocations, and throws from its constructor. */
class ThrowingClass : public vqDSP
{
public:
    // The base is fully built when the body throws, so its destructor runs before the storage is
    // handed to the operator delete below.
    ThrowingClass(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
    {
        throw std::runtime_error("no room");
    }
    // A class-scope operator new hides the global one, which lets a new expression for this class
    // be counted.
    static void* operator new(size_t size)
    {
        ++allocations;
        return ::operator new(size);
    }
    // The language calls this when a constructor throws inside a new expression, and it also
    // serves an ordinary delete.
    static void operator delete(void* p)
    {
        ++frees;
        ::operator delete(p);
    }
    // Never reset: the exact count of 1 expected later relies on the class being created once in
    // the process.
    static inline int allocations = 0;
    static inline int frees = 0;
};

/** The same for a class created with 32-byte alignment. */
class alignas(32) ThrowingAlignedClass : public vqDSP
{
public:
    ThrowingAlignedClass(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
    {
        throw std::runtime_error("no room");
    }
    // For a type aligned beyond the default of new, a new expression looks for the overload taking
    // std::align_val_t; this is the only form the class offers.
    static void* operator new(size_t size, std::align_val_t alignment)
    {
        ++allocations;
        return ::operator new(size, alignment);
    }
    // Memory from an aligned operator new has to go back through the aligned operator delete with
    // the same alignment.
    static void operator delete(void* p, std::align_val_t alignment)
    {
        ++frees;
        ::operator delete(p, alignment);
    }
    static inline int allocations = 0;
    static inline int frees = 0;
};

// Has no allocation operators of its own, so its alignment rests on the creator and the global
// aligned new.
class alignas(32) AlignedClass : public vqDSP
{
public:
    using vqDSP::vqDSP;
};

class TarnClassRegistryTest : public ::testing::Test
{
protected:
    // Created objects keep pointers to the parent and the stream info, so both must outlive them.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
};

TEST_F(TarnClassRegistryTest, KindsDecideWhetherNotesReachThePart)
{
    struct Case
    {
        const char* name;
        int32_t kind;
        bool receivesNotes;
    };
    // Of the five kinds, only kindEffect is expected to keep notes away.
    static const Case cases[] = {
        {"KindTest.Group", kindGroup, true},           {"KindTest.MidiPart", kindMidiPart, true},
        {"KindTest.Instrument", kindInstrument, true}, {"KindTest.NoteEffect", kindNoteEffect, true},
        {"KindTest.Effect", kindEffect, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The registry keeps this pointer rather than a copy of the text, so a name must live as
        // long as the registry, as a literal does.
        TarnClassRegistry::registerClass(c.name, &createTarnObject<FirstClass>, c.kind);
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, c.name, &parent, stream.get());
        ASSERT_NE(entry.dsp, nullptr);
        EXPECT_NE(dynamic_cast<FirstClass*>(entry.dsp), nullptr);
        EXPECT_EQ(entry.dsp->getParent(), &parent);
        EXPECT_EQ(entry.dsp->getStreamInfo(), stream.get());
        // The entry keeps the registry's own text, not the caller's.
        EXPECT_EQ(entry.typeName, c.name);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.receivesNotes, c.receivesNotes);
        EXPECT_EQ(TarnClassRegistry::kindOf(c.name), c.kind);
        delete entry.dsp;
    }
}

TEST_F(TarnClassRegistryTest, TheFirstRegistrationOfANameWins)
{
    TarnClassRegistry::registerClass("Twice", &createTarnObject<FirstClass>, kindInstrument);
    // The kinds differ as well as the classes, so a registration that replaced only half of the
    // row would show up.
    TarnClassRegistry::registerClass("Twice", &createTarnObject<SecondClass>, kindEffect);
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, "Twice", &parent, stream.get());
    EXPECT_NE(dynamic_cast<FirstClass*>(entry.dsp), nullptr);
    EXPECT_EQ(entry.kind, kindInstrument);
    EXPECT_EQ(TarnClassRegistry::kindOf("Twice"), kindInstrument);
    delete entry.dsp;
}

TEST_F(TarnClassRegistryTest, OnlyTheExactNameCreates)
{
    TarnPartEntry probe;
    // Creating the exact name first proves the built-in row is there, so the near misses below
    // fail for their spelling alone.
    TarnClassRegistry::createInstance(probe, "TarnPart", &parent, stream.get());
    ASSERT_NE(probe.dsp, nullptr);
    delete probe.dsp;
    // A name registered with a null creator has to behave in createInstance like one that is
    // unknown.
    TarnClassRegistry::registerClass("NullCreator", nullptr, kindEffect);

    // Covers case, a trailing and a leading space, a cut name, a longer one and the empty string,
    // so neither trimming nor prefix matching can pass.
    for (const char* name : {"tarnpart", "TarnPart ", " TarnPart", "TarnPar", "TarnPartX", "", "NullCreator"})
    {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        TarnPartEntry entry;
        // An arbitrary marker: a failed creation must leave the kind field untouched, not reset
        // it.
        entry.kind = 77;
        TarnClassRegistry::createInstance(entry, name, &parent, stream.get());
        EXPECT_EQ(entry.dsp, nullptr);
        EXPECT_EQ(entry.typeName, nullptr);
        EXPECT_EQ(entry.kind, 77);
    }
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, nullptr, &parent, stream.get());
    EXPECT_EQ(entry.dsp, nullptr);
    EXPECT_EQ(TarnClassRegistry::kindOf(nullptr), -1);
    EXPECT_EQ(TarnClassRegistry::kindOf("tarnpart"), -1);
}

TEST_F(TarnClassRegistryTest, AThrowingConstructorFreesItsStorageAndThrowsOn)
{
    TarnClassRegistry::registerClass("Throwing", &createTarnObject<ThrowingClass>, kindEffect);
    TarnClassRegistry::registerClass("ThrowingAligned", &createAlignedTarnObject<ThrowingAlignedClass>,
                                     kindInstrument);
    for (const char* name : {"Throwing", "ThrowingAligned"})
    {
        SCOPED_TRACE(name);
        TarnPartEntry entry;
        // The exception has to pass through createInstance to the caller, with the entry still
        // empty afterwards.
        EXPECT_THROW(TarnClassRegistry::createInstance(entry, name, &parent, stream.get()),
                     std::runtime_error);
        EXPECT_EQ(entry.dsp, nullptr);
        EXPECT_EQ(entry.typeName, nullptr);
    }
    // One allocation matched by one free shows the storage was released exactly once, neither
    // leaked nor freed twice.
    EXPECT_EQ(ThrowingClass::allocations, 1);
    EXPECT_EQ(ThrowingClass::frees, 1);
    EXPECT_EQ(ThrowingAlignedClass::allocations, 1);
    EXPECT_EQ(ThrowingAlignedClass::frees, 1);
}

TEST_F(TarnClassRegistryTest, AlignedCreatorsGiveThirtyTwoByteAlignment)
{
    TarnClassRegistry::registerClass("Aligned", &createAlignedTarnObject<AlignedClass>, kindInstrument);
    for (int i = 0; i < 8; ++i)
    {
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, "Aligned", &parent, stream.get());
        ASSERT_NE(entry.dsp, nullptr);
        // An address such as 0x1040 leaves 0, while 0x1050 leaves 16 and would satisfy only a
        // 16-byte alignment.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(entry.dsp) % 32, 0u);
        delete entry.dsp;
    }
}

// The built-in classes arrive with the first creation of the process, so these run in a process
// of their own.
class TarnClassRegistryFreshProcess : public TarnClassRegistryTest
{
protected:
    // The threadsafe style starts the test program anew for the child, whereas a plain fork would
    // inherit a registry already filled by earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TarnClassRegistryFreshProcess, BuiltInKindsAppearWithTheFirstLookup)
{
    // Assertions that fail in the child don't reach the parent's results, so the checks are
    // gathered in one flag and reported as the exit code. The lookup comes before the creation to
    // show that it brings in the table by itself.
    EXPECT_EXIT(
        {
            bool ok = TarnClassRegistry::kindOf("TarnPart") == kindEffect;
            TarnPartEntry entry;
            TarnClassRegistry::createInstance(entry, "TarnPart", &parent, stream.get());
            ok = ok && dynamic_cast<TarnPart*>(entry.dsp) != nullptr && entry.kind == kindEffect &&
                 !entry.receivesNotes && TarnClassRegistry::kindOf("TarnPart") == kindEffect;
            delete entry.dsp;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// The registration precedes every lookup and creation in the child, so the built-in row arrives
// second and loses to it. kindNoteEffect differs from the built-in kind in its note flag too.
TEST_F(TarnClassRegistryFreshProcess, AClassRegisteredEarlyUnderABuiltInNameStays)
{
    EXPECT_EXIT(
        {
            TarnClassRegistry::registerClass("TarnPart", &createTarnObject<SecondClass>, kindNoteEffect);
            TarnPartEntry entry;
            TarnClassRegistry::createInstance(entry, "TarnPart", &parent, stream.get());
            const bool ok = dynamic_cast<SecondClass*>(entry.dsp) != nullptr &&
                            entry.kind == kindNoteEffect && entry.receivesNotes &&
                            TarnClassRegistry::kindOf("TarnPart") == kindNoteEffect;
            delete entry.dsp;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace

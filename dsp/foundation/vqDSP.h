#pragma once

#include "dsp/foundation/FourCharCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
class vqDSP;
class vqParameterType;
struct vqStreamInfo;

/** The side that owns a DSP object. DSP objects are parents too, so the same command and
    property calls work in both directions. Every answer defaults to "not handled". */
class vqDSP_Parent
{
public:
    virtual ~vqDSP_Parent() = default;

    /** True when the code was acted on. */
    virtual bool handleCommand(uint32_t code, int64_t argument, void* data) { return false; }
    /** False while a computed property is unchanged since it was last read. */
    virtual bool isPropertyChanged(uint32_t code) { return true; }
    /** The property's data and its size in bytes; null with size 0 for an unknown code. */
    virtual const void* getProperty(uint32_t code, size_t* size)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    /** Reserved query; nothing answers it. */
    virtual void* reservedQuery() { return nullptr; }
    /** Routes a parameter write to a member object of a container; nothing by default. */
    virtual void setMemberParameter(vqDSP* target, int64_t index, float value) {}
    /** Hears of a member object's parameter change; nothing by default. */
    virtual void memberNotice(vqDSP* target, int64_t index, float value) {}
};

/** One parameter of a DSP class, in a constant table the class owns. */
struct vqParameterDescriptor
{
    const char* id;              ///< key of find-by-id and of stored state, no blanks
    const char* name;            ///< display name; null for text parameters
    const vqParameterType* type; ///< null for text parameters
    const char* description;     ///< one-line help, or null
    int32_t index;               ///< the parameter's own position in the table
    int32_t group;               ///< 0 … 6, or groupButton / groupText
    float defaultValue;          ///< normalised 0 … 1
    int32_t style;               ///< 0 control, 2 menu, 3 routing and range

    static constexpr int32_t groupButton = int32_t(fourCharCode("butn"));
    static constexpr int32_t groupText = int32_t(fourCharCode("text"));
};

/** Hears about a DSP object's value changes. The DSP object owns and deletes it. */
class vqObserver
{
public:
    /** The object is about to delete itself (index −1). */
    static constexpr int32_t kindRelease = 0;
    /** A parameter value was stored. */
    static constexpr int32_t kindValue = 1;
    /** A parameter's descriptor changed with another parameter. */
    static constexpr int32_t kindDescriptor = 3;
    /** Voice budget (synth engines): may a voice of index units start (data: a 32-bit answer
        preset to 0, which the observer sets to 1 to grant), units now held, units given back
        (data: the 32-bit units), all units given back (no data). */
    static constexpr int32_t kindBudgetRequest = 4;
    static constexpr int32_t kindBudgetAcquired = 5;
    static constexpr int32_t kindBudgetReturned = 6;
    static constexpr int32_t kindBudgetAllReturned = 7;

    /** data and size carry the budget notices' 32-bit values; other kinds pass null and 0. */
    virtual void notify(vqDSP* source, int32_t kind, int64_t index, void* data, int64_t size,
                        float value) = 0;
    virtual void resetNotice() = 0;
    virtual int32_t reservedQuery() { return 0; }
    virtual ~vqObserver() = default;
};

/** Every signal-processing object of the library: a parameter table with one normalised value
    per parameter, a parent, a shared stream description and an optional observer. One thread
    at a time drives it. */
class vqDSP : public vqDSP_Parent
{
public:
    /** Flags word of process(): the host's input is silent. */
    static constexpr int64_t flagInputSilent = 1;
    /** Flags word of process(): the effect's output is silent. */
    static constexpr int64_t flagOutputSilent = 2;
    /** Flags word of process(): the base clears the outputs. */
    static constexpr int64_t flagClearOutputs = 4;
    /** The base process() clears at most this many output channels. */
    static constexpr int32_t maxClearedOutputs = 6;

    /** Either pointer may be null; neither is owned. */
    vqDSP(vqDSP_Parent* parent, vqStreamInfo* info);
    ~vqDSP() override;
    vqDSP(const vqDSP&) = delete;
    vqDSP& operator=(const vqDSP&) = delete;

    /** Tells the observer (kind 0, index −1), then deletes this object. */
    virtual void release();
    /** Stores a non-null description; derived classes recompute their rate-dependent state
        first. Always true. */
    virtual bool prepare(vqStreamInfo* info);
    /** Bit 0x20 of flags: the tempo of the description changed. */
    virtual void tempoChanged(int32_t flags, float unused) {}
    /** Base: with flagClearOutputs set, clears that bit and zeroes the outputs. The result
        carries no meaning. A null flags word counts as 0. */
    virtual int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset);
    virtual void processFrame(const float* const* inputs, float* const* outputs) {}
    virtual bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) { return false; }
    /** A container may take only messages for its own address; the base takes every one. */
    virtual bool handleMidiMessageFor(const uint8_t* message, int32_t address, int64_t frameOffset)
    {
        return handleMidiMessage(message, frameOffset);
    }
    virtual bool reservedFlag() { return true; }
    virtual int64_t reservedValue() { return 0; }
    virtual int64_t reservedCount() { return 0; }
    /** Drops the signal history and does the housekeeping deferred to between blocks (rebuilds,
        loads, released buttons, the children's own reset); the base only tells the observer.
        Never runs while the object processes. */
    virtual void reset();
    /** The visible count for which = 0, the stored count (hidden ones included) for which = 1. */
    virtual int64_t getParameterCount(int32_t which) const;
    /** Index of the parameter with this id (never the display name), scanning from hint to the
        end, then from 0; −1 when none. */
    virtual int64_t findParameter(const char* id, int32_t hint) const;
    /** Stores the value and tells the observer. An index outside the table is ignored. */
    virtual void setParameter(int64_t index, float value);
    /** The descriptor's group, 0 without a descriptor. */
    virtual int32_t getParameterGroup(int64_t index) const;
    /** The stored value; 0 for an index outside the table. */
    virtual float getParameter(int64_t index) const;
    virtual float getParameterAux(int64_t index, int32_t* out) const
    {
        if (out != nullptr) *out = 0;
        return 0.0f;
    }
    virtual int32_t reservedIndex() { return -1; }
    /** Restores every stored default, hidden ones included, without notifying and without
        recomputing derived state. */
    virtual void resetParametersToDefaults();
    virtual bool reservedAnswer() { return true; }
    /** True where getParameterDescriptor swaps the descriptor with another parameter's state. */
    virtual bool isParameterDescriptorDynamic(int64_t index) const { return false; }
    /** The table entry, or null without a table or for an index outside it. */
    virtual const vqParameterDescriptor* getParameterDescriptor(int64_t index) const;
    virtual bool isParameterUnused(int64_t index) const { return false; }
    virtual void refresh(bool reprepare) {}
    /** The owner switched this object's bypass (a patch part's mute) on or off; the base ignores
        it. */
    virtual void bypassChanged(bool bypassed) {}

    /** Installs a constant table and fills every value with its default. A later call keeps the
        values array, growing it (values kept) when the total is larger. */
    void setParameterTable(const vqParameterDescriptor* table, int64_t visible, int64_t total);
    /** Takes ownership of the observer; a previous one is deleted. */
    void setObserver(vqObserver* newObserver);

    vqDSP_Parent* getParent() const { return parent; }
    vqStreamInfo* getStreamInfo() const { return streamInfo; }
    vqObserver* getObserver() const { return observer.get(); }

protected:
    /** One unsigned comparison: a negative index wraps above any count. */
    bool isParameterIndex(int64_t index) const { return uint64_t(index) < uint64_t(totalCount); }

    vqDSP_Parent* parent;
    vqStreamInfo* streamInfo;
    std::unique_ptr<float[]> values;
    const vqParameterDescriptor* parameterTable = nullptr;
    int64_t visibleCount = 0;
    int64_t totalCount = 0;
    std::unique_ptr<vqObserver> observer;

private:
    int64_t valueCapacity = 0;
};
} // namespace Duzar::Ruzave

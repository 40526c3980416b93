#pragma once

#include "dsp/foundation/vqDSP.h"

#include <atomic>
#include <cstdint>

namespace Duzar::Ruzave::FM6
{
class FM6;

/** One of the engine's five effect slots (three buses, two after the bus sum): it hosts one
    library effect chosen by its type row, mirrors the effect's parameters into its block of 36
    engine rows and hears the effect's descriptor changes. The effect is built and destroyed on
    the engine's owner thread only; the render uses it while holding the users count, and the
    owner thread waits for that count to fall to 0 before it destroys an effect it swapped out. */
class Fm6Effect : public vqObserver
{
public:
    static constexpr int32_t blockRows = 36;

    Fm6Effect() = default;
    /** Destroys the hosted effect (the engine renders no more). */
    ~Fm6Effect() override;
    Fm6Effect(const Fm6Effect&) = delete;
    Fm6Effect& operator=(const Fm6Effect&) = delete;

    /** Kind 3 from the hosted effect: the row of that parameter takes the effect's descriptor and
        value again and the engine's observer hears kind 3 for it. Other kinds: nothing. */
    void notify(vqDSP* source, int32_t kind, int64_t index, void* data, int64_t size, float value) override;
    void resetNotice() override {}

    void attach(FM6* engine, int32_t slot);

    // Rows of the engine that belong to the slot.
    /** The type row: the option asked for (0 for an empty position, whose text begins with "-").
        True when it differs from the effect built, so a rebuild is due. */
    bool request(float value);
    bool isRebuildPending() const { return requestedType != currentType; }
    /** Owner thread: builds the requested type, swaps it in and fills the block (see the
        engine's table for the rows). */
    void build();
    /** A row of the block: the hosted parameter follows; the "Mod" row follows its designated
        one. */
    void setBlockRow(int32_t position, float value);
    /** The "Mod" row: the designated parameter's row follows at once, the effect at the next
        control tick. */
    void setModulationRow(float value);
    /** The enable row; switching it off clears the effect. */
    void setEnabled(bool on);
    /** Clears the hosted effect's state: at once where that allocates nothing (or on the owner
        thread), otherwise on the owner thread at the next reset. */
    void clear();
    /** Owner thread: a clear that had to wait. */
    void clearIfPending();

    // The render's side.
    /** Processes left and right in place when enabled and hosting; flags as the effect is
        handed them. True when the effect produced sound (left bit 1 of its flags cleared). */
    bool process(float* left, float* right, int64_t frames, int64_t flags);
    /** The effect's prepare with the engine's stream information (clears it). */
    void prepareEffect();
    void tempoChanged(int32_t flags, float value);
    /** The engine's control tick: the "Mod" row with its modulation (value × scale + offset,
        clamped) into the designated parameter, when that differs. The render reads the row's
        value from the slot, never from the engine's array, which the owner thread writes. */
    void pushModulated(float scale, float offset);

    // What the engine reports and a test inspects.
    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    /** The hosted effect, null when none; owner thread (or under the users count). */
    vqDSP* hosted() const { return effect.load(); }
    int64_t designatedParameter() const { return designated.load(); }
    int32_t hostedParameterCount() const { return hostedCount; }
    int32_t getRequestedType() const { return requestedType; }
    int32_t getCurrentType() const { return currentType; }
    int64_t userCount() const { return users.load(); }

    /** The users count held for a scope. */
    class Use
    {
    public:
        explicit Use(const Fm6Effect& slot) : users(slot.users) { users.fetch_add(1); }
        ~Use() { users.fetch_sub(1); }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        std::atomic<int64_t>& users;
    };

private:
    /** The effect owns its observer: it gets this forwarder, which passes notices to the slot. */
    class Forwarder;

    int32_t firstRow() const;
    void fillBlock(vqDSP* fx);
    void copyDescriptor(vqDSP* fx, int32_t position);
    void waitForNoUsers() const;

    std::atomic<bool> enabled{true};
    std::atomic<vqDSP*> effect{nullptr};
    mutable std::atomic<int64_t> users{0};
    std::atomic<int64_t> designated{-1};
    int32_t requestedType = 0;
    int32_t currentType = 0;
    FM6* owner = nullptr;
    int64_t slotIndex = 0;
    int32_t hostedCount = 0;
    std::atomic<bool> clearPending{false};
    /** Counts builds and writes of the designated parameter's row: the tick pushes again. */
    std::atomic<uint32_t> changes{0};
    /** The render's own: what the tick pushed last and the count it saw. */
    float lastPushed = -1.0f;
    uint32_t lastChanges = ~0u;
    /** The "Mod" row's value, as the engine's array holds it. */
    std::atomic<float> modRowValue{0.0f};
};
} // namespace Duzar::Ruzave::FM6

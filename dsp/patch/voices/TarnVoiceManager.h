#pragma once

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class TarnVoiceUser;

/** The common head of every pooled voice: what the pool, the voice user, the patch and the
    voice-managed engines keep per voice. The engine's own state follows in the same slot, from
    engineStateOffset on. */
class TarnVoice
{
public:
    /** Where an engine's per-voice state starts inside the slot. */
    static constexpr size_t engineStateOffset = 96;

    virtual ~TarnVoice() = default;
    virtual float getOutputLeft() const { return outputLeft; }
    virtual float getOutputRight() const { return outputRight; }

    /** The engine's state in the rest of the slot. T must be an implicit-lifetime type (plain
        fields) that fits the pool's voice size; the pool fills it with zeros once. */
    template <class T> T* engineState()
    {
        return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(this) + engineStateOffset);
    }

    /** The engine's; the base code never reads or writes it. */
    int32_t key = 0;
    /** 4 when a voice user takes the voice; only a voice above 0 can be chosen as a victim. */
    int32_t state = 0;
    /** The lowest is taken first; 1,000,000 each time the pool hands the voice out. */
    float stealPriority = 0.0f;
    /** The patch's priority offset plus the voice user's voice priority. */
    float priority = 0.0f;
    TarnVoice* nextInUser = nullptr;
    TarnVoice* nextInPatch = nullptr;
    /** Null while the voice is free. */
    TarnVoiceUser* owner = nullptr;
    /** The slot's index in the pool, fixed when the pool is built. */
    int32_t poolIndex = 0;
    float outputLeft = 0.0f;
    float outputRight = 0.0f;
    /** 0 = none. */
    int32_t group = 0;
    float gain = 0.0f;
    /** Load units charged for the voice. */
    int32_t cost = 0;
    /** 0 … 63. */
    int32_t noteId = 0;
    /** The latest note event queued for the voice; −1 cancels the pending ones. */
    int32_t eventId = 0;
    bool eventQueued = false;
};

static_assert(sizeof(TarnVoice) <= TarnVoice::engineStateOffset, "the engine's state follows the head");

/** A patch's shared pool of equally sized voice slots, built once: users take voices without
    allocating, and when all permitted voices are in use the one with the lowest steal priority is
    taken from its holder. One thread (the patch's) drives it. */
class TarnVoiceManager
{
public:
    static constexpr int32_t maxVoices = 64;
    /** The steal priority of a voice just handed out. */
    static constexpr float freshStealPriority = 1000000.0f;

    /** voiceSize: bytes per slot, raised to at least the head and to a multiple of 32; the
        count is cut to 64. */
    TarnVoiceManager(size_t voiceSize, size_t voiceCount);
    virtual ~TarnVoiceManager();
    TarnVoiceManager(const TarnVoiceManager&) = delete;
    TarnVoiceManager& operator=(const TarnVoiceManager&) = delete;

    /** A voice for user, taken from the free list or, at the limit, from the holder of the
        voice with the lowest steal priority (ties to the most recently taken). Null only when
        the limit is reached and nothing is active. */
    TarnVoice* allocateVoice(TarnVoiceUser* user);
    /** Puts an active voice back at the front of the free list. */
    void returnVoice(TarnVoice* voice);
    /** Cuts the active voice with the lowest steal priority: with release, through its
        holder's stealVoice; otherwise the holder lets it go and the pool takes it back. */
    void stealVoice(bool release);
    /** Limit n cut to the voice count; voices above a lowered limit play on. */
    void setVoiceLimit(int32_t n);
    int32_t getVoiceLimit() const { return voiceLimit; }
    int32_t getActiveVoiceCount() const { return activeCount; }
    int32_t getVoiceCount() const { return int32_t(voiceCount); }
    size_t getVoiceSize() const { return voiceSize; }
    /** The slot at index (0 … count − 1), or null. */
    TarnVoice* getVoice(int32_t index) const;

    /** The victim among a list that starts at first: unweighted through nextInUser (ties to the
        later, older voice), weighted through nextInPatch with a bonus of 1.0, 0.9, 0.81 … for
        the voices after first. Only voices with state above 0 replace first. */
    static TarnVoice* findVoiceToSteal(TarnVoice* first, bool weighted);

private:
    struct Entry
    {
        TarnVoice* voice = nullptr;
        TarnVoiceUser* user = nullptr;
        Entry* next = nullptr;
        Entry* previous = nullptr;
        /** In the active list. */
        bool active = false;
    };

    Entry* lowestStealPriority() const;
    void unlinkActive(Entry* entry);

    size_t voiceSize;
    size_t voiceCount;
    Entry entries[maxVoices];
    Entry* freeHead = nullptr;
    Entry* activeHead = nullptr;
    int32_t activeCount = 0;
    int32_t voiceLimit = 0;
    int32_t requestedLimit = 0;
    int32_t hardLimit = 0;
};
} // namespace Duzar::Ruzave

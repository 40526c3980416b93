#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vuvazi
{
/** Room for the voices of one pool, side by side in a few pieces rather than one allocation per
    voice. A piece stays well below the size the allocator hands to the system on its own: a pool
    is built and torn down often, and a block mapped and given back each time would cost page
    faults on every build. It only holds memory: the pool's owner constructs and ends the voices. */
template <class V> class VoiceStorage
{
public:
    VoiceStorage() = default;
    ~VoiceStorage() { release(); }
    VoiceStorage(const VoiceStorage&) = delete;
    VoiceStorage& operator=(const VoiceStorage&) = delete;

    /** Room for count voices (any room held before is released first). */
    void reserve(std::int64_t count)
    {
        release();
        if (count <= 0) return;
        pieces.reserve(static_cast<std::size_t>((count + perPiece - 1) / perPiece));
        for (std::int64_t first = 0; first < count; first += perPiece)
        {
            const std::int64_t n = count - first < perPiece ? count - first : perPiece;
            pieces.push_back(std::allocator<V>().allocate(static_cast<std::size_t>(n)));
            held = first + n;
        }
    }
    /** The room of voice i, i below the count reserved. */
    V* slot(std::int64_t i) const { return pieces[static_cast<std::size_t>(i / perPiece)] + i % perPiece; }
    /** Gives the room back; the voices in it must have ended. */
    void release()
    {
        for (std::size_t p = 0; p < pieces.size(); ++p)
        {
            const std::int64_t first = static_cast<std::int64_t>(p) * perPiece;
            const std::int64_t n = held - first < perPiece ? held - first : perPiece;
            std::allocator<V>().deallocate(pieces[p], static_cast<std::size_t>(n));
        }
        pieces.clear();
        held = 0;
    }

private:
    static constexpr std::size_t pieceBytes = 16 * 1024;
    static constexpr std::int64_t perPiece =
        sizeof(V) >= pieceBytes ? 1 : static_cast<std::int64_t>(pieceBytes / sizeof(V));

    std::vector<V*> pieces;
    std::int64_t held = 0;
};
} // namespace Vuvazi

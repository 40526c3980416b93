/*
 * Keeps stereo buffers that are written by copying and read through views into the same memory. A
 * clear only raises one shared flag: read hides the buffers while it is up, and the next write
 * zeroes them and takes it down. The buffers are not resized after construction, so the pointers
 * in a view stay valid while the object lives.
 */
#include "engine/effects/VoiceTapPoints.h"

#include "engine/effects/RoutingSupport.h"
#include "engine/modules/ReruPlugin.h"

#include <algorithm>
#include <cstring>

namespace Reru
{
VoiceTapPoints::VoiceTapPoints(ReruPlugin* owner, std::uint64_t count)
{
    length = routingBufferLength(owner != nullptr ? owner->getControlPeriod() : 128);
    taps.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i)
    {
        TapPoint tap;
        tap.left.assign(static_cast<std::size_t>(length), 0.0f);
        tap.right.assign(static_cast<std::size_t>(length), 0.0f);
        taps.push_back(std::move(tap));
    }
}

VoiceTapPoints::~VoiceTapPoints() = default;

void VoiceTapPoints::write(std::int64_t tap, const float* left, const float* right, std::int32_t n)
{
    // One flag stands for every tap point, so all are zeroed, even when the index below is
    // refused.
    if (clearRequested.exchange(false))
        for (TapPoint& point : taps)
        {
            std::fill(point.left.begin(), point.left.end(), 0.0f);
            std::fill(point.right.begin(), point.right.end(), 0.0f);
        }
    if (tap < 0 || tap >= getNumTapPoints() || left == nullptr || right == nullptr) return;
    // A negative n becomes 0 and copies nothing.
    n = std::clamp(n, 0, length);
    TapPoint& point = taps[static_cast<std::size_t>(tap)];
    std::memcpy(point.left.data(), left, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(point.right.data(), right, sizeof(float) * static_cast<std::size_t>(n));
}

void VoiceTapPoints::clear()
{
    clearRequested.store(true);
}

VoiceTapPoints::TapView VoiceTapPoints::read(std::int64_t tap) const
{
    if (tap < 0 || tap >= getNumTapPoints()) return {};
    if (clearRequested.load()) return {nullptr, nullptr, length, true};
    const TapPoint& point = taps[static_cast<std::size_t>(tap)];
    return {point.left.data(), point.right.data(), length, true};
}
} // namespace Reru

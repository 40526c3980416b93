#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** An owned float array that an effect sizes in prepare and never resizes while it processes. A
    request for the size it already has only clears it, so a second prepare at the same rate
    allocates nothing. */
class SampleBuffer
{
public:
    /** A positive count different from the current size allocates count floats; every request
        then zeroes the array. */
    void request(int32_t count)
    {
        if (count > 0 && count != length + guard)
        {
            data.reset(new float[size_t(count)]);
            length = count;
            guard = 0;
        }
        if (data) std::fill(data.get(), data.get() + length + guard, 0.0f);
    }
    float* get() { return data.get(); }
    const float* get() const { return data.get(); }
    int32_t size() const { return length + guard; }
    float& operator[](int64_t i) { return data[size_t(i)]; }
    float operator[](int64_t i) const { return data[size_t(i)]; }

private:
    std::unique_ptr<float[]> data;
    int32_t length = 0;
    int32_t guard = 0;
};
} // namespace Duzar::Ruzave

// The corner correction both band-limited triangles round their corners with.
#include "dsp/synthengines/voiceuser/modernanalog/TriangleCorner.h"

#include <gtest/gtest.h>

namespace Duzar::Ruzave
{
namespace
{
TEST(TriangleCornerTest, FollowsItsPolynomialAndMeetsZeroFlatAtHalfASample)
{
    for (int i = 0; i <= 50; ++i)
    {
        const double h = 0.01 * i;
        const double expected = 3.0 / 16.0 - h + 1.5 * h * h - h * h * h * h;
        EXPECT_NEAR(triangleCorner(float(h)), expected, 1e-6) << h;
    }
    EXPECT_FLOAT_EQ(triangleCorner(0.0f), 0.1875f);
    EXPECT_NEAR(triangleCorner(0.5f), 0.0f, 1e-7);
    // The slope −1 + 3h − 4h³ vanishes at h = 0.5: a central difference there.
    const float d = 1e-3f;
    EXPECT_NEAR((triangleCorner(0.5f + d) - triangleCorner(0.5f - d)) / (2.0f * d), 0.0f, 1e-4);
}
} // namespace
} // namespace Duzar::Ruzave

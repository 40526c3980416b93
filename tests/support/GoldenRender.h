#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace TestSupport
{
/** A stereo render: what a golden reference stores. */
struct StereoRender
{
    std::vector<float> left;
    std::vector<float> right;

    std::size_t frames() const { return left.size(); }
    /** The largest magnitude of either channel. */
    float peak() const;
};

/** The reference file of a render: <test data>/<folder>/golden/<name>.f32 (PLUME_TEST_DATA, else
    the source tree's tests/data). */
std::filesystem::path goldenPath(const std::string& folder, const std::string& name);

/** Compares the render with its stored reference: every sample within tolerance times the
    reference's peak (optimisations may reorder float sums; 0 asks for identical samples). With
    PLUME_WRITE_GOLDEN=1 in the environment the render is stored as the new reference instead;
    with PLUME_GOLDEN_EXACT=1 only identical samples pass. A missing reference fails. */
::testing::AssertionResult matchesGolden(const std::filesystem::path& file, const StereoRender& render,
                                         double tolerance = 1e-6);
} // namespace TestSupport

// Several threads read one file system at once, each through its own handles.
// plume-sanitize: thread
#include "tests/content/ContentFixture.h"

#include <gtest/gtest.h>
#include <thread>

using ContentTests::ContentFixture;

TEST(ConcurrentReads, ThreadsReadTheSameFileSystemThroughTheirOwnHandles)
{
    // Runs the whole load over a plain folder, a zip and containers with flags 0 and 2, opening a
    // fresh file system for each kind.
    for (const std::string kind : {"folder", "zip", "container0", "container2"})
    {
        SCOPED_TRACE(kind);
        auto fileSystem = ContentFixture::open(kind);
        ASSERT_NE(fileSystem, nullptr);
        // One counter per thread, sized before the threads start: each thread writes only its own
        // element, so counting needs no lock.
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> readers;
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference, which holds because the joins below come before these locals end.
        for (int t = 0; t < 4; ++t)
            readers.emplace_back(
                [&, t]
                {
                    for (int round = 0; round < 5; ++round)
                        for (const auto& [name, bytes] : ContentFixture::files())
                            if (fileSystem->load(name) !=
                                (name == "state.z" ? ContentFixture::compressedText() : bytes))
                                ++mismatches[static_cast<std::size_t>(t)];
                });
        // The joins must come before the counters are read, or the comparison would race with the
        // threads.
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    }
}

/*
 * Creates a uniquely named folder and deletes it when its owner goes.
 */
#include "tests/support/TempFolder.h"

#include <atomic>
#include <random>
#include <string>
#include <unistd.h>

namespace TestSupport
{
TempFolder::TempFolder()
{
    static std::atomic<unsigned> counter{0};
    std::random_device entropy;
    for (;;)
    {
        auto candidate = std::filesystem::temp_directory_path() /
                         ("plume-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                          std::to_string(entropy()));
        // Gives false if the folder already exists, so the loop tries another name; other errors
        // throw.
        if (std::filesystem::create_directory(candidate))
        {
            root = candidate;
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root, ignored);
}
} // namespace TestSupport

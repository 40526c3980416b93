// The engine's entry function, answered by the test engine, so the filter hook can be tried in a
// real VST3 bundle before the engine exists.
#include "tests/plugin/bridge/TestEngine.h"

#include <string>

namespace Reru
{
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster);
void composeBundle(double startingSampleRate);
std::string contentStamp();

/** The test engine brings its own everything: nothing to join, and nothing read from disk. */
void composeBundle(double) {}
std::string contentStamp()
{
    return {};
}

AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster)
{
    return BridgeTest::createTestEngine(audioMaster);
}
} // namespace Reru

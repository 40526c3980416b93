// The engine's entry function, answered by the test engine, so the filter hook can be tried in a
// real VST3 bundle before the engine exists.
#include "tests/plugin/bridge/TestEngine.h"

namespace Reru
{
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster);
void composeBundle(double startingSampleRate);

/** The test engine brings its own everything: nothing to join. */
void composeBundle(double) {}

AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster)
{
    return BridgeTest::createTestEngine(audioMaster);
}
} // namespace Reru

// Feeds arbitrary documents to the instrument state reader, then writes the state back. Nothing
// may crash, and a document that is refused before any reading begins (no preset change counted)
// must leave the instrument exactly as it was.
#include "../EngineFixture.h"

#include "framework/threads/UiThread.h"
#include "platform/os/MessageBox.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
EngineTest::EngineSetup& engine()
{
    static EngineTest::EngineSetup* setup = []
    {
        Vuvazi::setUiThread();
        // Refusals show alerts: answered at once, without a word on the console.
        Platform::setMessageBoxSink([](const Platform::MessageBoxRequest&)
                                    { return Platform::MessageBoxButton::defaultButton; });
        auto* made = new EngineTest::EngineSetup(
            R"({"vendorVersion": 3, "vstid": "ABCD", "patchFormatVersion": 2, "compatibleTemplateVersions": ["2"]})");
        return made;
    }();
    return *setup;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    EngineTest::Instrument& instrument = *engine().instrument;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string before = instrument.getState(false);
    const std::int64_t changes = instrument.presetChangeCount.load();
    instrument.setState(text);
    const std::string after = instrument.getState(false);

    if (instrument.presetChangeCount.load() == changes && after != before) std::abort();
    if (instrument.getProcessingBlockCount() != 0 || instrument.inPlaceListEdits) std::abort();
    return 0;
}

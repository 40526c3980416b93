#include "plugin/PlumeDarur.h"

#include "content/ProductParameterLabels.h"
#include "platform/os/Paths.h"

#include <cstring>

namespace Reru
{
PlumeDarur::PlumeDarur(audioMasterCallback audioMaster)
    : EngineVstWrapper(audioMaster, installFolder(), contentFileName)
{
    setVersion(versionText);
    // The engine's editor is not part of this build: the plug-in reports no editor and opening
    // one fails.
}

std::string PlumeDarur::installFolder()
{
    return Platform::installFolder();
}

void PlumeDarur::getParameterDisplay(VstInt32 index, char* text)
{
    const char* label = getProductParameterLabel(index, getParameter(index));
    if (label == nullptr)
    {
        EngineVst::getParameterDisplay(index, text);
        return;
    }
    std::memcpy(text, label, std::strlen(label) + 1);
}
} // namespace Reru

/*
 * Binds the engine's VST wrapper to one product and answers the host's questions about names and
 * parameter texts. For names the base class is asked first and the product's constants fill in;
 * for parameter texts the product's label comes first and the engine's text is the fallback.
 */
#include "plugin/PlumeDarur.h"

#include "content/ProductParameterLabels.h"
#include "platform/os/Paths.h"

#include <cstring>

namespace Reru
{
// installFolder is static, so it can be called here, before the base class is constructed.
PlumeDarur::PlumeDarur(audioMasterCallback audioMaster)
    : EngineVstWrapper(audioMaster, installFolder(), contentFileName, layoutWithoutContent, standInParameters,
                       editorSizeWithoutContent)
{
    setVersion(versionText);
}

std::string PlumeDarur::installFolder()
{
    return Platform::installFolder();
}

namespace
{
/** Keeps what the shell answered unless it is empty, else writes fallback (host names hold at
    most 64 bytes). */
bool orFallback(char* text, const char* fallback)
{
    if (text[0] == 0) std::strncpy(text, fallback, 63);
    return true;
}
} // namespace

bool PlumeDarur::getEffectName(char* name)
{
    // Emptied first, so that a base class that writes nothing leaves the empty text orFallback
    // looks for.
    name[0] = 0;
    EngineVstWrapper::getEffectName(name);
    return orFallback(name, productName);
}

bool PlumeDarur::getProductString(char* text)
{
    text[0] = 0;
    EngineVstWrapper::getProductString(text);
    return orFallback(text, productName);
}

bool PlumeDarur::getVendorString(char* text)
{
    text[0] = 0;
    EngineVstWrapper::getVendorString(text);
    return orFallback(text, vendorName);
}

const char* PlumeDarur::productLabel(VstInt32 index, float value)
{
    // -1: the content says nothing of the parameter's steps (no target it can resolve).
    const VstInt32 steps = getParameterNumSteps(index);
    // Two-step parameters and unknown ones go on to the label table; a count of 5, say, ends here
    // with null.
    if (steps != -1 && steps != 2) return nullptr;
    return getProductParameterLabel(index, value);
}

std::string PlumeDarur::getParameterTextForValue(VstInt32 index, float value)
{
    if (const char* label = productLabel(index, value)) return label;
    return EngineVstWrapper::getParameterTextForValue(index, value);
}

std::optional<float> PlumeDarur::readParameterTextValue(VstInt32 index, const std::string& text)
{
    // The value 0 only probes whether the parameter has labels. A text that matches none of them
    // falls through to the engine.
    if (productLabel(index, 0.0f) != nullptr)
        if (const auto labelled = readProductParameterLabel(index, text)) return labelled;
    return EngineVstWrapper::readParameterTextValue(index, text);
}

void PlumeDarur::getParameterDisplay(VstInt32 index, char* text)
{
    const char* label = productLabel(index, getParameter(index));
    if (label == nullptr)
    {
        EngineVst::getParameterDisplay(index, text);
        return;
    }
    std::memcpy(text, label, std::strlen(label) + 1);
}
} // namespace Reru

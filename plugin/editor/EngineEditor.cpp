#include "plugin/editor/EngineEditor.h"

#include "plugin/EngineVst.h"
#include "plugin/editor/FrontEndEditor.h"

namespace Reru
{
EngineEditor::EngineEditor(EngineVst* engine) : VstEditor(engine) {}

bool EngineEditor::open(void* parent)
{
    if (!VstEditor::open(parent)) return false;
    if (auto* engine = dynamic_cast<EngineVst*>(getEffect()); engine && getFrame())
        getFrame()->addView(new FrontEndEditor(engine));
    return true;
}
} // namespace Reru

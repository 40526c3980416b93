#pragma once

#include "ui/widgets/VstEditor.h"

namespace Reru
{
class EngineVst;

/** The engine plug-in's editor: its frame carries a front-end editor with the product UI. */
class EngineEditor : public Vuvazi::VstEditor
{
public:
    explicit EngineEditor(EngineVst* engine);
    /** Opens the frame (in parent, or headless) and adds a new front-end editor to it. */
    bool open(void* parent) override;
};
} // namespace Reru

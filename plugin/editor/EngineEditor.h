#pragma once

#include "ui/widgets/VstEditor.h"

namespace Reru
{
class EngineVst;

/** The engine plug-in's editor: its frame carries a front-end editor with the product UI. Each
    idle lights the pads whose note the host struck since the last one (each stays lit for a few
    idles) and darkens the others it lit, on every page of the UI (shown or not). */
class EngineEditor : public Vuvazi::VstEditor
{
public:
    explicit EngineEditor(EngineVst* engine);
    /** Opens the frame (in parent, or headless) and adds a new front-end editor to it; while the
        plug-in cannot use its content (none, none it can read, or a damaged container that leaves
        the UI nothing to build), a panel that says why instead. */
    bool open(void* parent) override;
    void idle() override;

private:
    /** Whether a pad was left lit by the last idle: only then does an idle without notes walk
        the views. */
    bool padsLit = false;
};
} // namespace Reru

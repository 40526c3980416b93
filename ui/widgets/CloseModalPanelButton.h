#pragma once

#include "ui/widgets/BitmapButton.h"
#include "ui/widgets/VstEditor.h"

namespace Vuvazi
{
/** A kick button of skin class Name whose release closes its frame's topmost modal view. */
template <const char* Name> class CloseModalPanelButton : public BitmapKickButton<Name>
{
public:
    using BitmapKickButton<Name>::BitmapKickButton;

    void setPressed(int state) override
    {
        BitmapKickButton<Name>::setPressed(state);
        if (state != 0) return;
        Platform::CFrame* frame = this->getFrame();
        if (auto* editorFrame = dynamic_cast<VstEditor::VstEditorFrame*>(frame))
            editorFrame->setModalView(nullptr);
        else if (frame)
            frame->setModalView(nullptr);
    }
};
} // namespace Vuvazi

#pragma once

#include "platform/gui/CView.h"

namespace Vuvazi
{
/** The veil the editor frame lays over its views, behind its modal views: it dims what is under
    it. It takes no events (the frame gives them to the topmost modal view only). */
class ModalObscurer : public Platform::CView
{
public:
    static constexpr Platform::CColor veil{0, 0, 0, 128};

    explicit ModalObscurer(const Platform::CRect& size);
    PLUME_GUI_CLASS(ModalObscurer, CView)

    void draw(Platform::CDrawContext* context) override;
};
} // namespace Vuvazi

/*
 * Fills the view's whole rectangle with one half-transparent black and turns mouse input off for
 * itself.
 */
#include "ui/widgets/ModalObscurer.h"

#include "platform/gui/CDrawContext.h"

namespace Vuvazi
{
ModalObscurer::ModalObscurer(const Platform::CRect& size) : CView(size)
{
    setMouseEnabled(false);
}

void ModalObscurer::draw(Platform::CDrawContext* context)
{
    if (!context) return;
    context->setFillColour(veil);
    context->drawRect(size, Platform::DrawStyle::filled);
    setDirty(false);
}
} // namespace Vuvazi

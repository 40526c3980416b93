/*
 * Supplies the editor defaults: no size to give, and a window remembered from open to close.
 */
#include "platform/vst2/AEffEditor.h"

bool AEffEditor::getRect(ERect** rect)
{
    if (rect != nullptr) *rect = nullptr;
    return false;
}

bool AEffEditor::open(void* parent)
{
    systemWindow = parent;
    return true;
}

void AEffEditor::close()
{
    systemWindow = nullptr;
}

#include "platform/gui/detail/FrameWindow.h"

namespace Platform::Detail
{
std::unique_ptr<FrameWindow> createNativeFrameWindow(CFrame&, void*, double)
{
    return nullptr;
}
} // namespace Platform::Detail

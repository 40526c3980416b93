#pragma once

#include "platform/gui/CView.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Reru
{
/** The editor's only view while the plug-in cannot use its content: a plain panel, drawn by the
    view kit alone (no skin, no picture, no script), with a title over the text that says what is
    missing and where to install it, wrapped to the panel's width. */
class MissingContentPanel : public Platform::CView
{
public:
    static constexpr Platform::CColor background{40, 42, 46, 255};
    static constexpr Platform::CColor titleColour{255, 255, 255, 255};
    static constexpr Platform::CColor textColour{214, 216, 220, 255};

    MissingContentPanel(const Platform::CRect& size, std::string title, std::string text);
    PLUME_GUI_CLASS(MissingContentPanel, CView)

    void draw(Platform::CDrawContext* context) override;

    const std::string& getTitle() const { return title; }
    const std::string& getText() const { return text; }

private:
    std::string title;
    std::string text;
};

/** text broken into lines no wider than width by measure: at spaces and line feeds, and a word
    wider than a line between its characters (never inside a UTF-8 sequence). */
std::vector<std::string> wrapText(std::string_view text, double width,
                                  const std::function<double(std::string_view)>& measure);
} // namespace Reru

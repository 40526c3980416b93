/*
 * Paints a title and, below it, a message wrapped to the panel's width. draw hands wrapText a
 * measure that asks the drawing context for string widths, wrapText splits the message into words,
 * and placeWord puts each word on the last line or on new ones. Since widths depend on the
 * context's font, the text font has to be set before wrapping starts.
 */
#include "plugin/editor/MissingContentPanel.h"

#include "platform/gui/CDrawContext.h"

#include <utility>

namespace Reru
{
namespace
{
constexpr double margin = 24.0;
constexpr double titleSize = 18.0;
constexpr double textSize = 13.0;
constexpr double lineGap = 1.4;

// UTF-8 bytes after the first of a character have the form 10xxxxxx: in C3 A9, A9 is a
// continuation and C3 is not.
bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

/** Adds word to the lines, on the last line when it fits there, else on lines of its own, cut
    between characters where it is wider than a whole line. */
void placeWord(std::vector<std::string>& lines, std::string_view word, double width,
               const std::function<double(std::string_view)>& measure)
{
    // Needs at least one line in the list. The reference may dangle once a line is added, so the
    // loop below goes through lines.back() instead.
    std::string& last = lines.back();
    const std::string joined = last.empty() ? std::string(word) : last + " " + std::string(word);
    if (measure(joined) <= width)
    {
        last = joined;
        return;
    }
    // An empty last line is used as it is, so a wide word leaves no blank line above it.
    if (!last.empty()) lines.emplace_back();
    while (!word.empty())
    {
        if (measure(word) <= width)
        {
            lines.back() = std::string(word);
            return;
        }
        // The longest head that fits, one character at the least.
        std::size_t cut = 1;
        while (cut < word.size() && isContinuation(word[cut]))
            ++cut;
        // Grows the head by whole characters. With room for three equally wide characters,
        // "abcdefgh" becomes "abc", "def" and "gh".
        for (std::size_t next = cut; next < word.size();)
        {
            std::size_t end = next + 1;
            while (end < word.size() && isContinuation(word[end]))
                ++end;
            if (measure(word.substr(0, end)) > width) break;
            cut = next = end;
        }
        lines.back() = std::string(word.substr(0, cut));
        word.remove_prefix(cut);
        if (!word.empty()) lines.emplace_back();
    }
}
} // namespace

std::vector<std::string> wrapText(std::string_view text, double width,
                                  const std::function<double(std::string_view)>& measure)
{
    // One line from the start gives placeWord its last line; empty text therefore comes back as a
    // single empty line.
    std::vector<std::string> lines(1);
    std::size_t at = 0;
    while (at < text.size())
    {
        const char c = text[at];
        if (c == '\n')
        {
            lines.emplace_back();
            ++at;
            continue;
        }
        // Spaces only separate words: a run of them shrinks to one, and those at a line's start
        // vanish.
        if (c == ' ')
        {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n')
            ++end;
        placeWord(lines, text.substr(at, end - at), width, measure);
        at = end;
    }
    return lines;
}

MissingContentPanel::MissingContentPanel(const Platform::CRect& size, std::string title, std::string text)
    : CView(size), title(std::move(title)), text(std::move(text))
{
}

void MissingContentPanel::draw(Platform::CDrawContext* context)
{
    if (!context) return;
    context->setFillColour(background);
    context->drawRect(size, Platform::DrawStyle::filled);

    const double left = size.left + margin;
    const double width = size.getWidth() - 2.0 * margin;
    double top = size.top + margin;
    context->setFont(Platform::CFontDesc("DejaVu Sans", titleSize, Platform::kBoldFace));
    context->setFontColour(titleColour);
    context->drawString(title, Platform::CRect{left, top, left + width, top + titleSize * lineGap},
                        Platform::kLeftText);
    top += titleSize * lineGap * 1.5;

    context->setFont(Platform::CFontDesc("DejaVu Sans", textSize));
    context->setFontColour(textColour);
    const auto measure = [context](std::string_view line) { return context->getStringWidth(line); };
    for (const std::string& line : wrapText(text, width, measure))
    {
        // A line that would cross the bottom margin ends the drawing. In a panel 200 high the text
        // starts at 24 + 37.8 = 61.8 and must end by 176, so six lines of 18.2 fit.
        if (top + textSize * lineGap > size.bottom - margin) break;
        context->drawString(line, Platform::CRect{left, top, left + width, top + textSize * lineGap},
                            Platform::kLeftText);
        top += textSize * lineGap;
    }
    setDirty(false);
}
} // namespace Reru

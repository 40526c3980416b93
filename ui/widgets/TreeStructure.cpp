/*
 * Keeps menu labels in a flat list in order of arrival and works out tree paths on demand, with
 * splitPath dropping the flag prefix before it cuts the rest into parts.
 */
#include "ui/widgets/TreeStructure.h"

namespace Vuvazi
{
void TreeStructure::addItem(const std::string& label)
{
    if (label.empty()) return;
    items.push_back(label);
    notifyAdded(static_cast<int>(items.size()) - 1);
}

void TreeStructure::clear()
{
    items.clear();
    if (onChanged) onChanged();
}

std::string TreeStructure::getLabel(int index) const
{
    if (index < 0 || index >= static_cast<int>(items.size())) return {};
    return items[static_cast<std::size_t>(index)];
}

// Flags are ORed in, so the caller must start flags at 0; "\x01!* Save" adds flagDisabled and
// flagChecked (3 together) and returns "Save".
std::string TreeStructure::stripFlagPrefix(const std::string& label, std::int32_t& flags)
{
    if (label.empty() || label[0] != '\x01') return label;
    std::size_t i = 1;
    for (; i < label.size() && label[i] != ' '; ++i)
    {
        switch (label[i])
        {
        case '!':
            flags |= flagDisabled;
            break;
        case 'T':
            flags |= flagTitle;
            break;
        case '*':
            flags |= flagChecked;
            break;
        case '-':
            flags |= flagSeparator;
            break;
        default:
            break;
        }
    }
    // Without a space the loop runs to the end of the label, so all of it was prefix and the text
    // is empty.
    return i < label.size() ? label.substr(i + 1) : std::string();
}

std::vector<std::string> TreeStructure::splitPath(const std::string& label) const
{
    const std::string text = stripFlagPrefix(label);
    std::vector<std::string> parts;
    std::string part;
    for (const char c : text)
    {
        // Two separators in a row give an empty part: with "/" as separator, "a//b" becomes "a",
        // "" and "b".
        if (!separator.empty() && separator.find(c) != std::string::npos)
        {
            parts.push_back(std::move(part));
            part.clear();
        }
        else
            part += c;
    }
    parts.push_back(std::move(part));
    return parts;
}
} // namespace Vuvazi

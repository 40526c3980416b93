/*
 * Turns node trees into one line of text, so that tests can compare whole trees as strings, and
 * builds a large tree without the reader. describeParse() sends text through the reader and then
 * through describe(), which calls itself for each child. Attributes come first, then the value,
 * then the elements, so their order relative to each other in the child list does not show.
 */
#include "XmlTestTree.h"

#include <string>

namespace DspPatchTest
{
using namespace Duzar::Ruzave;

std::string describe(const XmlNode* node, bool withSiblings)
{
    if (node == nullptr) return "null";
    std::string text = node->isAttribute ? "@" : "";
    text += node->name ? node->name.get() : "?";
    if (node->isAttribute)
    {
        if (node->value) text += std::string("=\"") + node->value.get() + "\"";
        return text;
    }
    text += "(";
    bool first = true;
    auto add = [&](const std::string& piece)
    {
        if (!first) text += " ";
        text += piece;
        first = false;
    };
    // Children are drawn without siblings because this loop already follows next; otherwise later
    // ones would appear repeatedly.
    for (const XmlNode* c = node->firstChild; c != nullptr; c = c->next)
        if (c->isAttribute) add(describe(c, false));
    if (node->value) add(std::string("=\"") + node->value.get() + "\"");
    std::string elements;
    for (const XmlNode* c = node->firstChild; c != nullptr; c = c->next)
        if (!c->isAttribute) elements += (elements.empty() ? "" : " ") + describe(c, false);
    if (!elements.empty()) add("[" + elements + "]");
    text += ")";
    if (withSiblings && node->next != nullptr) text += " +" + describe(node->next, true);
    return text;
}

std::string describeParse(const std::string& text)
{
    auto root = parseXmlDocument(text.c_str(), int64_t(text.size()));
    return describe(root.get());
}

// The caller owns the returned root. Each part adds 87 nodes: itself, two attributes and 28
// parameters of three nodes each.
XmlNode* buildPatchLikeTree(int parts)
{
    auto* root = new XmlNode("TarnPatch", nullptr, false);
    createXmlNode(root, xmlAttribute | xmlAppendChild, "Version", "2");
    for (int p = 0; p < parts; ++p)
    {
        XmlNode* part = createXmlNode(root, xmlAppendChild, "TarnPart", nullptr);
        createXmlNodeFormatted(part, xmlAttribute | xmlAppendChild, "Name", "Layer & Part %d", p);
        createXmlNode(part, xmlAttribute | xmlAppendChild, "Type", "AnaloguePoly");
        // Built front to back by inserting after the last, as a writer of parameters would.
        XmlNode* last = nullptr;
        for (int i = 0; i < 28; ++i)
        {
            XmlNode* param = last == nullptr ? createXmlNode(part, xmlAppendChild, "Param", nullptr)
                                             : createXmlNode(last, 0, "Param", nullptr);
            createXmlNodeFormatted(param, xmlAttribute | xmlAppendChild, "id", "FilterEnvelopeAmount%02d", i);
            // Differs for each parameter: part 1, parameter 2 gets 0.030000.
            createXmlNodeFormatted(param, xmlAttribute | xmlAppendChild, "value", "%.6f",
                                   0.001 * (p * 28 + i));
            last = param;
        }
    }
    return root;
}
} // namespace DspPatchTest

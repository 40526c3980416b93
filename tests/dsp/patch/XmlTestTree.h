#pragma once

#include "dsp/patch/io/XmlNode.h"

#include <string>

namespace DspPatchTest
{
/** A one-line picture of a tree: name, then @attributes and =value, children in brackets:
    a(@x="1" ="text" [b() c()]); following siblings (when asked for) after " +". */
std::string describe(const Duzar::Ruzave::XmlNode* node, bool withSiblings = true);

/** The text of a parse, or "null". */
std::string describeParse(const std::string& text);

/** A patch-like document of about parts × 87 nodes, built in code. */
Duzar::Ruzave::XmlNode* buildPatchLikeTree(int parts);
} // namespace DspPatchTest

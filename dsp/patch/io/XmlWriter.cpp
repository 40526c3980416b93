/*
 * Turns an XmlNode tree into XML text. writeXmlDocument puts down the declaration and an optional
 * comment, then has the writer walk the root's sibling chain, recursing once per level of
 * elements. Everything is appended in document order to one buffer, whose bytes are detached as
 * the result at the end. Nodes that count as attributes go inside their parent's start tag, the
 * others become elements of their own, and values are escaped so that the reader's entity decoding
 * gives them back.
 */
#include "dsp/patch/io/ByteBuffer.h"
#include "dsp/patch/io/XmlNode.h"

#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
class XmlWriter
{
public:
    explicit XmlWriter(bool leaves) : leavesAsAttributes(leaves) {}

    void text(const char* t) { out.append(t, int64_t(std::strlen(t))); }

    void escaped(const char* t)
    {
        const size_t n = std::strlen(t);
        if (std::strpbrk(t, "\"&'<>") == nullptr)
        {
            out.append(t, int64_t(n));
            return;
        }
        // run marks the start of plain text not yet written: "a<b" goes out as "a", "&lt;" and,
        // after the loop, "b".
        const char* run = t;
        for (const char* p = t; *p != 0; ++p)
        {
            const char* entity = nullptr;
            switch (*p)
            {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
            }
            // A zero size would append a whole terminated text.
            if (p > run) out.append(run, p - run);
            text(entity);
            run = p + 1;
        }
        text(run);
    }

    void tabs(int depth)
    {
        for (int i = 0; i < depth; ++i)
            out.append("\t", 1);
    }

    /** Written inside its parent's start tag; an attribute without a value too (as an empty one),
        so that it reads back as an attribute and not as an element. */
    bool isAttributeLeaf(const XmlNode* n) const
    {
        // With leavesAsAttributes a childless element that has a value is folded into the tag as
        // well; one without a value stays an element.
        return n->firstChild == nullptr && (n->isAttribute || (leavesAsAttributes && n->value != nullptr));
    }

    void chain(const XmlNode* first, int depth)
    {
        // A node without a name ends the chain: it and the siblings after it are not written.
        for (const XmlNode* n = first; n != nullptr && n->name != nullptr; n = n->next)
        {
            // The parent's start tag already holds these. At depth 0 there is no parent, so even
            // an attribute node is written as an element.
            if (depth > 0 && isAttributeLeaf(n)) continue;
            tabs(depth);
            text("<");
            text(n->name.get());
            bool elementChildren = false;
            for (const XmlNode* c = n->firstChild; c != nullptr && c->name != nullptr; c = c->next)
            {
                if (!isAttributeLeaf(c))
                {
                    elementChildren = true;
                    continue;
                }
                text(" ");
                text(c->name.get());
                text("=\"");
                if (c->value != nullptr) escaped(c->value.get());
                text("\"");
            }
            if (n->value == nullptr && !elementChildren)
            {
                text("/>\r\n");
                continue;
            }
            text(">");
            if (n->value != nullptr)
            {
                if (elementChildren)
                {
                    // The value gets a line of its own ahead of the children; the reader drops the
                    // tabs and line ends put around it.
                    text("\r\n");
                    tabs(depth + 1);
                }
                escaped(n->value.get());
            }
            if (elementChildren)
            {
                text("\r\n");
                chain(n->firstChild, depth + 1);
                tabs(depth);
            }
            text("</");
            text(n->name.get());
            text(">\r\n");
        }
    }

    ByteBuffer out{1024};

private:
    bool leavesAsAttributes;
};
} // namespace

std::unique_ptr<char[]> writeXmlDocument(const XmlNode* root, int64_t* length, const char* comment,
                                         const char* encoding, bool leavesAsAttributes)
{
    if (length != nullptr) *length = 0;
    if (root == nullptr || root->name == nullptr) return nullptr;
    XmlWriter writer(leavesAsAttributes);
    writer.text("<?xml version=\"1.0\"");
    if (encoding != nullptr && *encoding != 0)
    {
        writer.text(" encoding=\"");
        writer.text(encoding);
        writer.text("\"");
    }
    writer.text("?>\r\n");
    if (comment != nullptr && *comment != 0)
    {
        writer.text("<!-- ");
        writer.text(comment);
        writer.text(" -->\r\n");
    }
    writer.chain(root, 0);
    int64_t written = 0;
    auto bytes = writer.out.detach(&written);
    if (length != nullptr) *length = written;
    // The returned pointer takes over the detached buffer, so the text outlives the writer.
    return std::unique_ptr<char[]>(reinterpret_cast<char*>(bytes.release()));
}
} // namespace Duzar::Ruzave

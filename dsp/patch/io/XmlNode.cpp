/*
 * Builds, frees, searches and reads a tree of linked XML nodes, with text helpers for hex bytes
 * and decimal numbers. Names and values are heap copies owned by each node, while children and
 * siblings hang on raw pointers. createXmlNode links a new node into the tree, and the destructor
 * hands over to destroyXmlTree, which flattens what hangs below and beside a node and deletes it
 * piece by piece. The value readers take a possibly null node and fall back to a default, null or
 * an empty result.
 */
#include "dsp/patch/io/XmlNode.h"

#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
std::unique_ptr<char[]> copyText(const char* text)
{
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new char[n]);
    std::memcpy(copy.get(), text, n);
    return copy;
}

bool namesEqual(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr) return false;
    // Setting bit 0x20 folds ASCII case: 'A' (0x41) and 'a' (0x61) both give 0x61.
    for (; *a != 0 && *b != 0; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20)) return false;
    return *a == 0 && *b == 0;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

/** Sign, digits, and a fraction after '.' or ',' as parseXmlFloat reads them. */
bool readDecimal(const char*& p, double& magnitude, bool& negative)
{
    negative = false;
    // The sign is consumed even when no digit follows; the result is then false and p has moved.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    bool digits = false;
    double whole = 0.0;
    for (; isDigit(*p); ++p, digits = true)
        whole = whole * 10.0 + (*p - '0');
    // A separator counts only with a digit after it: "5." gives 5 and leaves p on the point, while
    // ".5" gives 0.5.
    if ((*p == '.' || *p == ',') && isDigit(p[1]))
    {
        ++p;
        // For "2.25" fraction reaches 25 and scale 100, which adds 0.25.
        double fraction = 0.0;
        double scale = 1.0;
        for (; isDigit(*p); ++p)
        {
            fraction = fraction * 10.0 + (*p - '0');
            scale *= 10.0;
        }
        whole += fraction / scale;
        digits = true;
    }
    magnitude = whole;
    return digits;
}
} // namespace

XmlNode::XmlNode(const char* nodeName, const char* nodeValue, bool attribute)
    : name(copyText(nodeName)), value(copyText(nodeValue)), isAttribute(attribute)
{
}

XmlNode::~XmlNode()
{
    destroyXmlTree(this);
}

void XmlNode::clear()
{
    name.reset();
    value.reset();
    firstChild = nullptr;
    next = nullptr;
    isAttribute = false;
}

void destroyXmlTree(XmlNode* node)
{
    if (node == nullptr) return;
    node->name.reset();
    node->value.reset();
    // One flat chain instead of recursion: each node's children are spliced in right after it
    // before it is freed, so neither depth nor length of the tree reaches the stack.
    XmlNode* pending = node->firstChild;
    if (pending != nullptr)
    {
        // The node's own siblings go behind its last child, so a single chain holds all that is
        // still to be freed.
        XmlNode* tail = pending;
        while (tail->next != nullptr)
            tail = tail->next;
        tail->next = node->next;
    }
    else
        pending = node->next;
    // Cut before the loop: the node outlives a direct call of this function and must not be left
    // pointing at freed nodes.
    node->firstChild = nullptr;
    node->next = nullptr;
    while (pending != nullptr)
    {
        XmlNode* n = pending;
        if (n->firstChild != nullptr)
        {
            // With children B and C and next sibling D, the chain A, D becomes A, B, C, D.
            XmlNode* tail = n->firstChild;
            while (tail->next != nullptr)
                tail = tail->next;
            tail->next = n->next;
            n->next = n->firstChild;
            n->firstChild = nullptr;
        }
        pending = n->next;
        // delete runs the destructor, which calls destroyXmlTree again; with both links null it
        // finds nothing, so the rest of the chain is freed once, by this loop.
        n->next = nullptr;
        delete n;
    }
}

XmlNode* createXmlNode(XmlNode* ref, int flags, const char* name, const char* value)
{
    if (name == nullptr) return nullptr;
    auto* node = new XmlNode(name, value, (flags & xmlAttribute) != 0);
    if (ref == nullptr) return node;
    if ((flags & xmlAppendChild) != 0)
    {
        // slot points at the link to fill, which covers an empty child list and a long one alike;
        // each append walks the whole child chain.
        XmlNode** slot = &ref->firstChild;
        while (*slot != nullptr)
            slot = &(*slot)->next;
        *slot = node;
    }
    else
    {
        // The new node takes over ref's old sibling before ref points to it; the other order would
        // lose the rest of the chain.
        node->next = ref->next;
        ref->next = node;
    }
    return node;
}

XmlNode* createXmlNodeFormatted(XmlNode* ref, int flags, const char* name, const char* format, ...)
{
    if (name == nullptr) return nullptr;
    if (format == nullptr || std::strlen(format) > 128) return createXmlNode(ref, flags, name, format);
    char value[1024];
    va_list args;
    va_start(args, format);
    ParameterText::formatList(value, sizeof value, format, args);
    va_end(args);
    return createXmlNode(ref, flags, name, value);
}

bool xmlNameEquals(const XmlNode* node, const char* name)
{
    return node != nullptr && namesEqual(node->name.get(), name);
}

XmlNode* findXmlNode(XmlNode* first, const char* name, bool recursive)
{
    for (XmlNode* n = first; n != nullptr; n = n->next)
    {
        if (xmlNameEquals(n, name)) return n;
        if (recursive && n->firstChild != nullptr)
            if (XmlNode* found = findXmlNode(n->firstChild, name, true)) return found;
    }
    return nullptr;
}

bool xmlBoolValue(const XmlNode* node, bool defaultValue)
{
    const char* v = node != nullptr ? node->value.get() : nullptr;
    if (v == nullptr) return defaultValue;
    if (v[0] == '1' || v[0] == 'T' || v[0] == 't') return true;
    if ((v[0] == 'O' || v[0] == 'o') && (v[1] == 'N' || v[1] == 'n')) return true;
    return defaultValue;
}

int xmlIntValue(const XmlNode* node, int defaultValue)
{
    int32_t v = 0;
    if (node == nullptr || !ParameterText::readInt(node->value.get(), v)) return defaultValue;
    return v;
}

uint32_t xmlHexValue(const XmlNode* node, uint32_t defaultValue)
{
    const char* v = node != nullptr ? node->value.get() : nullptr;
    if (v == nullptr) return defaultValue;
    // Unsigned wrap keeps the last eight digits: "123456789" gives 0x23456789.
    uint32_t result = 0;
    bool any = false;
    for (; *v != 0; ++v)
    {
        const int d = hexDigit(*v);
        if (d < 0) continue;
        result = result * 16 + uint32_t(d);
        any = true;
    }
    return any ? result : defaultValue;
}

float xmlFloatValue(const XmlNode* node, float defaultValue)
{
    // Preset because parseXmlFloat leaves v alone when it finds no number.
    float v = defaultValue;
    if (node != nullptr) parseXmlFloat(node->value.get(), &v);
    return v;
}

std::unique_ptr<uint8_t[]> xmlHexBytes(const XmlNode* node, int* size)
{
    // Zeroed first, so each early return reports no bytes.
    if (size != nullptr) *size = 0;
    const char* v = node != nullptr ? node->value.get() : nullptr;
    if (v == nullptr) return nullptr;
    const size_t length = std::strlen(v);
    if (length < 2 || length / 2 > size_t(INT32_MAX)) return nullptr;
    const size_t n = length / 2;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n]);
    for (size_t i = 0; i < n; ++i)
    {
        const int high = hexDigit(v[2 * i]);
        const int low = hexDigit(v[2 * i + 1]);
        // A character that is no hex digit counts as 0 in its half, so "G7" gives 0x07.
        bytes[i] = uint8_t(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
    }
    if (size != nullptr) *size = int(n);
    return bytes;
}

std::unique_ptr<char[]> bytesToHex(const uint8_t* data, int size)
{
    if (data == nullptr) return nullptr;
    // A negative size counts as 0 and gives an empty text, not null.
    const size_t n = size > 0 ? size_t(size) : 0;
    static const char digits[] = "0123456789ABCDEF";
    std::unique_ptr<char[]> text(new char[2 * n + 1]);
    for (size_t i = 0; i < n; ++i)
    {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 15];
    }
    text[2 * n] = 0;
    return text;
}

const char* xmlCopyValue(const XmlNode* node, char* buffer, int capacity)
{
    const char* v = node != nullptr ? node->value.get() : nullptr;
    if (buffer != nullptr && capacity > 0)
    {
        size_t n = 0;
        if (v != nullptr)
        {
            n = std::min(std::strlen(v), size_t(capacity - 1));
            std::memcpy(buffer, v, n);
        }
        buffer[n] = 0;
    }
    return v;
}

bool parseXmlFloat(const char* text, float* out)
{
    if (text == nullptr || out == nullptr) return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    double magnitude = 0.0;
    bool negative = false;
    if (!readDecimal(p, magnitude, negative)) return false;
    // "-1,5e2" gives 1.5 with the sign kept apart, then 150, then −150. In "2e" no digits follow
    // the e, so 2 stands; text after the number is ignored.
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        double exponent = 0.0;
        bool exponentNegative = false;
        // A zero stays zero whatever the exponent (0 × ∞ would read as NaN).
        if (readDecimal(p, exponent, exponentNegative) && magnitude != 0.0)
            magnitude *= std::pow(10.0, exponentNegative ? -exponent : exponent);
    }
    *out = float(negative ? -magnitude : magnitude);
    return true;
}
} // namespace Duzar::Ruzave

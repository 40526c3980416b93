#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** One node of the library's XML tree: an element or an attribute. A node owns its children
    (attributes and elements in document order) and its following siblings. */
struct XmlNode
{
    /** Copies of name and value (either may be null); no children, no sibling. */
    XmlNode(const char* name, const char* value, bool isAttribute);
    /** Frees everything the node owns, without recursion however deep or long the tree. */
    ~XmlNode();
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    /** Frees name and value and forgets children and sibling without freeing them: they now
        belong elsewhere. */
    void clear();

    std::unique_ptr<char[]> name;
    std::unique_ptr<char[]> value;
    XmlNode* firstChild = nullptr;
    XmlNode* next = nullptr;
    bool isAttribute = false;
};

/** The deepest nesting of elements the reader reads: it stops at a deeper element, keeping what
    it read before. */
constexpr int maxXmlDepth = 256;
/** The problem parseXmlDocument names when it stopped at that bound. */
extern const char* const xmlTooDeepProblem;

/** Frees the node's name and value, its whole child chain and the rest of its sibling chain; the
    node itself stays with its owner. */
void destroyXmlTree(XmlNode* node);

/** Flags of createXmlNode. */
enum XmlNodeFlags : int
{
    xmlAttribute = 1,   ///< the new node is an attribute
    xmlAppendChild = 2, ///< append as ref's last child, else insert right after ref
};

/** A new node (null for a null name) placed by flags relative to ref. With a ref the tree owns
    it; without one the caller does. */
XmlNode* createXmlNode(XmlNode* ref, int flags, const char* name, const char* value);
/** The same with a printf-style value in the C locale (at most 1,023 characters); a format longer
    than 128 characters is taken as the value itself. */
XmlNode* createXmlNodeFormatted(XmlNode* ref, int flags, const char* name, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/** The first node named name (ignoring case) in the chain from first; recursive searches each
    node's children after the node itself and before its next sibling. */
XmlNode* findXmlNode(XmlNode* first, const char* name, bool recursive);
/** The node's name equals name, ignoring case. */
bool xmlNameEquals(const XmlNode* node, const char* name);

/** True for a value beginning with 1, T, t, or On in any case; otherwise (including "Off", "0"
    and no value) the default. */
bool xmlBoolValue(const XmlNode* node, bool defaultValue);
/** The value read as a decimal int (limited to the int range), else the default. */
int xmlIntValue(const XmlNode* node, int defaultValue);
/** Every hex digit of the value in order ("0x1F" and "1F" both give 31); the default without
    one. */
uint32_t xmlHexValue(const XmlNode* node, uint32_t defaultValue);
/** The value read by parseXmlFloat, else the default. */
float xmlFloatValue(const XmlNode* node, float defaultValue);
/** The value's hex text as bytes (two digits each, an odd last one ignored); null with size 0
    without a value of at least two characters. */
std::unique_ptr<uint8_t[]> xmlHexBytes(const XmlNode* node, int* size);
/** 2 × size uppercase hex digits, terminated; null for null data. */
std::unique_ptr<char[]> bytesToHex(const uint8_t* data, int size);
/** Copies at most capacity − 1 characters of the value (terminated) into buffer and returns the
    node's own value; without a value the buffer becomes empty and the result is null. */
const char* xmlCopyValue(const XmlNode* node, char* buffer, int capacity);

/** Reads a decimal number with a point or a comma and an optional exponent; false, out
    unchanged, when the text holds no number. */
bool parseXmlFloat(const char* text, float* out);

/** The document: declaration (with the encoding when given), the comment when given, then the
    root's sibling chain, tab-indented with CR LF line ends. Null when root has no name. */
std::unique_ptr<char[]> writeXmlDocument(const XmlNode* root, int64_t* length, const char* comment,
                                         const char* encoding, bool leavesAsAttributes);
/** The first element of the text, read leniently; length 0 or less reads up to the terminator.
    Null when the text (after white space) does not start with '<'. A document nested deeper than
    maxXmlDepth gives the elements read up to the first too deep one, and problem (when given)
    names why the rest was not read; otherwise problem is set to null. */
std::unique_ptr<XmlNode> parseXmlDocument(const char* text, int64_t length, const char** problem = nullptr);
} // namespace Duzar::Ruzave

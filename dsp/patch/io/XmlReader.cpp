#include "dsp/patch/io/XmlNode.h"

#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
bool isLineSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\r';
}

bool endsName(char c)
{
    switch (c)
    {
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case '/':
    case '<':
    case '=':
    case '>':
        return true;
    default:
        return false;
    }
}

bool endsValue(char c)
{
    return c == '"' || c == '\'' || c == '<' || c == '=' || c == '>';
}

/** The forgiving scanner: one pass, each token copied once, entities decoded on the way. */
class XmlReader
{
public:
    explicit XmlReader(const char* textEnd) : end(textEnd) {}

    /** Scans elements into head until the level's closing tag (returning the position after
        its '>') or the end; at the top level it returns once the first element is complete. */
    const char* scan(const char* p, int depth, bool topLevel, XmlNode*& head)
    {
        XmlNode* tail = nullptr;
        while (p < end)
        {
            if (*p != '<' || p + 1 >= end)
            {
                ++p;
                continue;
            }
            const char c = p[1];
            if (c == '!' || c == '?')
            {
                p = after(find(p + 2, '>'));
                continue;
            }
            if (c == '/') return after(find(p + 2, '>'));
            const char* nameEnd = tokenEnd(p + 1, endsName);
            if (nameEnd == p + 1)
            {
                p += 2;
                continue;
            }
            if (depth >= maxXmlDepth)
            {
                tooDeep = true;
                return end;
            }
            auto* element = new XmlNode(nullptr, nullptr, false);
            element->name = decode(p + 1, nameEnd);
            (tail != nullptr ? tail->next : head) = element;
            tail = element;
            XmlNode* lastChild = nullptr;
            const char* q = readAttributes(nameEnd, element, lastChild);
            if (q >= end) return end;
            if (q[-1] == '/')
            {
                p = q + 1;
                if (topLevel) return p;
                continue;
            }
            const char* r = q + 1;
            while (r < end && isLineSpace(*r))
                ++r;
            if (r < end && *r != '<')
            {
                const char* textEnd = find(r, '<');
                // Before child elements the writer puts a line end and the children's indent after
                // the value: they are layout, as the tabs and line ends before it are.
                const char* valueEnd = textEnd;
                if (textEnd + 1 < end && textEnd[1] != '/')
                    while (valueEnd > r && isLineSpace(valueEnd[-1]))
                        --valueEnd;
                element->value = decode(r, valueEnd);
                r = textEnd;
            }
            if (r < end)
            {
                XmlNode* children = nullptr;
                r = scan(r, depth + 1, false, children);
                (lastChild != nullptr ? lastChild->next : element->firstChild) = children;
                if (tooDeep) return end;
            }
            p = r;
            if (topLevel) return p;
        }
        return end;
    }

    bool tooDeep = false;

private:
    /** Attributes up to the first '>'; returns its position (or the end). */
    const char* readAttributes(const char* q, XmlNode* element, XmlNode*& lastChild)
    {
        while (q < end && *q != '>')
        {
            const char* e = tokenEnd(q, endsName);
            if (e == q)
            {
                ++q;
                continue;
            }
            auto* attribute = new XmlNode(nullptr, nullptr, true);
            attribute->name = decode(q, e);
            (lastChild != nullptr ? lastChild->next : element->firstChild) = attribute;
            lastChild = attribute;
            q = e;
            if (q >= end || *q != '=') continue;
            ++q;
            if (q < end && (*q == '"' || *q == '\''))
            {
                // A quoted value runs to its matching quote, so '=' and the other quote stay in it.
                const char quote = *q++;
                e = find(q, quote);
            }
            else
            {
                if (q < end) ++q;
                e = tokenEnd(q, endsValue);
            }
            if (e > q) attribute->value = decode(q, e);
            q = e;
        }
        return q;
    }

    const char* find(const char* from, char c) const
    {
        if (from >= end) return end;
        const void* at = std::memchr(from, c, size_t(end - from));
        return at != nullptr ? static_cast<const char*>(at) : end;
    }

    const char* after(const char* at) const { return at < end ? at + 1 : end; }

    const char* tokenEnd(const char* from, bool (*stops)(char)) const
    {
        const char* e = from;
        while (e < end && !stops(*e))
            ++e;
        return e;
    }

    /** A terminated copy with the five entities decoded: each only when the token holds all of
        its characters (the ';' is not examined). */
    static std::unique_ptr<char[]> decode(const char* from, const char* to)
    {
        const size_t n = size_t(to - from);
        std::unique_ptr<char[]> text(new char[n + 1]);
        if (std::memchr(from, '&', n) == nullptr)
        {
            std::memcpy(text.get(), from, n);
            text[n] = 0;
            return text;
        }
        char* out = text.get();
        for (const char* p = from; p < to;)
        {
            const ptrdiff_t left = to - p;
            if (*p == '&' && left >= 4)
            {
                char decoded = 0;
                ptrdiff_t used = 0;
                switch (p[1])
                {
                case 'a':
                    if (p[2] == 'p')
                        decoded = '\'', used = 6;
                    else
                        decoded = '&', used = 5;
                    break;
                case 'g':
                    decoded = '>', used = 4;
                    break;
                case 'l':
                    decoded = '<', used = 4;
                    break;
                case 'q':
                    decoded = '"', used = 6;
                    break;
                default:
                    break;
                }
                if (used > 0 && used <= left)
                {
                    *out++ = decoded;
                    p += used;
                    continue;
                }
            }
            *out++ = *p++;
        }
        *out = 0;
        return text;
    }

    const char* end;
};
} // namespace

static_assert(maxXmlDepth == 256, "the problem text names the bound");
const char* const xmlTooDeepProblem =
    "elements nested deeper than 256 levels and the rest of the text were not read";

std::unique_ptr<XmlNode> parseXmlDocument(const char* text, int64_t length, const char** problem)
{
    if (problem != nullptr) *problem = nullptr;
    if (text == nullptr) return nullptr;
    const size_t n = length > 0 ? size_t(length) : std::strlen(text);
    const char* end = text + n;
    const char* p = text;
    while (p < end && (isLineSpace(*p) || *p == ' '))
        ++p;
    if (p >= end || *p != '<') return nullptr;
    XmlReader reader(end);
    XmlNode* head = nullptr;
    reader.scan(p, 0, true, head);
    // The bound keeps the scanner's recursion off the end of the stack; what lies above it is
    // kept, like the elements before any other malformed text.
    if (reader.tooDeep && problem != nullptr) *problem = xmlTooDeepProblem;
    return std::unique_ptr<XmlNode>(head);
}
} // namespace Duzar::Ruzave

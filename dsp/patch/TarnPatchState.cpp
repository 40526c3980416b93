/*
 * Writes a patch or a single part as XML text and builds it back from such text. Loading parses
 * the text into a tree, creates the part entries, feeds them parameters and assignments element by
 * element, and publishes the slot list once it is complete. Writing can leave out parameters that
 * stand at their default, so loading a state has to begin from defaults. Assignments hang in lists
 * by source, shared by all parts, and each names its target. Inserting, replacing or removing a
 * part fills a new slot list and publishes it instead of editing the one in use.
 */
#include "dsp/patch/TarnPatch.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/io/XmlNode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
const char* nameOf(const XmlNode* node)
{
    return node->name != nullptr ? node->name.get() : "";
}
const char* valueOf(const XmlNode* node)
{
    return node->value != nullptr ? node->value.get() : "";
}

bool named(const XmlNode* node, const char* name)
{
    return node->name != nullptr && std::strcmp(node->name.get(), name) == 0;
}

/** The value with at most eight decimals and its trailing zeros removed, but never shorter than
    three characters ("0.5", "1.0", "0.0"). Of the texts with eight or fewer decimals the shortest
    that reads back as the same float is written, so that 0.7072 is not written as the 0.70719999
    the float holds. */
XmlNode* addTrimmedFloat(XmlNode* anchor, int flags, const char* name, float value)
{
    // The largest float has 39 digits before the point; with a sign, the point and eight decimals
    // that is 49 characters. std::to_chars writes no end mark, so one place is kept for it.
    char text[64];
    for (int decimals = 1; decimals <= 8; ++decimals)
    {
        const auto written =
            std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, decimals);
        if (written.ec != std::errc()) break;
        *written.ptr = 0;
        float back = 0.0f;
        const auto read = std::from_chars(text, written.ptr, back);
        // Fewer decimals count only when they give back the same float, so 0.25 fails at one
        // decimal and passes at two. The eighth round is taken as it is, for values that need
        // more.
        if (decimals < 8 && (read.ec != std::errc() || back != value)) continue;
        size_t n = size_t(written.ptr - text);
        while (n > 3 && text[n - 1] == '0')
            text[--n] = 0;
        return createXmlNode(anchor, flags, name, text);
    }
    // Only a failed conversion leads here, as the eighth round of the loop returns in any other
    // case.
    return createXmlNodeFormatted(anchor, flags, name, "%.8f", double(value));
}

/** The number after a source name's prefix when it lies in first … last, else −1. */
int32_t sourceNumber(const char* text, const char* prefix, int32_t first, int32_t last)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(text, prefix, n) != 0) return -1;
    const char* digits = text + n;
    if (*digits < '0' || *digits > '9') return -1;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (number < first || number > last) return -1;
    // What comes back counts from zero, whatever the first number is: Keyswitch5 with a first
    // number of 1 gives 4, CC5 with 0 gives 5.
    return int32_t(number) - first;
}

// Both tables are indexed by source category, so their order has to follow the category values.
// Reading and writing share them, which keeps a written source name readable.
const char* const sourcePrefixes[sourceCategoryCount] = {"CC", "Edit", "Keyswitch", "DrumPad", "AutoLane"};
const int32_t sourceFirstNumber[sourceCategoryCount] = {0, 1, 1, 1, 1};

/** A float attribute; text that is no finite number gives the default. */
float finiteFloat(const XmlNode* node, float defaultValue)
{
    const float v = xmlFloatValue(node, defaultValue);
    return std::isfinite(v) ? v : defaultValue;
}

int32_t countParts(const XmlNode* root)
{
    int32_t parts = 0;
    for (const XmlNode* c = root->firstChild; c != nullptr; c = c->next)
        if (!c->isAttribute && named(c, "TarnPart")) ++parts;
    return parts;
}

/** The document's tree; a document the reader read only in part is logged with the reason. */
std::unique_ptr<XmlNode> readDocument(const char* text, int64_t length)
{
    const char* problem = nullptr;
    std::unique_ptr<XmlNode> root = parseXmlDocument(text, length, &problem);
    if (problem != nullptr) tarnLog(tarnLogAlways, "TarnPatch: document read in part: %s", problem);
    return root;
}
} // namespace

// ---- reading ------------------------------------------------------------------------------------

bool TarnPatch::readParameter(TarnPartEntry* e, const XmlNode* item, int32_t& hint)
{
    vqDSP* dsp = e->dsp;
    if (dsp == nullptr || item->name == nullptr) return false;
    // The search starts just behind the last hit. Parameters are written in index order, so one
    // hint carried through the document keeps the next one close ahead; callers begin with -1,
    // which makes the first search start at 0.
    const int64_t found = dsp->findParameter(item->name.get(), hint + 1);
    if (found < 0 || found > INT32_MAX) return false;
    const int32_t index = int32_t(found);
    hint = index;
    const vqParameterDescriptor* d = dsp->getParameterDescriptor(index);
    if (d == nullptr) return false;
    if (d->type != nullptr)
    {
        const vqParameterType* type = d->type;
        int32_t optionCount = 0;
        float value = d->defaultValue;
        // The three ways to read a value match those in writeParameters: option text when the type
        // has a list, a step index when it only has steps, a plain number otherwise. The two sides
        // must change together.
        if (type->getStepCount() > 0 && type->getOptions(&optionCount) != nullptr && optionCount > 0)
            value = type->textToNormalised(valueOf(item), d->defaultValue);
        else if (type->getStepCount() > 0)
            value = type->indexToNormalised(xmlIntValue(item, 0));
        else
            value = xmlFloatValue(item, d->defaultValue);
        // Documents come from anywhere: an option index must never turn negative or run past the
        // list, and a value that is no number means the parameter was never set.
        value = std::isnan(value) ? d->defaultValue : std::clamp(value, 0.0f, 1.0f);
        setPartParameter(e, index, value);
        tarnLog(tarnLogStateLoading, "  %s = %s (%.4f)", nameOf(item), valueOf(item), double(value));
        return true;
    }
    bool taken = false;
    if (d->group == vqParameterDescriptor::groupText)
    {
        const char* text = valueOf(item);
        taken = dsp->handleCommand(uint32_t(index), int64_t(std::strlen(text)) + 1, const_cast<char*>(text));
    }
    else
    {
        int size = 0;
        std::unique_ptr<uint8_t[]> bytes = xmlHexBytes(item, &size);
        taken = dsp->handleCommand(uint32_t(index), size, bytes.get());
    }
    if (!taken) return false;
    tarnLog(tarnLogStateLoading, "  %s = %s", nameOf(item), valueOf(item));
    return true;
}

// Reads one of two things from the same kind of element: an assignment, which needs a source and a
// destination, or just a name for a source. The attributes are collected first and judged after
// the loop. Anything that is neither is logged as failed.
void TarnPatch::readAssignment(const XmlNode* item, TarnPartEntry* e, bool importMode)
{
    auto a = std::make_unique<TarnAssignment>();
    a->target = e;
    int32_t category = -1;
    int32_t source = -1;
    const char* sourceText = "";
    const char* destText = "";
    const char* name = nullptr;
    for (const XmlNode* x = item->firstChild; x != nullptr; x = x->next)
    {
        if (!x->isAttribute) continue;
        const char* v = valueOf(x);
        if (named(x, "Source"))
        {
            sourceText = v;
            int32_t c = -1;
            // The second letter alone picks the category: CC, Edit, Keyswitch, DrumPad and
            // AutoLane have C, d, e, r and u there. The first letter is checked so that an empty
            // text is not read past its end.
            switch (v[0] != 0 ? v[1] : 0)
            {
            case 'C':
                c = sourceCC;
                break;
            case 'd':
                c = sourceKnob;
                break;
            case 'e':
                c = sourceKeyswitch;
                break;
            case 'r':
                c = sourceDrumPad;
                break;
            case 'u':
                c = sourceAutoLane;
                break;
            default:
                break;
            }
            if (c < 0)
            {
                if (category >= 0) category = source = -1;
                continue;
            }
            const int32_t n = sourceNumber(v, sourcePrefixes[c], sourceFirstNumber[c],
                                           sourceFirstNumber[c] + sourceCounts[c] - 1);
            category = n >= 0 ? c : -1;
            source = n;
        }
        else if (named(x, "Dest"))
        {
            destText = v;
            // For a part, Mute means the mute switch before any parameter is searched. The patch
            // itself looks for a parameter of that id first and takes the switch only when there
            // is none.
            if (e != &ownEntry && std::strcmp(v, "Mute") == 0)
                a->parameter = TarnAssignment::parameterMute;
            else
            {
                const int64_t index = e->dsp->findParameter(v, 0);
                if (index >= 0 && index <= INT32_MAX)
                    a->parameter = int32_t(index);
                else if (std::strcmp(v, "Mute") == 0)
                    a->parameter = TarnAssignment::parameterMute;
                else if (std::strcmp(v, "Solo") == 0)
                    a->parameter = TarnAssignment::parameterSolo;
                else
                    a->parameter = -1;
            }
        }
        else if (named(x, "Name"))
            name = x->value != nullptr ? x->value.get() : nullptr;
        else if (named(x, "Mode"))
            a->mode = TarnAssignment::modeFromName(v, a->mode);
        else if (named(x, "Min"))
            a->minimum = finiteFloat(x, 0.0f);
        else if (named(x, "Max"))
            a->maximum = finiteFloat(x, 1.0f);
        else if (named(x, "Active"))
            a->active = xmlBoolValue(x, false);
        else if (named(x, "SourceValue") && category != sourceAutoLane)
            a->value = finiteFloat(x, 0.5f);
    }
    // A drum pad has a fixed mode and parameter, whatever the text says. Setting the parameter
    // also lets it pass the test below, because writeAssignments gives it no Dest.
    if (category == sourceDrumPad)
    {
        a->mode = assignDrumPad;
        a->parameter = 0;
    }
    const char* who = e == &ownEntry ? "" : "  ";
    if (category >= 0 && a->parameter != -1)
    {
        TarnAssignment*& head = lists[sourceFirstList[category] + source];
        TarnAssignment* kept = a.release();
        // Tested while head still shows the list before this assignment. In import mode only the
        // first assignment of a CC keeps its own active flag; a second one on the same CC, or one
        // on any other source, comes in switched off.
        if (importMode && !(category == sourceCC && head == nullptr)) kept->active = false;
        if (head == nullptr)
            head = kept;
        else
            head->append(kept);
        if (kept->isRelative()) linkRelative(kept);
        tarnLog(tarnLogStateLoading, "%s  Assign %s to %s%s", who, sourceText, destText, "");
        return;
    }
    // Without a usable destination the element can still name its source. Only CC, knob and
    // keyswitch sources take names here, and the test relies on these coming first among the
    // categories.
    if (category >= 0 && category <= sourceKeyswitch && name != nullptr)
    {
        sourceNames[sourceFirstList[category] + source] = duplicateText(name);
        tarnLog(tarnLogStateLoading, "  %s name = %s", sourceText, name);
        return;
    }
    tarnLog(tarnLogAlways, "%s  Assign %s to %s%s", who, sourceText, destText, " - failed!");
}

// Puts a one-part document onto an entry, new or existing. Everything goes back to defaults first,
// because writeParameters may have left out what stood at its default; without the reset such a
// parameter would keep its old value.
void TarnPatch::applyPartXml(const XmlNode* root, TarnPartEntry* e, bool keepAssignments,
                             bool withAssignments)
{
    vqDSP* dsp = e->dsp;
    dsp->resetParametersToDefaults();
    const int64_t total = dsp->getParameterCount(1);
    for (int64_t i = 0; i < total && i <= INT32_MAX; ++i)
    {
        const vqParameterDescriptor* d = dsp->getParameterDescriptor(i);
        if (d != nullptr && d->type != nullptr) setPartParameter(e, int32_t(i), dsp->getParameter(i));
    }
    int32_t hint = -1;
    for (const XmlNode* c = root->firstChild; c != nullptr; c = c->next)
    {
        if (c->isAttribute)
            tarnLog(tarnLogStateLoading, "  %s = %s", nameOf(c), valueOf(c));
        else if (named(c, "TarnAssign"))
        {
            if (withAssignments) readAssignment(c, e, !keepAssignments);
        }
        else if (!readParameter(e, c, hint))
            tarnLog(tarnLogStateLoading, "  ignored: %s = %s", nameOf(c), valueOf(c));
    }
}

// Picks one of two notes that the parent offers: 1 takes the first, 2 the second. With no parent,
// too little data or a note outside 0 to 127 the parameter stays as it is.
void TarnPatch::applyFactoryStartNote(int32_t which)
{
    if ((which != 1 && which != 2) || parent == nullptr) return;
    size_t size = 0;
    const auto* notes = static_cast<const int32_t*>(parent->getProperty(propertyFactoryStartNotes, &size));
    if (notes == nullptr || size < 2 * sizeof(int32_t)) return;
    int32_t note = 0;
    std::memcpy(&note, notes + (which - 1), sizeof note);
    if (note < 0 || note > 127) return;
    setParameter(parameterKeyswitchStartNote,
                 getDescriptorRow(parameterKeyswitchStartNote)->type->indexToNormalised(note));
}

// Loads a whole patch, or with parametersOnly just the patch's own parameters and assignments
// while the parts stay as they are. A full load needs a patch without parts, and it returns false
// before creating anything when the text is missing, is no TarnPatch document or holds too many
// parts.
bool TarnPatch::setState(const char* text, int64_t length, bool parametersOnly, bool withoutAssignments)
{
    tarnLog(tarnLogStateLoading, "patch setState:");
    if (text == nullptr) return false;
    if (newestList() != nullptr && getPartCount() > 0 && !parametersOnly)
    {
        tarnLog(tarnLogAlways, "TarnPatch::setState should not be called if parts already exist!");
        return false;
    }
    std::unique_ptr<XmlNode> root = readDocument(text, length);
    if (root == nullptr || !named(root.get(), "TarnPatch")) return false;

    // These indices survive a load of parameters only. Their values are taken here, left out of
    // the reset and set again after the document has been read, because the document may carry
    // values for them too.
    static constexpr int32_t remembered[8] = {0, 1, 3, 4, 5, 20, 21, 76};
    float kept[8] = {};
    if (parametersOnly)
    {
        for (int k = 0; k < 8; ++k)
            kept[k] = getParameter(remembered[k]);
        for (int32_t i = 0; i <= 81; ++i)
            if (std::find(std::begin(remembered), std::end(remembered), i) == std::end(remembered))
                setParameter(i, sharedTableDefault(i));
    }
    else if (countParts(root.get()) > maxParts)
    {
        // Refused before anything is created: a document this large is no patch of ours, and
        // half of it would be worse than none.
        tarnLog(tarnLogAlways, "TarnPatch::setState: more than %d parts", maxParts);
        return false;
    }

    struct Made
    {
        TarnPartEntry* entry;
        int32_t children;
    };
    // Parts are collected here first, because some may fail to be created and the slot list needs
    // its final size.
    std::vector<Made> made;
    int32_t patchHint = -1;
    for (const XmlNode* c = root->firstChild; c != nullptr; c = c->next)
    {
        if (named(c, "TarnPart"))
        {
            if (parametersOnly) continue;
            auto* entry = new TarnPartEntry;
            int32_t children = 0;
            const XmlNode* x = c->firstChild;
            // Only the attributes at the head of the element are taken here; x stays on the first
            // child after them and the loop over parameters goes on from there. Type has to come
            // before Mute and Solo, which need the object, and getState writes it that way.
            for (; x != nullptr && x->isAttribute && x->value != nullptr; x = x->next)
            {
                if (named(x, "Name"))
                    entry->name = duplicateText(x->value.get());
                else if (named(x, "Type"))
                {
                    if (entry->dsp != nullptr) continue;
                    TarnClassRegistry::createInstance(*entry, x->value.get(), this, streamInfo);
                    if (entry->dsp == nullptr) continue;
                    fillMirrors(*entry);
                    entry->dsp->handleCommand(commandSettings, sizeof(TarnPartSettings), &settings);
                }
                else if ((named(x, "Mute") || named(x, "Solo")) && entry->dsp != nullptr)
                    setPartParameter(entry,
                                     named(x, "Mute") ? TarnAssignment::parameterMute
                                                      : TarnAssignment::parameterSolo,
                                     xmlBoolValue(x, false) ? 1.0f : 0.0f);
                else if (named(x, "Children"))
                    children = xmlIntValue(x, 0);
                else
                    tarnLog(tarnLogStateLoading, "  ignored attribute: %s = %s", nameOf(x), valueOf(x));
            }
            const char* typeText = entry->typeName != nullptr ? entry->typeName : "";
            // A part that cannot be created is dropped with all its parameters and assignments,
            // and the load goes on with the next.
            if (entry->dsp == nullptr)
            {
                for (const XmlNode* a = c->firstChild; a != nullptr && a->isAttribute; a = a->next)
                    if (named(a, "Type")) typeText = valueOf(a);
                tarnLog(tarnLogAlways, "  failed to create %s \"%s\"", typeText,
                        entry->name ? entry->name.get() : "");
                tarnLog(tarnLogAlways, " ");
                delete entry;
                continue;
            }
            tarnLog(tarnLogStateLoading, "  created %s \"%s\"", typeText,
                    entry->name ? entry->name.get() : "");
            made.push_back({entry, children});
            int32_t hint = -1;
            for (; x != nullptr; x = x->next)
            {
                if (named(x, "TarnAssign"))
                {
                    if (!withoutAssignments) readAssignment(x, entry, false);
                }
                else if (!readParameter(entry, x, hint))
                    tarnLog(tarnLogStateLoading, "  ignored: %s = %s", nameOf(x), valueOf(x));
            }
            tarnLog(tarnLogStateLoading, " ");
        }
        else if (named(c, "TarnAssign"))
        {
            if (!withoutAssignments) readAssignment(c, &ownEntry, false);
        }
        else if (named(c, "TarnSystem"))
        {
            for (const XmlNode* s = c->firstChild; s != nullptr; s = s->next)
                if (named(s, "Debug"))
                {
                    const int level = s->value == nullptr ? 0 : xmlIntValue(s, 65535);
                    setTarnLogLevel(level);
                    tarnLog(tarnLogAlways, "  Enabled Tarn debug text output (level %d)", level);
                }
                else if (named(s, "FactoryPatch") && s->value != nullptr)
                    applyFactoryStartNote(xmlIntValue(s, 0));
        }
        else if (c->name != nullptr &&
                 (std::strncmp(nameOf(c), "CCName", 6) == 0 || std::strncmp(nameOf(c), "KnobName", 8) == 0 ||
                  std::strncmp(nameOf(c), "KeyName", 7) == 0))
        {
            const char* n = nameOf(c);
            int32_t category = sourceCC;
            int32_t index = sourceNumber(n, "CCName", 0, 131);
            // The second letter parts KnobName from KeyName. KnobName3 ends up at index 2 and
            // KeyName1 at 0, while CCName keeps its number, as it counts from 0.
            if (n[0] == 'K' && n[1] == 'n')
            {
                category = sourceKnob;
                index = sourceNumber(n, "KnobName", 1, 6);
            }
            else if (n[0] == 'K')
            {
                category = sourceKeyswitch;
                index = sourceNumber(n, "KeyName", 1, 32);
            }
            if (index >= 0) sourceNames[sourceFirstList[category] + index] = duplicateText(c->value.get());
        }
        else if (!readParameter(&ownEntry, c, patchHint))
            tarnLog(tarnLogStateLoading, "  ignored: %s = %s", nameOf(c), valueOf(c));
    }

    if (parametersOnly)
    {
        for (int k = 0; k < 8; ++k)
            setParameter(remembered[k], kept[k]);
        return true;
    }
    // The list is published only once it is whole: the audio thread may take it over at any
    // moment after that.
    auto* list = new TarnPartList(int32_t(made.size()));
    for (size_t i = 0; i < made.size(); ++i)
    {
        list->slots[i].entry = made[i].entry;
        list->slots[i].childCount = made[i].children;
    }
    // The child counts come straight from the document, so this has to happen before the parts are
    // shown their slots and before the list is published.
    normaliseNesting(*list);
    for (int32_t i = 0; i < list->count; ++i)
        list->slots[i].entry->dsp->handleCommand(commandSlot, sizeof(TarnPartSlot), &list->slots[i]);
    publish(list);
    size_t tableSize = 0;
    getPartTable(&tableSize);
    if (partTableMode && tableSize == 0) buildPartTable();
    return true;
}

float TarnPatch::sharedTableDefault(int32_t index)
{
    return getDescriptorRow(index)->defaultValue;
}

// ---- writing ------------------------------------------------------------------------------------

void TarnPatch::writeParameters(TarnPartEntry* e, XmlNode* anchor, bool keepAll)
{
    vqDSP* dsp = e->dsp;
    const int64_t total = dsp->getParameterCount(1);
    const int64_t visible = dsp->getParameterCount(0);
    for (int64_t i = 0; i < total; ++i)
    {
        const vqParameterDescriptor* d = dsp->getParameterDescriptor(i);
        // A parameter without an id (a row a class shows empty for the moment) makes an element
        // without a name, which no reader can take back, and the rest of the document with it.
        if (d == nullptr || d->id == nullptr || d->id[0] == '\0') continue;
        if (d->type != nullptr)
        {
            // When a relative assignment acts on the parameter, the value kept in the entry is
            // saved instead of the one the object reports. Such a parameter is written even at its
            // default.
            const bool relative = i < e->paramCount && e->params[i].relative != nullptr;
            const float value = relative ? e->params[i].value : dsp->getParameter(i);
            // Left out is only a visible parameter at its default with no relative assignment,
            // which the reset before a load restores. Hidden ones are written each time, and
            // keepAll writes the rest as well.
            if (!keepAll && i < visible && !relative && value == d->defaultValue) continue;
            const vqParameterType* type = d->type;
            int32_t optionCount = 0;
            // The order of the tests matters: a type with an option list has steps too and would
            // otherwise be written as a bare index, which readParameter does not expect for it.
            if (type->getStepCount() > 0 && type->getOptions(&optionCount) != nullptr && optionCount > 0)
            {
                char text[256];
                type->valueToText(text, sizeof text, value);
                createXmlNode(anchor, xmlAppendChild, d->id, text);
            }
            else if (type->getStepCount() > 0)
                createXmlNodeFormatted(anchor, xmlAppendChild, d->id, "%d", type->normalisedToIndex(value));
            else
                addTrimmedFloat(anchor, xmlAppendChild, d->id, value);
            continue;
        }
        size_t size = 0;
        const auto* bytes = static_cast<const uint8_t*>(dsp->getProperty(uint32_t(i), &size));
        if (bytes == nullptr || size == 0)
        {
            if (keepAll) createXmlNode(anchor, xmlAppendChild, d->id, nullptr);
            continue;
        }
        if (d->group == vqParameterDescriptor::groupText)
        {
            // The text ends at the first zero or at the given size, so data without a closing zero
            // is not read past its end.
            std::string text(reinterpret_cast<const char*>(bytes),
                             strnlen(reinterpret_cast<const char*>(bytes), size));
            createXmlNode(anchor, xmlAppendChild, d->id, text.c_str());
        }
        else
        {
            // Two characters per byte have to fit an int, hence the cap at half of its range.
            std::unique_ptr<char[]> hex = bytesToHex(bytes, int(std::min<size_t>(size, INT32_MAX / 2)));
            createXmlNode(anchor, xmlAppendChild, d->id, hex.get());
        }
    }
}

// Looks through the lists of all sources, since an assignment is filed by source and not by part.
// The work grows with the number of all assignments, not with those of this part.
void TarnPatch::writeAssignments(const TarnPartEntry* e, XmlNode* anchor)
{
    for (int32_t c = 0; c < sourceCategoryCount; ++c)
        for (int32_t s = 0; s < sourceCounts[c]; ++s)
            for (const TarnAssignment* a = lists[sourceFirstList[c] + s]; a != nullptr; a = a->next)
            {
                if (a->target != e) continue;
                XmlNode* node = createXmlNode(anchor, xmlAppendChild, "TarnAssign", nullptr);
                createXmlNodeFormatted(node, xmlAttribute | xmlAppendChild, "Source", "%s%d",
                                       sourcePrefixes[c], s + sourceFirstNumber[c]);
                if (c != sourceDrumPad)
                {
                    if (a->parameter == TarnAssignment::parameterMute)
                        createXmlNode(node, xmlAttribute | xmlAppendChild, "Dest", "Mute");
                    else if (a->parameter == TarnAssignment::parameterSolo)
                        createXmlNode(node, xmlAttribute | xmlAppendChild, "Dest", "Solo");
                    else if (const vqParameterDescriptor* d = e->dsp->getParameterDescriptor(a->parameter);
                             d != nullptr && d->id != nullptr)
                        createXmlNode(node, xmlAttribute | xmlAppendChild, "Dest", d->id);
                }
                if (a->minimum != 0.0f)
                    addTrimmedFloat(node, xmlAttribute | xmlAppendChild, "Min", a->minimum);
                if (a->maximum != 1.0f)
                    addTrimmedFloat(node, xmlAttribute | xmlAppendChild, "Max", a->maximum);
                if (!a->active) createXmlNode(node, xmlAttribute | xmlAppendChild, "Active", "0");
                if (const char* mode = TarnAssignment::modeName(a->mode))
                    createXmlNode(node, xmlAttribute | xmlAppendChild, "Mode", mode);
                // The range test rests on the order of the modes: one added between assignCurrent
                // and assignDrumPad would be given a SourceValue as well.
                if (a->mode == assignRelative || (a->mode >= assignCurrent && a->mode <= assignDrumPad))
                    addTrimmedFloat(node, xmlAttribute | xmlAppendChild, "SourceValue", a->value);
            }
}

// The text belongs to the patch and lasts until the next call, which replaces savedState. Parts
// come first, then the patch's own parameters, its assignments and the source names.
const char* TarnPatch::getState(int64_t* size)
{
    if (size != nullptr) *size = 0;
    XmlNode root("TarnPatch", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "Version", "1.0");
    if (TarnPartList* list = newestList())
        for (int32_t i = 0; i < list->count && list->slots[i].entry != nullptr; ++i)
        {
            TarnPartEntry* e = list->slots[i].entry;
            if (e->dsp == nullptr) break;
            XmlNode* part = createXmlNode(&root, xmlAppendChild, "TarnPart", nullptr);
            // Type goes first, because setState creates the object from it and cannot place Mute
            // or Solo without one.
            createXmlNode(part, xmlAttribute | xmlAppendChild, "Type", e->typeName);
            if (e->name) createXmlNode(part, xmlAttribute | xmlAppendChild, "Name", e->name.get());
            // The entry holds two values behind its parameters: mute at paramCount and solo right
            // after it.
            if (e->params[e->paramCount].value >= 0.5f)
                createXmlNode(part, xmlAttribute | xmlAppendChild, "Mute", "On");
            if (e->params[e->paramCount + 1].value >= 0.5f)
                createXmlNode(part, xmlAttribute | xmlAppendChild, "Solo", "On");
            if (list->slots[i].childCount != 0)
                createXmlNodeFormatted(part, xmlAttribute | xmlAppendChild, "Children", "%d",
                                       list->slots[i].childCount);
            writeParameters(e, part, false);
            writeAssignments(e, part);
        }
    writeParameters(&ownEntry, &root, false);
    writeAssignments(&ownEntry, &root);
    // A named source becomes a TarnAssign without Dest, which readAssignment then takes as a name
    // and not as an assignment.
    for (int32_t c = sourceCC; c <= sourceKeyswitch; ++c)
        for (int32_t s = 0; s < sourceCounts[c]; ++s)
        {
            const char* name = sourceNames[sourceFirstList[c] + s].get();
            if (name == nullptr || *name == 0) continue;
            XmlNode* node = createXmlNode(&root, xmlAppendChild, "TarnAssign", nullptr);
            createXmlNodeFormatted(node, xmlAttribute | xmlAppendChild, "Source", "%s%d", sourcePrefixes[c],
                                   s + sourceFirstNumber[c]);
            createXmlNode(node, xmlAttribute | xmlAppendChild, "Name", name);
        }
    int64_t length = 0;
    savedState = writeXmlDocument(&root, &length, nullptr, "UTF-8", false);
    if (size != nullptr) *size = savedState ? length : 0;
    return savedState.get();
}

// ---- one part -----------------------------------------------------------------------------------

std::unique_ptr<char[]> TarnPatch::getPartState(int32_t index, int64_t* size, bool keepAll)
{
    if (size != nullptr) *size = 0;
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    if (e == nullptr || e->dsp == nullptr) return nullptr;
    // The document names the class but not Mute, Solo or Children, which getState writes for a
    // part in its place. Attributes are only logged by applyPartXml, so loading it does not touch
    // those either.
    XmlNode root("TarnPart", nullptr, false);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "Version", "1.0");
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "Type", e->typeName);
    createXmlNode(&root, xmlAttribute | xmlAppendChild, "Name", e->name ? e->name.get() : nullptr);
    writeParameters(e, &root, keepAll);
    writeAssignments(e, &root);
    return writeXmlDocument(&root, size, nullptr, "UTF-8", false);
}

namespace
{
/** The "Type" and "Name" of a one-part document, from the attributes before its first element. */
struct PartHeader
{
    // Both point into the tree they were read from and are valid only as long as it lives.
    const char* type = nullptr;
    const char* name = nullptr;
};

PartHeader readPartHeader(const XmlNode* root)
{
    PartHeader header;
    for (const XmlNode* x = root->firstChild; x != nullptr && x->isAttribute; x = x->next)
    {
        if (x->value == nullptr) continue;
        if (named(x, "Type")) header.type = x->value.get();
        if (named(x, "Name")) header.name = x->value.get();
    }
    return header;
}

/** A one-part document read for an existing part: its root and header; no root when the part has
    no object, the text is no "TarnPart" document or it names another class than the part's. */
struct PartDocument
{
    std::unique_ptr<XmlNode> root;
    // Usable only when root is set, because the strings lie in its tree.
    PartHeader header;
};

PartDocument readPartDocumentFor(const TarnPartEntry* e, const char* text, int64_t length)
{
    PartDocument document;
    if (e == nullptr || e->dsp == nullptr || text == nullptr) return document;
    std::unique_ptr<XmlNode> root = readDocument(text, length);
    if (root == nullptr || !named(root.get(), "TarnPart")) return document;
    document.header = readPartHeader(root.get());
    const char* type = document.header.type;
    // Parameters are looked up by id, and those of another class could hit the wrong ones, so a
    // document that names no class is refused as well.
    if (type != nullptr && e->typeName != nullptr && std::strcmp(type, e->typeName) == 0)
        document.root = std::move(root);
    return document;
}
} // namespace

// Replaces the part's parameters as a whole: one that the document does not mention goes back to
// its default. The class must match, while the name changes only on request. Assignments are added
// without the switching off of import mode.
bool TarnPatch::setPartState(int32_t index, const char* text, int64_t length, bool rename,
                             bool withAssignments)
{
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    const PartDocument document = readPartDocumentFor(e, text, length);
    if (document.root == nullptr) return false;
    if (rename && document.header.name != nullptr) setPartName(index, document.header.name);
    applyPartXml(document.root.get(), e, true, withAssignments);
    return true;
}

// Unlike setPartState this resets nothing, so parameters missing from the document keep their
// values, and it passes over assignments. A name in the document is taken without asking.
bool TarnPatch::setPartParametersFromXml(int32_t index, const char* text, int64_t length)
{
    auto* e = const_cast<TarnPartEntry*>(getPartEntry(index));
    const PartDocument document = readPartDocumentFor(e, text, length);
    if (document.root == nullptr) return false;
    if (document.header.name != nullptr) setPartName(index, document.header.name);
    int32_t hint = -1;
    for (const XmlNode* c = document.root->firstChild; c != nullptr; c = c->next)
    {
        if (c->isAttribute || named(c, "TarnAssign")) continue;
        if (!readParameter(e, c, hint))
            tarnLog(tarnLogStateLoading, "  ignored: %s = %s", nameOf(c), valueOf(c));
    }
    return true;
}

// Builds an entry from a one-part document but puts it in no list; that is left to insertPart and
// replacePart. Null means that no entry was created, so a caller can stop before it has changed
// the list.
TarnPartEntry* TarnPatch::createPartFromXml(const char* text, int64_t length, bool keepAssignments)
{
    if (text == nullptr) return nullptr;
    std::unique_ptr<XmlNode> root = readDocument(text, length);
    if (root == nullptr || !named(root.get(), "TarnPart")) return nullptr;
    const PartHeader header = readPartHeader(root.get());
    TarnPartEntry* e = header.type != nullptr ? createEntry(header.type) : nullptr;
    if (e == nullptr)
    {
        // As a whole patch's load says it: the class the preset names, and the preset's name.
        tarnLog(tarnLogAlways, "  failed to create %s \"%s\"", header.type != nullptr ? header.type : "",
                header.name != nullptr ? header.name : "");
        return nullptr;
    }
    if (header.name != nullptr) e->name = duplicateText(header.name);
    applyPartXml(root.get(), e, keepAssignments, true);
    e->dsp->prepare(streamInfo);
    e->dsp->handleCommand(commandSettings, sizeof(TarnPartSettings), &settings);
    return e;
}

// k may run from 0 to the part count, where the count itself appends. The part is created before
// any list is touched, so a document that creates nothing leaves the list unchanged.
bool TarnPatch::insertPart(int32_t k, const char* text, int64_t length, bool keepAssignments)
{
    const int32_t count = getPartCount();
    if (k < 0 || k > count) return false;
    TarnPartEntry* e = createPartFromXml(text, length, keepAssignments);
    if (e == nullptr) return false;
    freeRetired();
    TarnPartList* old = newestList();
    auto* list = new TarnPartList(count + 1);
    for (int32_t i = 0; i < count; ++i)
    {
        TarnPartSlot slot = old->slots[i];
        // A parent whose range takes in position k grows by one and the new part becomes its
        // child. With child counts 2, 0, 0 an insertion at 2 makes the first count 3; one at 3
        // falls behind the range and stays outside.
        if (i < k && i + slot.childCount >= k) ++slot.childCount;
        list->slots[i < k ? i : i + 1] = slot;
    }
    list->slots[k].entry = e;
    normaliseNesting(*list);
    publish(list);
    setupChanged();
    if (partTableMode) buildPartTable();
    return true;
}

bool TarnPatch::replacePart(int32_t index, const char* text, int64_t length, bool keepAssignments)
{
    const int32_t count = getPartCount();
    if (index < 0 || index >= count) return false;
    // The new part comes first: a document that creates nothing leaves the old part as it was,
    // assignments included.
    TarnPartEntry* e = createPartFromXml(text, length, keepAssignments);
    if (e == nullptr) return false;
    removePartAssignments(index);
    freeRetired();
    TarnPartList* old = newestList();
    auto* list = new TarnPartList(count);
    // The slots are copied with their child counts, so the new part takes over the nested parts of
    // the old one.
    for (int32_t i = 0; i < count; ++i)
        list->slots[i] = old->slots[i];
    list->slots[index].entry = e;
    // The old part is retired and not deleted here, because the audio thread may still be running
    // it from the list before this one.
    retireEntry(old->slots[index].entry);
    publish(list);
    setupChanged();
    return true;
}

// Takes out one part and leaves its nested parts in the list: they keep their order and move up a
// level when their parent goes.
bool TarnPatch::removePart(int32_t index)
{
    const int32_t count = getPartCount();
    if (index < 0 || index >= count) return false;
    removePartAssignments(index);
    freeRetired();
    TarnPartList* old = newestList();
    auto* list = new TarnPartList(count - 1);
    for (int32_t i = 0, j = 0; i < count; ++i)
    {
        if (i == index) continue;
        TarnPartSlot slot = old->slots[i];
        // Each parent whose range reaches the removed part shrinks by one: with child counts 2, 0,
        // 0 removing slot 2 leaves 1, 0.
        if (i < index && i + slot.childCount >= index) --slot.childCount;
        list->slots[j++] = slot;
    }
    normaliseNesting(*list);
    retireEntry(old->slots[index].entry);
    publish(list);
    return true;
}
} // namespace Duzar::Ruzave

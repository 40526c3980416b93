// The patch state's text path: reading and writing a patch-like document of about a megabyte
// and 30,000 nodes, and the byte buffer's appends underneath the writer.
#include "dsp/patch/io/ByteBuffer.h"
#include "dsp/patch/io/XmlNode.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

// Each part makes 87 nodes: itself, two attributes and 28 parameters of three nodes. 345 × 87 is
// 30,015, and the root with its Version brings the tree to 30,017.
constexpr int parts = 345;
constexpr int paramsPerPart = 28;

std::unique_ptr<XmlNode> patchLikeTree()
{
    auto root = std::make_unique<XmlNode>("TarnPatch", nullptr, false);
    createXmlNode(root.get(), xmlAttribute | xmlAppendChild, "Version", "2");
    for (int p = 0; p < parts; ++p)
    {
        XmlNode* part = createXmlNode(root.get(), xmlAppendChild, "TarnPart", nullptr);
        // A bare ampersand is not allowed in XML text, so this name also takes the writer through
        // escaping and the parser through an entity.
        createXmlNodeFormatted(part, xmlAttribute | xmlAppendChild, "Name", "Layer & Part %d", p);
        createXmlNode(part, xmlAttribute | xmlAppendChild, "Type", "AnaloguePoly");
        // Starts at null again for each part, so the first parameter hangs under its own part.
        // Later ones are created from the parameter before them, without the append flag, and
        // follow it as siblings.
        XmlNode* last = nullptr;
        for (int i = 0; i < paramsPerPart; ++i)
        {
            XmlNode* param = last == nullptr ? createXmlNode(part, xmlAppendChild, "Parameter", nullptr)
                                             : createXmlNode(last, 0, "Parameter", nullptr);
            createXmlNodeFormatted(param, xmlAttribute | xmlAppendChild, "id",
                                   "LayerFilterEnvelopeAmountToCutoffVelocityAndKey%02d", i);
            // The factor numbers the parameters 0 to 9,659 across the whole document, so 28 has to
            // equal paramsPerPart. Values run from 0 to about 1.1925, and each prints as 20
            // characters.
            createXmlNodeFormatted(param, xmlAttribute | xmlAppendChild, "value", "%.18f",
                                   0.000123456789 * (p * 28 + i));
            last = param;
        }
    }
    return root;
}

// Walks siblings in the loop and recurses only into children, so the stack grows with the depth of
// the tree and not with its 345 parts. Null counts as 0; later siblings of the starting node are
// counted too.
int64_t countNodes(const XmlNode* n)
{
    int64_t count = 0;
    for (; n != nullptr; n = n->next)
        count += 1 + countNodes(n->firstChild);
    return count;
}

void BM_ParsePatchDocument(benchmark::State& state)
{
    auto tree = patchLikeTree();
    int64_t length = 0;
    // Written once before the timed loop. The writer fills in length, which the parser then needs
    // as the size of the text.
    auto text = writeXmlDocument(tree.get(), &length, nullptr, "UTF-8", false);
    for (auto _ : state)
    {
        // The parsed tree is released at the end of each pass, so the time covers tearing it down
        // as well as building it.
        auto root = parseXmlDocument(text.get(), length);
        benchmark::DoNotOptimize(root.get());
    }
    state.counters["bytes"] = double(length);
    state.counters["nodes"] = double(countNodes(tree.get()));
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_ParsePatchDocument)->Unit(benchmark::kMillisecond);

void BM_WritePatchDocument(benchmark::State& state)
{
    auto tree = patchLikeTree();
    int64_t length = 0;
    for (auto _ : state)
    {
        // Every pass writes the same tree, so length gets the same value each time and can be read
        // after the loop.
        auto text = writeXmlDocument(tree.get(), &length, nullptr, "UTF-8", false);
        benchmark::DoNotOptimize(text.get());
    }
    state.counters["bytes"] = double(length);
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_WritePatchDocument)->Unit(benchmark::kMillisecond);

/** One append per item into a buffer that starts empty, growth included. */
void BM_AppendInt32(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state)
    {
        ByteBuffer buffer;
        for (int i = 0; i < count; ++i)
            buffer.appendInt32(i);
        benchmark::DoNotOptimize(buffer.getData());
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Rate and invert together turn the item count into time per append. The counter holds
    // seconds, so 2 ns is stored as 2e-9.
    state.counters["ns_per_append"] = benchmark::Counter(
        double(state.iterations() * count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Four bytes per item make these runs 16 KiB and 4 MiB of data.
BENCHMARK(BM_AppendInt32)->Arg(4096)->Arg(1 << 20);

void BM_AppendSwappedInt16(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state)
    {
        ByteBuffer buffer;
        // Set before the first append, so every value takes the swapping path.
        buffer.setSwapBytes(true);
        for (int i = 0; i < count; ++i)
            buffer.appendInt16(int16_t(i));
        benchmark::DoNotOptimize(buffer.getData());
    }
    state.counters["ns_per_append"] = benchmark::Counter(
        double(state.iterations() * count), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendSwappedInt16)->Arg(4096);

void BM_AppendBytes(benchmark::State& state)
{
    // Twelve characters; the length passed below leaves out the closing zero. One pass therefore
    // appends 4,096 × 12, or 49,152 bytes.
    const char piece[] = "\t\t<Parameter";
    for (auto _ : state)
    {
        ByteBuffer buffer(1024);
        for (int i = 0; i < 4096; ++i)
            buffer.append(piece, sizeof piece - 1);
        benchmark::DoNotOptimize(buffer.getData());
    }
    // The 4096 here repeats the loop's count and must change with it.
    state.counters["ns_per_append"] = benchmark::Counter(
        double(state.iterations() * 4096), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendBytes);
} // namespace

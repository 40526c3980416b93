/*
 * Measures loading a large generated skin from disk, reading a property that a class gets from its
 * template, and drawing a hundred text boxes into an offscreen bitmap. All three go through the
 * process-wide property store, and each empties it before filling it and again at the end, so that
 * no benchmark sees another's keys. Setup stays outside the timed loops, except that the skin
 * benchmark clears and reloads the store in every round because that is the work it times.
 */
#include "platform/gui/CFrame.h"
#include "platform/gui/COffscreenContext.h"
#include "ui/widgets/GuiProperties.h"
#include "ui/widgets/PropertiesLoader.h"
#include "ui/widgets/TextVectorBox.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace Platform;
namespace fs = std::filesystem;

namespace
{
/** A skin folder of 2,000 keys in four files and 50 filmstrips of 48 x 480 named by them. */
struct LargeSkin
{
    // Writes the images first, then the property files that name them. The random suffix keeps
    // runs at the same time from sharing, and deleting, one folder.
    LargeSkin()
    {
        root = fs::temp_directory_path() / ("plume-bench-skin-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "bitmaps");
        for (int i = 0; i < 50; ++i)
        {
            auto context = COffscreenContext::create(nullptr, 48, 480);
            context->beginDraw();
            // Ten square cells of 48 pixels stacked downwards, each with a circle inset by 4: cell
            // 9 spans 436 to 476 of the 480 rows. The colour terms peak at 245 and 225, so they
            // fit a byte.
            for (int f = 0; f < 10; ++f)
            {
                context->setFillColour(
                    {static_cast<std::uint8_t>(i * 5), static_cast<std::uint8_t>(f * 25), 90, 255});
                context->drawEllipse({4.0, f * 48.0 + 4, 44.0, f * 48.0 + 44}, DrawStyle::filled);
            }
            context->endDraw();
            context->getBitmap()->saveAsPNG(
                (root / "bitmaps" / ("strip" + std::to_string(i) + ".png")).string());
        }
        for (int file = 0; file < 4; ++file)
        {
            std::ofstream out(root / ("part" + std::to_string(file) + ".properties"));
            out << "# generated\n";
            for (int k = 0; k < 500; ++k)
            {
                // Numbers run from 0 to 1999 with ten keys to a class, giving 200 classes of which
                // none is split between files. For example, file 2 with k = 234 gives 1234, which
                // writes "class123.font = arial-11".
                const int n = file * 500 + k;
                const std::string cls = "class" + std::to_string(n / 10);
                switch (n % 10)
                {
                case 0:
                    out << cls << ".template = base\n";
                    break;
                case 1:
                    out << cls << ".position = " << n % 700 << "," << n % 500 << "\n";
                    break;
                case 2:
                    out << cls << ".size = 48,48\n";
                    break;
                case 3:
                    out << cls << ".backgroundColor = #20304080\n";
                    break;
                case 4:
                    out << cls << ".font = arial-" << 9 + n % 8 << "\n";
                    break;
                case 5:
                    // Classes 0 to 49 each name their own strip. The rest write another key
                    // instead, so the total stays at 2,000 while the bitmaps stay at 50.
                    if (n / 10 < 50)
                        out << cls << ".backgroundBitmap = bitmaps/strip" << n / 10 << ".png\n";
                    else
                        out << cls << ".hasHover = true\n";
                    break;
                default:
                    out << cls << ".value" << n % 10 << " = " << n << "\n";
                    break;
                }
            }
        }
    }
    ~LargeSkin()
    {
        std::error_code ignored;
        // The overload with an error code is used because an exception leaving a destructor would
        // end the program.
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

void SkinLoad2000KeysAnd50Bitmaps(benchmark::State& state)
{
    LargeSkin skin;
    auto& store = Vuvazi::GuiProperties::get();
    for (auto _ : state)
    {
        store.clear();
        store.mergeProperties(skin.root.string(), true);
        // Looking up the bitmaps belongs to the timed round, so their cost is counted whether the
        // store reads the images while merging or on first request.
        for (int i = 0; i < 50; ++i)
            benchmark::DoNotOptimize(
                store.lookupBitmap("class" + std::to_string(i), "backgroundBitmap", nullptr));
    }
    // Has to be read before the store is emptied.
    state.counters["keys"] = static_cast<double>(store.size());
    store.clear();
}
BENCHMARK(SkinLoad2000KeysAnd50Bitmaps)->Unit(benchmark::kMillisecond);

void ClassKeyReadThroughTheTemplate(benchmark::State& state)
{
    auto& store = Vuvazi::GuiProperties::get();
    store.clear();
    Vuvazi::PropertiesLoader loader;
    // Filler that the lookup never asks for, so that the read is timed in a store of realistic
    // size.
    for (int n = 0; n < 2000; ++n)
        loader.set("class" + std::to_string(n / 10) + ".value" + std::to_string(n % 10), std::to_string(n));
    // knob7 has no numSteps of its own; the value 12 can come only from base, through the template
    // key. The 0 passed to the lookup is the fallback.
    loader.set("knob7.template", "base");
    loader.set("base.numSteps", "12");
    store.mergeLoader(loader);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.lookupInt("knob7", "numSteps", 0));
    store.clear();
}
BENCHMARK(ClassKeyReadThroughTheTemplate);

constexpr char benchBox[] = "benchBox";

void HundredTextBoxesDraw(benchmark::State& state)
{
    auto& store = Vuvazi::GuiProperties::get();
    store.clear();
    Vuvazi::PropertiesLoader loader;
    loader.load("benchBox.backgroundColor = #202830\nbenchBox.borderColor = #5A6070\nbenchBox.radius = 4\n"
                "benchBox.foregroundColor = #E0E0E0\nbenchBox.font = arial-12\nbenchBox.align = center\n");
    store.mergeLoader(loader);
    SharedPointer<CFrame> frame(new CFrame(CRect{0, 0, 1000, 500}), true);
    frame->setTransparency(true); // the boxes alone
    for (int i = 0; i < 100; ++i)
    {
        // Ten columns of 100 by ten rows of 50 fill the frame exactly. Box 37 is in column 7, row
        // 3, and covers 704,154 to 796,196 after the margin of 4.
        const double x = (i % 10) * 100.0;
        const double y = (i / 10) * 50.0;
        auto* box = new Vuvazi::TextVectorBox<benchBox>(CRect{x + 4, y + 4, x + 96, y + 46});
        // Cuts the text to five characters without rounding: box 1 shows "1.250 dB" and box 99, at
        // 123.75, shows "123.7 dB".
        box->setText(std::to_string(i * 1.25).substr(0, 5) + " dB");
        frame->addView(box);
    }
    frame->open();
    auto context = COffscreenContext::create(nullptr, 1000, 500);
    context->beginDraw();
    // Asks for the full frame area each round, so the work does not depend on any box having
    // changed.
    for (auto _ : state)
        frame->drawArea(*context, CRect{0, 0, 1000, 500});
    context->endDraw();
    frame->close();
    store.clear();
}
BENCHMARK(HundredTextBoxesDraw)->Unit(benchmark::kMillisecond);
} // namespace

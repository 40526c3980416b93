#include "plugin/editor/EngineEditor.h"

#include "platform/gui/CViewContainer.h"
#include "plugin/EngineVst.h"
#include "plugin/editor/FrontEndEditor.h"
#include "plugin/editor/MissingContentPanel.h"
#include "ui/controls/CustomPad.h"
#include "ui/controls/CustomWaveformDisplayer.h"
#include "ui/editor/TabbedContainer.h"

#include <string>

namespace Reru
{
namespace
{
bool struck(const EngineVst::NoteSet& notes, int note)
{
    return note >= 0 && note < 128 && (notes[static_cast<std::size_t>(note) / 64] >> (note % 64) & 1u) != 0;
}

/** Calls visit on view and every view under it, the tabs a tabbed container hides included, so a
    page shown later is as up to date as the one on screen. */
template <class Visit> void forEachView(Platform::CView& view, Visit& visit)
{
    visit(view);
    if (auto* tabs = dynamic_cast<Vuvazi::TabbedContainer*>(&view))
    {
        for (int i = 0; i < tabs->getNumTabs(); ++i)
            if (Platform::CView* tab = tabs->getTab(i)) forEachView(*tab, visit);
        return;
    }
    if (auto* container = dynamic_cast<Platform::CViewContainer*>(&view))
        for (Platform::CView* child : container->getChildren())
            if (child) forEachView(*child, visit);
}

/** The plug-in's name as the host shows it. */
std::string productTitle(EngineVst& engine)
{
    // Hosts give a name 64 bytes.
    char name[65] = {};
    engine.getEffectName(name);
    return name;
}

/** Whether the front end built no UI, or one without a single view. */
bool showsNothing(const FrontEndEditor& frontEnd)
{
    Platform::CView* ui = frontEnd.getFrontEndView();
    if (ui == nullptr) return true;
    const Platform::CViewContainer* container = ui->asViewContainer();
    return container != nullptr && container->getNbViews() == 0;
}

/** What an idle found among the pads. */
struct PadsSeen
{
    bool lit = false;
    /** The last note the host struck when it is a pad's, else the lowest struck pad's; -1 when
        the host struck no pad. */
    int shownNote = -1;
};

/** Gives every pad its idle with notes. */
PadsSeen lightPads(Platform::CView& root, const EngineVst::NoteSet& notes, int lastNote)
{
    PadsSeen seen;
    auto visit = [&](Platform::CView& view)
    {
        auto* pad = dynamic_cast<CustomPad*>(&view);
        if (!pad) return;
        pad->hostIdle(struck(notes, pad->getNote()));
        seen.lit = pad->isHostLit() || seen.lit;
        const int note = pad->getNote();
        if (!struck(notes, note) || (lastNote >= 0 && seen.shownNote == lastNote)) return;
        if (note == lastNote || seen.shownNote < 0 || note < seen.shownNote) seen.shownNote = note;
    };
    forEachView(root, visit);
    return seen;
}

/** Shows the struck pad's waveform on the displays that follow the pads. */
void showStruckPad(Platform::CView& root, int note)
{
    auto visit = [note](Platform::CView& view)
    {
        if (auto* display = dynamic_cast<CustomWaveformDisplayer*>(&view)) display->showStruckPad(note);
    };
    forEachView(root, visit);
}
} // namespace

EngineEditor::EngineEditor(EngineVst* engine) : VstEditor(engine) {}

bool EngineEditor::open(void* parent)
{
    if (!VstEditor::open(parent)) return false;
    if (auto* engine = dynamic_cast<EngineVst*>(getEffect()); engine && getFrame())
    {
        // Notes struck while the editor was closed are old news.
        engine->takeStruckNotes();
        padsLit = false;
        std::string unusable = engine->describeUnusableContent();
        if (unusable.empty())
        {
            auto* frontEnd = new FrontEndEditor(engine);
            getFrame()->addView(frontEnd);
            // A damaged container can leave the UI nothing to build: the panel says why
            // rather than an empty editor. A UI that builds shows what it could read.
            if (showsNothing(*frontEnd))
                if (unusable = engine->describeDamagedContent(); !unusable.empty())
                    getFrame()->removeView(frontEnd, true);
        }
        if (!unusable.empty())
            getFrame()->addView(
                new MissingContentPanel({0.0, 0.0, getFrame()->getWidth(), getFrame()->getHeight()},
                                        productTitle(*engine), unusable));
    }
    return true;
}

void EngineEditor::idle()
{
    auto* engine = dynamic_cast<EngineVst*>(getEffect());
    if (engine && getFrame())
    {
        const EngineVst::NoteSet notes = engine->takeStruckNotes();
        if (notes[0] != 0 || notes[1] != 0 || padsLit)
        {
            const PadsSeen seen = lightPads(*getFrame(), notes, engine->getLastStruckNote());
            padsLit = seen.lit;
            if (seen.shownNote >= 0) showStruckPad(*getFrame(), seen.shownNote);
        }
    }
    VstEditor::idle();
}
} // namespace Reru

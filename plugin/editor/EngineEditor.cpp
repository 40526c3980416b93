#include "plugin/editor/EngineEditor.h"

#include "plugin/EngineVst.h"
#include "plugin/editor/FrontEndEditor.h"
#include "ui/controls/CustomPad.h"
#include "ui/editor/TabbedContainer.h"

namespace Reru
{
namespace
{
bool struck(const EngineVst::NoteSet& notes, int note)
{
    return note >= 0 && note < 128 && (notes[static_cast<std::size_t>(note) / 64] >> (note % 64) & 1u) != 0;
}

/** Gives every pad under view its idle with notes; answers whether one is lit. The tabs a tabbed
    container hides are visited too, so a pad never stays lit on a page shown later. */
bool lightPads(Platform::CView& view, const EngineVst::NoteSet& notes)
{
    bool lit = false;
    if (auto* pad = dynamic_cast<CustomPad*>(&view))
    {
        pad->hostIdle(struck(notes, pad->getNote()));
        lit = pad->isHostLit();
    }
    if (auto* tabs = dynamic_cast<Vuvazi::TabbedContainer*>(&view))
    {
        for (int i = 0; i < tabs->getNumTabs(); ++i)
            if (Platform::CView* tab = tabs->getTab(i)) lit = lightPads(*tab, notes) || lit;
        return lit;
    }
    if (auto* container = dynamic_cast<Platform::CViewContainer*>(&view))
        for (Platform::CView* child : container->getChildren())
            if (child) lit = lightPads(*child, notes) || lit;
    return lit;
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
        getFrame()->addView(new FrontEndEditor(engine));
    }
    return true;
}

void EngineEditor::idle()
{
    auto* engine = dynamic_cast<EngineVst*>(getEffect());
    if (engine && getFrame())
    {
        const EngineVst::NoteSet notes = engine->takeStruckNotes();
        if (notes[0] != 0 || notes[1] != 0 || padsLit) padsLit = lightPads(*getFrame(), notes);
    }
    VstEditor::idle();
}
} // namespace Reru

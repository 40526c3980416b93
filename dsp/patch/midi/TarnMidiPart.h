#pragma once

#include "dsp/foundation/vqDSP.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class TarnPatch;
struct TarnPartSlot;

/** The base of the patch's note-event parts: it sits above the parts that follow it in the
    patch's list (its children), renders them in its own process and decides which MIDI reaches
    them. It makes no sound of its own. The patch tells it its place with "Tnpc"; until then, and
    always outside a patch, it renders and forwards nothing. */
class TarnMidiPart : public vqDSP
{
public:
    static constexpr uint32_t commandSlot = fourCharCode("Tnpc");
    /** The patch's property: its one-byte flag that some part is soloed. */
    static constexpr uint32_t propertySoloFlag = 136;

    TarnMidiPart(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TarnMidiPart() override;

    /** "Tnpc" keeps the slot the patch sends (data) and answers true; other codes answer false. */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    /** Renders every direct child into outputs at offset, in list order; inputs are not read. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Passes the message unchanged to the direct children that take notes: while another part
        is soloed only soloed children and those of kind 0; a child heading a group of kind 1
        hands it to its own children instead. False before "Tnpc" or outside a patch. */
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;

    TarnPatch* getPatch() const { return patch; }
    const TarnPartSlot* getSlot() const { return partEntry; }

private:
    TarnPatch* patch = nullptr;
    TarnPartSlot* partEntry = nullptr;
    const bool* soloFlag = nullptr;
};
} // namespace Duzar::Ruzave

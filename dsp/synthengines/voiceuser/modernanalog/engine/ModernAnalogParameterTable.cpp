/*
 * Builds the constant table of 578 parameter descriptors, in which a row's position is its index.
 * The first call of rows() runs build(), which passes one Builder through nine add functions in a
 * fixed order; each appends its block of rows and points them at shared type objects. The index
 * enumeration in the header is written by hand and not derived from that order, so the two have to
 * change together. Beside the table stand a lookup for the names that depend on the oscillator
 * shape and accessors for type objects that can take the place of a row's own type.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"

#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/vqParameterTypePhase.h"

#include <deque>
#include <string>
#include <vector>

namespace Duzar::Ruzave::ModernAnalogTable
{
namespace
{
// Rows keep plain pointers to these type objects, and many rows share one, so a changed range or
// format here reaches all the rows that name the object. File scope gives them static lifetime,
// which the static table relies on.
const vqParameterTypePercent percent("%.0f", "%", 0.0f, 100.0f);
// Has the same arguments as percent but is an object of its own: only the Drift, Decay and Smooth
// rows of the two random generators point here, so it can change without touching the other
// percentages.
const vqParameterTypePercent randomPercent("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercent("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOff;
// Used by LFO1Sync and LFO2Sync alone; the other switches, including VibSync and the Mod sync
// rows, share onOff.
const vqParameterTypeOnOff lfoSyncOnOff;
const vqParameterTypeInt semitones("%+d", "", -48, 96);
const vqParameterTypeFloat cents("%.1f cents", "", -50.0f, 50.0f);
const vqParameterTypeFloat trackPercent("%.0f", "%", 0.0f, 200.0f);
const vqParameterTypedB level("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypedB sustainLevel("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePan pan("LCR", nullptr, 0.0f, 128.0f);
const vqParameterTypeFloat feedbackHighPass("%.0f", "Hz", 20.0f, 1000.0f);
const vqParameterTypeSquared slopeAttack("%.0f", "ms", 0.1f, 5000.0f);
const vqParameterTypeInt stepNumber("%d", "", 1, 15);
const vqParameterTypeInt bendRange("%d", "", 0, 24);
const vqParameterTypeInt mpeBendRangeType("%d", "", 0, 48);
const vqParameterTypeInt voiceCount("%d", "", 2, 8);
const vqParameterTypeInt mpeChannelsType("%d", "", 1, 14);
const vqParameterTypeLfoRate lfoRate("Hz", 0.01f, 60.0f);
const vqParameterTypeString lfoModes("Free|Beat-Sync|First Note|Note", -1);
const vqParameterTypePlenumLFOFade lfoFade;
const vqParameterTypeString lfoShapes("Sine|Triangle|Square|Ramp Up|Ramp Down", -1);
const vqParameterTypeString reserved("-", -1);
const vqParameterTypeLFORateMod modulatorSpeed(true);
const vqParameterTypeString modulatorModes("Free|Beat-Sync|First Note|Note", -1);
const vqParameterTypeString modulatorRepeats("Off|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|Held|Inf",
                                             -1);
const vqParameterTypePlenumLFOFade modulatorFade;
const vqParameterTypeString
    stepLengths("1/64|1/32T|1/64D|1/32|1/16T|1/32D|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|"
                "1/4D|2/4|5/8|3/4|7/8|4/4|5/4|6/4|8/4",
                -1);
const vqParameterTypeString
    stepShapes("ZERO|CNST Hi|CNST Lo|UP Hi|UP Lo|UP Full|DOWN Hi|DOWN Lo|DOWN Full|S1 Hi|"
               "S1 Lo|S1 Full|S2 Hi|S2 Lo|S2 Full|S3 Hi|S3 Lo|S3 Full|S4 Hi|S4 Lo|S4 Full|"
               "PULS Hi|PLS Hi Fl|PULS Lo|PLS Lo Fl|PLS2 Hi|PLS2 Hi Fl|PLS2 Lo|PLS2 Lo Fl",
               -1);
const vqParameterTypeString
    modulatorPresets("Custom|Triangle|Square|Sine|Pump|Ramp Up|Ramp Down|Pulse Up|"
                     "Pulse Down|User A|User B|User C|User D|User E|User F|User G|User H",
                     -1);
const vqParameterTypeString randomModes("Time|Sync|Beat-Sync|Note", -1);
const vqParameterTypeString randomPolarities("Bipolar|Up|Down", -1);
const vqParameterTypePlenumLFOFade randomFade;
const vqParameterTypeString
    randomRates("8/4|6/4|5/4|4/4|7/8|3/4|5/8|2/4|1/4D|1/2T|1/4|1/8D|1/4T|1/8|1/16D|1/8T|"
                "1/16|1/32D|1/16T|1/32|1/64D|1/32T|1/64",
                -1);
const vqParameterTypeString oversamplings("Auto|1x|2x|4x", -1);
// The position in this list is the shape number that shapeParameterName() takes. Inserting or
// moving an entry shifts the numbers after it, so shapeNameGroup and the limit of 20 have to
// follow.
const vqParameterTypeString
    oscillatorShapes("Saw|Square|Pulse|Saw+Pulse 1|Saw*Pulse 2|Saw*Pulse 3|Saw*Pulse 4|"
                     "Triangle|Sine|Waveshaper|3 OP FM|Formant|Poly-Saw|Poly-Square|"
                     "Physical|Electric|Feedback|Additive|Organ|Tuned Noise",
                     -1);
const vqParameterTypeString noiseColours("Pink|White|Blue|Violet", -1);
const vqParameterTypeExp subLowPass("", "%.0f Hz", 50.0f, 20000.0f);
const vqParameterTypeString postSources("Sine 1|Sine 2|RIng", -1);
const vqParameterTypeExp cutoff("Hz", nullptr, 20.0f, 40000.0f);
const vqParameterTypeString
    filter1Modes("Ladder LP24 |Ladder LP18|Ladder LP12|Ladder LP6|Ladder HP24|Ladder HP12|"
                 "Ladder BP24|Ladder BP12|Sallen LP12|Sallen HP6|SVF|Comb|Phaser|Bell Q1|"
                 "Bell Q2|Bell Q4|Bell Q8|Inv Bell",
                 -1);
const vqParameterTypeString
    filter2Modes("Hybrid LP24|Hybrid LP18|Hybrid LP12|Hybrid LP6|Hybrid BP12|Hybrid BP24|"
                 "Hybrid HP24|Hybrid HP18|Hybrid HP12|Hybrid HP6|Sallen LP12|Sallen HP6",
                 -1);
const vqParameterTypeString distortionModes("Overdrive|Distort 1|Distort 2", -1);
// No row starts with this type; it is reached through saturationModeType(). It has three entries
// like distortionModes, so an option index valid for one list is valid for the other.
const vqParameterTypeString saturationModes("Soft|Medium|Hard", -1);
const vqParameterTypeString envelopeSelects("Env1|Env2|Env3", -1);
const vqParameterTypeString unisonVoiceCounts("2|3|4|5|6|7|8|9|10|Smart", -1);
const vqParameterTypeString subShapes("Squr -1|Pulse -1|Squr -2|Pulse -2|Sine -1|Sine -2", -1);
const vqParameterTypeExp ringLowPass("", "%.0f Hz", 100.0f, 20000.0f);
const vqParameterTypeString voiceModes("Mono|Mono (Retr)|Poly", -1);
const vqParameterTypeString glideModes("Off|Legato|Seq-Legato|On", -1);
const TarnEnvelopeTime glideTimes(100.0f);
// The larger number comes first here, unlike in the other vqParameterTypeExp objects, so the pair
// must not be sorted into ascending order. No row starts with this type: GlideTime starts with
// glideTimes.
const vqParameterTypeExp glideRates("", "%.2f oct/s", 99.0f, 0.01f);
const vqParameterTypeString glideShapes("Log|Log+|Lin|Exp|'S'|'S'+", -1);
const vqParameterTypeString glideTimeModes("Time|Rate", -1);
const vqParameterTypeString glideMaxima("1|2|3|4|5|6|7|8|9|10|11|12|24|Max", -1);
const vqParameterTypeString spikeModes("Time|Osc 1|Osc 2", -1);
const vqParameterTypeExp spikePeriods(" Periods", "%.2f", 0.25f, 8.0f);
const vqParameterTypeExp spikeMilliseconds("ms", "%.0f", 1.0f, 100.0f);
const vqParameterTypeString
    filter1Inputs("None|Mixer|Mixer L|Mixer R|Filt 2 Out|Osc 1|Sub 1|Ring Mod|Noise|Osc 2|"
                  "Sub 2",
                  -1);
// Differs from filter1Inputs only in entry 4, where each filter offers the other one's output. The
// remaining positions agree, so an input number means the same source for both filters.
const vqParameterTypeString
    filter2Inputs("None|Mixer|Mixer L|Mixer R|Filt 1 Out|Osc 1|Sub 1|Ring Mod|Noise|Osc 2|"
                  "Sub 2",
                  -1);
// Has 18 entries, matching ModernAnalogMatrix::controlSourceCount, in an order of its own: "Velo"
// is 5 here but 16 in matrixSources. An index from this list therefore has to go through
// controlSourceToSource() before it can select a matrix source.
const vqParameterTypeString
    controlSources("None|Macro1|Macro2|Macro3|Macro4|Velo|Key|Wheel|AT|Expr|Env 1|Env 2|"
                   "Env 3|Slope|LFO 1|LFO 2|Mod LFO 1|Mod LFO 2",
                   -1);
const vqParameterTypeString feedbackTaps("Filter 1|Filter 2|Post Mix", -1);
// Entry positions are the values of ModernAnalogMatrix::Source: "Env1" is 5, "LFO1" 10, "Wheel" 20
// and "Seq Note" 30. The 33 entries match sourceCount, so a change of order or length has to be
// made in that enumeration too.
const vqParameterTypeString matrixSources(
    "None|Macro1|Macro2|Macro3|Macro4|Env1|Env2|Env3|Slope Env|Spike Env|LFO1|LFO2|Mod LFO1|Mod LFO2|Random1|"
    "Random2|Velo|Key|Gate|Note-Alt|Wheel|AT|Expr|PolyPres|SoftPed|PitchBend|PitchBendAbs|CC 65|Seq Ctrl1|"
    "Seq Ctrl2|Seq Note|Seq Vel|Seq Gate",
    -1);
const vqParameterTypeString
    controllerTargets("Off / Matrix|Vibrato|Tremolo|Cutoff 1|Cutoff 2|Cutoff 1 LFO|"
                      "Cutoff 2 LFO|Macro 1|Macro 2|Macro 3|Macro 4|Macro 1 LFO|Macro 2 LFO|"
                      "Macro 3 LFO|Macro 4 LFO",
                      -1);
// Opens with "Volume" and "Pan" where controllerTargets has the single entry "Off / Matrix", so
// from "Vibrato" onwards the positions are one higher: "Vibrato" is 2 here and 1 there. An option
// index can't be carried from one list to the other without that shift.
const vqParameterTypeString
    mpeDestinations("Volume|Pan|Vibrato|Tremolo|Cutoff 1|Cutoff 2|Cutoff 1 LFO|Cutoff 2 LFO|"
                    "Macro 1|Macro 2|Macro 3|Macro 4|Macro 1 LFO|Macro 2 LFO|Macro 3 LFO|"
                    "Macro 4 LFO",
                    -1);
const vqParameterTypeString mpeZones("Lower Zone|Upper Zone", -1);
// Entry positions are the values of ModernAnalogMatrix::Destination, for example "Cutoff" 7, "Osc1
// Pitch" 23 and "Env 3 Del" 68, the last of destinationCount's 69. Adjacent literals join without
// a separator, so a name may be split across two lines, as "Filt2 Env" is; only the "|" ends an
// entry.
const vqParameterTypeString matrixDestinations(
    "None|Amp|Pan|Pitch|Unison Detune|Unison Spread|Unison Delay|Cutoff|Cutoff 1|Cutoff 2|Filt1 Env|Filt2 "
    "Env|"
    "Reso 1|Reso 2|SVF Mode|SVF BPX|Filt1 Click|LFO1 Rate|LFO2 Rate|Mod LFO1 Rate|Mod LFO2 Rate|Rand 1 Rate|"
    "Rand 2 Rate|Osc1 Pitch|Osc1 P1|Osc1 P2|Osc1 P3|Osc1 P4|Osc1 P5|Osc1 P6|Osc2 Pitch|Osc2 P1|Osc2 P2|Osc2 "
    "P3|"
    "Osc2 P4|Osc2 P5|Osc2 P6|O2 FM|Osc1 Mix|Sub1 Mix|Ring Mix|Noise Mix|Osc2 Mix|Sub2 Mix|Filt Fdbk Mix|Osc1 "
    "Pan|"
    "Sub1 Pan|Ring Pan|Noise Pan|Osc2 Pan|Sub2 Pan|Filt Fdbk Pan|Filt Fdbk HP|Filt1 Mix|Filt2 Mix|Filt1 Pan|"
    "Filt2 Pan|Post Mix|Env 1 Att|Env 1 Dec|Env 1 Rel|Env 2 Att|Env 2 Dec|Env 2 Rel|Env 3 Att|Env 3 Dec|Env "
    "3 Rel|"
    "Env 1 Del|Env 3 Del",
    -1);
const vqParameterTypeString macroNames(
    "--|Cutoff|Cutoff1|Cutoff2|Reso|Reso1|Reso2|Filt-Env|Hard|Soft|Punch|Hit|More|Less|Higher|Lower|Clean|"
    "Dirt|"
    "Width|Balance|Complex|Simplify|Harmony|Bright|Dark|Shape|Tune|Osc-Adj|Osc 1|Osc 2|Noise|Ring|Sub|Osc "
    "Mix|"
    "Osc "
    "Bal|Flam|Attack|Decay|Release|Dec/Rel|Length|Times|Env1|Env2|Env3|Spike|Slope|Pitch-Drop|Octaves|Voices|"
    "LFO|LFO1|LFO2|Mod|Mod 1|Mod 2|LFO-Rate|Rand|Detune|Thinner|PWM|Build-Up|Pump|Highpass|FM Depth|Filt "
    "Fdbk|"
    "Pan-Mod|Pan|Rate|Speed|Charact|Tone|HarmFreq|FM-Freq|Click|Adjust 1|Adjust 2|Adjust 3|Adjust 4|Custom 1|"
    "Custom 2|Custom 3|Custom "
    "4|Destruct|Pitch-Mod|Jitter|Life|Mod-Len|F|G|H|I|J|K|L|M|N|P|Q|R|S|T|U|V|W|X|Y|Z|1|"
    "2|3|4",
    -1);
const vqParameterTypePhase phase;

// The first subscript is a name group, not a shape; shapeNameGroup translates between them. The
// second is the parameter, 0 for P1 to 5 for P6.
constexpr const char* shapeNames[11][6] = {
    {"Width", "Stretch", "Harm", "Harm Vol", "Clip", "Quant"},
    {"Shape", "Stretch", "Fold 1", "Fold 1 LP", "Fold 2", "Mix"},
    {"Freq 1", "Depth 1", "Freq 2", "Depth 2", "Fdbk", "KeyT"},
    {"Freq", "Slope", "KeyT", "Carr Shape", "AM Mode", "Contour"},
    {"Voices", "Detune", "Octaves", "Mod Rate", "Freq Mod", "Vol Mod"},
    {"Inharm", "Re-Fill", "Decay", "Char", "Bright", "Tone"},
    {"Ampl", "PU Mix", "PU Dist", "PU Height", "Harm", "Harm Vol"},
    {"Shape", "PW", "Freq", "Amount", "LP", "KeyT"},
    {"Start Bin", "Spread", "Harmonic", "Damp", "Detune", "Smooth"},
    {"Fund", "Octs", "Fifths", "Third", "Bright", "Perc"},
    {"Tune", "Noise", "Crackle", "Clicks", "Cr-Dens", "Cl-Dens"},
};
// The name group of each shape: 0-8 share the first, "Poly-Saw" and "Poly-Square" the fifth.
constexpr int8_t shapeNameGroup[20] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 10};

// Collects the rows together with the strings they point to. The descriptors hold only char
// pointers, so the Builder has to live as long as its rows are read, which is why rows() keeps the
// whole object and not just the vector.
class Builder
{
public:
    // Sets aside room for the full table so that adding rows causes no reallocation. It doesn't
    // limit or check the count: the add functions have to arrive at parameterCount by themselves.
    Builder() { rows.reserve(parameterCount); }

    // Appends one row. The strings are copied into the Builder, so callers may pass temporaries,
    // while the type is stored by address and must outlive the table.
    void add(const std::string& id, const std::string& name, const vqParameterType* type, float value)
    {
        vqParameterDescriptor d{};
        d.id = keep(id);
        d.name = keep(name);
        d.type = type;
        d.description = nullptr;
        // Taken before the push, so the index equals the row's position: the first row gets 0 and
        // the last 577.
        d.index = int32_t(rows.size());
        d.group = 0;
        d.defaultValue = value;
        d.style = 0;
        rows.push_back(d);
    }
    void add(const std::string& id, const vqParameterType* type, float value) { add(id, id, type, value); }

    std::vector<vqParameterDescriptor> rows;

private:
    // The returned pointer leads into the stored string, so it holds only while that string object
    // stays where it is and unchanged.
    const char* keep(const std::string& text) { return texts.emplace_back(text).c_str(); }

    // A deque leaves its existing elements in place when it grows at the end. A vector would move
    // the strings on growth, and since short strings usually keep their characters inside the
    // object, pointers handed out by keep() would dangle.
    std::deque<std::string> texts;
};

std::string n(int32_t i)
{
    return std::to_string(i);
}

// Adds rows 0 to 31: four macros, then one block for each oscillator. The six P rows carry plain
// ids such as "O1_P1" as their names too, because their meaning depends on the shape;
// shapeParameterName() supplies the text for that.
void addOscillators(Builder& b)
{
    for (int32_t m = 1; m <= 4; ++m)
        b.add("Macro" + n(m), "Macro " + n(m), &biPercent, 0.5f);
    constexpr float pDefaults[6] = {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f};
    for (int32_t o = 1; o <= 2; ++o)
    {
        b.add("Tune" + n(o), &semitones, 0.5f);
        b.add("Fine" + n(o), &cents, 0.5f);
        b.add("PitchTrack" + n(o), "Pitch Track " + n(o), &trackPercent, 0.5f);
        b.add("Shape" + n(o), &oscillatorShapes, 0.0f);
        b.add("InitPhase" + n(o), &phase, 0.0f);
        // Only the second oscillator has sync and FM rows. They make its block 17 rows long
        // against 11 for the first, so the two blocks share no common layout: P1 is 5 rows after
        // Tune1 (9) but 11 rows after Tune2 (26).
        if (o == 2)
        {
            b.add("Sync2", &onOff, 0.0f);
            b.add("SoftSync2", &percent, 0.0f);
            b.add("FMOn2", "FM2On", &onOff, 0.0f);
            b.add("FM2", &percent, 0.0f);
            b.add("FMExp2", &onOff, 0.0f);
            b.add("FM2Offset", &percent, 0.0f);
        }
        for (int32_t p = 1; p <= 6; ++p)
            b.add("O" + n(o) + "_P" + n(p), &percent, pDefaults[p - 1]);
    }
}

// Adds rows 32 to 65, the seven on switches first and then the settings of each source. Six
// sources start switched on, yet only Level1 starts above the bottom of its range, so the others
// add their signal once their level is raised.
void addMixer(Builder& b)
{
    b.add("Osc1On", &onOff, 1.0f);
    b.add("Sub1On", "Sub11On", &onOff, 1.0f);
    b.add("NoiseOn", &onOff, 1.0f);
    b.add("RingOn", &onOff, 1.0f);
    b.add("Osc2On", &onOff, 1.0f);
    b.add("Sub2On", &onOff, 1.0f);
    b.add("FiltFdbkOn", &onOff, 0.0f);
    b.add("Level1", &level, 0.7f);
    b.add("Pan1", &pan, 0.5f);
    b.add("Wide1", &onOff, 0.0f);
    b.add("Sub1", &level, 0.0f);
    b.add("SubPan1", &pan, 0.5f);
    b.add("SubLP1", &subLowPass, 1.0f);
    b.add("SubShape1", &subShapes, 0.0f);
    b.add("RingMod", &level, 0.0f);
    b.add("RingPan", &pan, 0.5f);
    b.add("RingModLP", &ringLowPass, 1.0f);
    b.add("RingWide", &onOff, 0.0f);
    b.add("Noise", &level, 0.0f);
    b.add("NoisePan", &pan, 0.5f);
    b.add("NoiseColour", &noiseColours, 0.67f);
    b.add("NoiseStereo", &onOff, 0.0f);
    b.add("Level2", &level, 0.0f);
    b.add("Pan2", &pan, 0.5f);
    b.add("Wide2", &onOff, 0.0f);
    b.add("Sub2", &level, 0.0f);
    b.add("SubPan2", &pan, 0.5f);
    b.add("SubLP2", &subLowPass, 1.0f);
    b.add("SubShape2", &subShapes, 0.0f);
    b.add("FiltFdbk", &level, 0.0f);
    b.add("FiltFdbkPan", &pan, 0.5f);
    b.add("FiltFdbkFilt", &feedbackTaps, 1.0f);
    b.add("FiltFdbkInv", &onOff, 1.0f);
    b.add("FiltFdbkHP", &feedbackHighPass, 0.0f);
}

// Adds rows 66 to 104. The defaults put the filters in series: filter 1 listens to the mixer,
// filter 2 to filter 1, and of the two post levels only filter 2's is raised.
void addFilters(Builder& b)
{
    b.add("Filter1Input", &filter1Inputs, 0.11f);
    b.add("Filter1Mode", &filter1Modes, 0.0f);
    b.add("Filter1Cutoff", &cutoff, 1.0f);
    b.add("Filter1Reso", &percent, 0.0f);
    b.add("Filter1SVFMode", &percent, 0.0f);
    b.add("Filter1SVFBPX", &percent, 0.0f);
    b.add("Filter1Env", &percent, 0.0f);
    b.add("Filter1EnvInv", &onOff, 0.0f);
    b.add("Filter1EnvSel", &envelopeSelects, 0.0f);
    b.add("Filter1KeyT", &trackPercent, 0.0f);
    b.add("Filter1Vel", &percent, 0.0f);
    b.add("Filter1InitClick", &percent, 0.0f);
    b.add("Filter1Analog", &onOff, 1.0f);
    b.add("FilterOut1", &level, 0.7f);
    // The list has 11 entries, so ten steps lie between the first and the last: 0.44 × 10 = 4.4,
    // nearest to entry 4, "Filt 1 Out". Filter 1's 0.11 gives 1.1 in the same way, entry 1,
    // "Mixer". A longer list would move both defaults.
    b.add("Filter2Input", "Filter1Input", &filter2Inputs, 0.44f);
    b.add("Filter2Mode", &filter2Modes, 0.0f);
    b.add("Filter2Cutoff", &cutoff, 1.0f);
    b.add("Filter2Reso", &percent, 0.0f);
    b.add("Filter2Env", &percent, 0.0f);
    b.add("Filter2EnvInv", &onOff, 0.0f);
    b.add("Filter2EnvSel", &envelopeSelects, 0.0f);
    b.add("Filter2KeyT", &trackPercent, 0.0f);
    b.add("Filter2Vel", &percent, 0.0f);
    b.add("Filter2Dist", &percent, 0.0f);
    b.add("Filter2DistMode", &distortionModes, 0.0f);
    b.add("FilterOut2", &level, 0.7f);
    b.add("Filt1On", &onOff, 1.0f);
    b.add("Filt2On", &onOff, 1.0f);
    b.add("PostOn", &onOff, 1.0f);
    b.add("Filter1Post", &level, 0.0f);
    b.add("Filter1Pan", &pan, 0.5f);
    b.add("Filter2Post", &level, 0.7f);
    b.add("Filter2Pan", &pan, 0.5f);
    b.add("PostSelect", &postSources, 0.0f);
    b.add("PostLevel", &level, 0.0f);
    b.add("VeloToAmp", &percent, 0.0f);
    b.add("MasterVol", &level, 0.7f);
    b.add("MixerDrive", &percent, 0.0f);
    b.add("MixerDrivePost", &onOff, 0.0f);
}

// Adds rows 105 to 140: three envelopes of ten rows each, then the slope and spike settings. The
// equal block length is what envGroupSize states, so a row added inside the loop changes that
// constant and all later indexes.
void addEnvelopes(Builder& b)
{
    // The rows store the addresses of members of this object, so it has to stay alive as long as
    // the table does.
    const EnvelopeTimeTypes& times = envelopeTimeTypes();
    for (int32_t e = 1; e <= 3; ++e)
    {
        const std::string id = "Env" + n(e);
        const std::string name = id + " ";
        b.add(id + "Del", name + "Delay", &times.seconds5, 0.0f);
        b.add(id + "Att", name + "Attack", &times.seconds100, 0.0f);
        b.add(id + "Hold", name + "Hold", &times.seconds100, 0.0f);
        b.add(id + "Dec", name + "Decay", &times.seconds100, 0.5f);
        // Envelope 2 alone starts with full sustain, 0 dB at the top of sustainLevel; the other
        // two start at the bottom and so fall away after their decay.
        b.add(id + "Sus", name + "Sustain", &sustainLevel, e == 2 ? 1.0f : 0.0f);
        b.add(id + "Fade", name + "Fade", &biPercent, 0.5f);
        b.add(id + "Rel", name + "Release", &times.seconds100, 0.25f);
        b.add(id + "EnvKeytrack", name + "Keytrack", &percent, 0.0f);
        b.add(id + "AttackVel", name + "Vel 2 Att", &percent, 0.0f);
        b.add(id + "Curve", name + "Curves", &percent, 0.35f);
    }
    b.add("SlopeInitLev", &biPercent, 0.5f);
    b.add("SlopeAtt", &slopeAttack, 0.0f);
    b.add("Slope1", &biPercent, 0.5f);
    b.add("Slope2", &biPercent, 0.5f);
    b.add("SpikeEnvMode", &spikeModes, 0.0f);
    b.add("SpikeEnvTime", &spikePeriods, 0.5f);
}

// Adds rows 141 to 228, two blocks of 44: twelve general rows and sixteen pairs of step length and
// step shape.
void addStepModulators(Builder& b)
{
    for (int32_t m = 1; m <= 2; ++m)
    {
        const std::string id = "Mod" + n(m);
        const std::string name = id + " ";
        b.add(id + "Preset", name + "Preset", &modulatorPresets, 0.04f);
        b.add(id + "Sync", name + "Sync", &onOff, 1.0f);
        b.add(id + "Speed", name + "Speed", &modulatorSpeed, 0.5f);
        b.add(id + "SpeedCont", name + "SpeedCont", &onOff, 1.0f);
        b.add(id + "SpeedDrift", name + "SpeedDrift", &percent, 0.0f);
        b.add(id + "TriggerMode", name + "Mode", &modulatorModes, 1.0f);
        b.add(id + "Smooth", name + "Smooth", &percent, 0.0f);
        b.add(id + "Fade", name + "Fade", &modulatorFade, 0.5f);
        b.add(id + "NumSteps", name + "LoopEnd", &stepNumber, 0.2f);
        b.add(id + "LoopMode", name + "Repeat", &modulatorRepeats, 0.0f);
        b.add(id + "LoopStart", name + "LoopStart", &stepNumber, 0.0f);
        b.add(id + "LoopEnd", name + "LoopEnd", &stepNumber, 0.2f);
        // Length and shape alternate, so step s has its length at block start + 12 + 2(s − 1) and
        // its shape one row later. For step 3 of the second modulator that is 185 + 12 + 4 = 201
        // and 202.
        for (int32_t s = 1; s <= 16; ++s)
        {
            const std::string step = "Step" + n(s);
            b.add(id + step + "Length", name + step + "Length", &stepLengths, 0.41f);
            b.add(id + step + "Shape", name + step + "Shape", &stepShapes, 0.0f);
        }
    }
}

// Adds rows 229 to 254: two random generators of eight rows, then two LFOs of five. The second
// LFO's rate, for example, is 245 + 5 + 1 = 251.
void addRandomAndLfos(Builder& b)
{
    for (int32_t r = 1; r <= 2; ++r)
    {
        const std::string id = "Rand" + n(r);
        const std::string name = id + " ";
        b.add(id + "Mode", name + "Mode", &randomModes, 0.0f);
        b.add(id + "Polarity", name + "Polarity", &randomPolarities, 0.0f);
        b.add(id + "Rate", name + "Rate", &randomRates, 0.5f);
        b.add(id + "Drift", name + "Drift", &randomPercent, 0.0f);
        b.add(id + "Decay", name + "Decay", &randomPercent, 1.0f);
        b.add(id + "Fade", name + "Fade", &randomFade, 0.5f);
        b.add(id + "Smooth", name + "Smnooth", &randomPercent, 0.1f);
        b.add(id + "Global", "Random " + n(r) + " Global", &onOff, 0.0f);
    }
    for (int32_t l = 1; l <= 2; ++l)
    {
        const std::string id = "LFO" + n(l);
        const std::string name = id + " ";
        b.add(id + "Sync", name + "Sync", &lfoSyncOnOff, 0.0f);
        b.add(id + "Rate", name + "Rate", &lfoRate, 0.5f);
        b.add(id + "Shape", name + "Shape", &lfoShapes, 1.0f);
        b.add(id + "TriggerMode", name + "Mode", &lfoModes, 1.0f);
        b.add(id + "Fade", name + "Fade", &lfoFade, 0.5f);
    }
}

// Adds rows 255 to 500, two banks of 123: three group switches, then six runs of twenty rows. The
// runs are stored field by field, not matrix row by matrix row, so the fields of one matrix row
// lie 20 indexes apart. Row 5 of the second bank has its destination at 378 + 63 + 4 = 445.
void addMatrices(Builder& b)
{
    for (int32_t m = 1; m <= 2; ++m)
    {
        const std::string id = m == 1 ? "MM" : "MM2";
        const std::string depthName = m == 1 ? "MM Depth " : "MM 2 Depth ";
        // One switch covers rows 1 to 5, one 6 to 10 and one 11 to 20; the two banks together give
        // the six groups of ModernAnalogMatrix. All start on, as do the row switches, but a new
        // row stays inactive because its source and destination start at "None".
        b.add(id + "On1to5", "Mod On 1", &onOff, 1.0f);
        b.add(id + "On6to10", "Mod On 1", &onOff, 1.0f);
        b.add(id + "On11to20", "Mod On 1", &onOff, 1.0f);
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "On" + n(r), "Mod On " + n(r), &onOff, 1.0f);
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "Src" + n(r), "Mod Src " + n(r), &matrixSources, 0.0f);
        // The number in the name starts again after ten: row 11 shows 1 and row 20 shows 10. The
        // id keeps the full row number, so rows 1 and 11 are told apart by id. The default 0.5 is
        // the centre of the bipolar range, which depthOf() turns into a depth of zero.
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "Depth" + n(r), depthName + n((r - 1) % 10 + 1), &biPercent, 0.5f);
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "Dst" + n(r), "Mod Dst " + n(r), &matrixDestinations, 0.0f);
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "CtrlSrc" + n(r), "Mod Ctrl Src " + n(r), &controlSources, 0.0f);
        for (int32_t r = 1; r <= 20; ++r)
            b.add(id + "CtrlMod" + n(r), "Mod Ctrl Mod " + n(r), &biPercent, 0.5f);
    }
}

// Adds rows 501 to 545: wheel and aftertouch, vibrato, MPE, voice and glide handling, unison, and
// the lock switches. The wheel and aftertouch rows come in pairs by field, so MWDepth is 505 and
// ATDepth 506.
void addPerformance(Builder& b)
{
    b.add("MWOn", "MW On", &onOff, 0.0f);
    b.add("ATOn", "AT On", &onOff, 0.0f);
    b.add("MWTarget", "MW Target", &controllerTargets, 0.0f);
    b.add("ATTarget", "AT Target", &controllerTargets, 0.0f);
    b.add("MWDepth", "MW Depth", &biPercent, 0.5f);
    b.add("ATDepth", "AT Depth", &biPercent, 0.5f);
    b.add("VibRate", "Vib Rate", &lfoRate, 0.7f);
    b.add("VibShape", "Vib Fade", &lfoShapes, 0.0f);
    b.add("VibSync", "Vib Sync", &onOff, 0.0f);
    b.add("MPEOn", "MPE On", &onOff, 0.0f);
    b.add("MPEMode", "MPE Mode", &mpeZones, 0.0f);
    b.add("MPEChannels", "MPE Channels", &mpeChannelsType, 1.0f);
    b.add("MPEBendRange", "MPE Bend Range", &mpeBendRangeType, 0.5f);
    b.add("MPEPressOn", "MPE Press On", &onOff, 1.0f);
    // With 16 entries in mpeDestinations, 0.133 × 15 is about 2, "Vibrato"; the 0.2 of MPECCDest
    // gives 3, "Tremolo".
    b.add("MPEPressDest", "MPE Press Dest", &mpeDestinations, 0.133f);
    b.add("MPEPressDepth", "MPE Press Depth", &biPercent, 0.75f);
    b.add("MPECCOn", "MPE CC On", &onOff, 1.0f);
    b.add("MPECCDest", "MPE CC Dest", &mpeDestinations, 0.2f);
    b.add("MPECCDepth", "MPE CC Depth", &biPercent, 0.75f);
    b.add("PolyMode", "Poly Mode", &voiceModes, 1.0f);
    b.add("GlideMode", "Glide Mode", &glideModes, 0.0f);
    b.add("GlideTime", "Glide Time", &glideTimes, 0.25f);
    b.add("GlideShape", "Glide Shape", &glideShapes, 0.0f);
    b.add("GlideMax", "Glide Max", &glideMaxima, 1.0f);
    b.add("GlideTimeMode", "Glide Time Mode", &glideTimeModes, 0.0f);
    b.add("Polyphonie", "Polyphonie", &voiceCount, 1.0f);
    b.add("BendRangeDown", "PW Range Down", &bendRange, 0.5f);
    b.add("BendRangeUp", "PW Range Up", &bendRange, 0.5f);
    b.add("GlobalPitchShift", "Global Pitch", &semitones, 0.5f);
    b.add("Oversampling", "Oversampling", &oversamplings, 0.0f);
    b.add("Unison", "Unison", &onOff, 0.0f);
    b.add("UnisonVoices", "Unison Voices", &unisonVoiceCounts, 1.0f);
    b.add("UnisonDetune", "Unison Detune", &percent, 0.25f);
    b.add("UnisonSpread", "Unison Spread", &percent, 1.0f);
    b.add("UnisonDelay", "Unison Delay", &percent, 0.0f);
    b.add("UniRandDelay", "Unison Rand Delay", &percent, 0.0f);
    b.add("AutoRandPhase", "Auto Rand Phase", &onOff, 1.0f);
    // The eight locks take rows 538 to 545 in the order of this list; the header has no named
    // indexes for them, so the order is fixed only here.
    for (const char* part : {"Osc", "Filter", "ModMat", "Env", "Rand", "Mod", "FX", "Seq"})
        b.add(std::string("Lock") + part, std::string("Lock ") + part, &onOff, 0.0f);
}

// Adds rows 546 to 577. Apart from the four macro names they are placeholders shown as "-", but
// they count towards parameterCount, and removing one would shift the rows behind it.
void addSpares(Builder& b)
{
    b.add("Unused00", "-", &percent, 0.0f);
    b.add("Unused01", "-", &percent, 0.0f);
    for (int32_t r = 11; r <= 19; ++r)
        b.add("Rsrvd" + n(r), "-", &reserved, r == 16 ? 0.5f : 1.0f);
    constexpr float second[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    for (int32_t r = 25; r <= 28; ++r)
        b.add("Rsrvd" + n(r), "-", &reserved, second[r - 25]);
    // The macro names sit between two runs of reserved rows, at indexes 561 to 564, so the
    // surrounding loops can't be merged without moving them.
    for (int32_t m = 1; m <= 4; ++m)
        b.add("MacroName" + n(m), &macroNames, 0.0f);
    constexpr float third[5] = {0.0f, 0.5f, 0.5f, 1.0f, 1.0f};
    for (int32_t r = 34; r <= 38; ++r)
        b.add("Rsrvd" + n(r), "-", &reserved, third[r - 34]);
    // The array length has to equal the number of passes, here 42 to 49 for eight values, because
    // the subscript isn't checked.
    constexpr float fourth[8] = {0.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f};
    for (int32_t r = 42; r <= 49; ++r)
        b.add("Rsrvd" + n(r), "-", &reserved, fourth[r - 42]);
}

// The order of the calls fixes the indexes: the blocks begin at 0, 32, 66, 105, 141, 229, 255, 501
// and 546. Returning the Builder by value keeps the string pointers valid, as it is either
// constructed in place or moved, and a moved deque hands over its storage. A copy would leave the
// rows pointing into the destroyed original.
Builder build()
{
    Builder b;
    addOscillators(b);
    addMixer(b);
    addFilters(b);
    addEnvelopes(b);
    addStepModulators(b);
    addRandomAndLfos(b);
    addMatrices(b);
    addPerformance(b);
    addSpares(b);
    return b;
}
} // namespace

const vqParameterDescriptor* rows()
{
    // The local static is const, so the vector never reallocates and the returned pointer stays
    // good for the rest of the run. No end marker follows the rows; readers have to stop at
    // parameterCount.
    static const Builder table = build();
    return table.rows.data();
}

const char* shapeParameterName(int32_t shape, int32_t parameter)
{
    // Both numbers are checked before either table is read, so negative or too large values give
    // null. Shape 15 ("Electric") with parameter 1 goes to group 6 and yields "PU Mix". The result
    // is a string literal that the caller must not free.
    if (shape < 0 || shape >= 20 || parameter < 0 || parameter >= 6) return nullptr;
    return shapeNames[shapeNameGroup[shape]][parameter];
}

// These accessors return references to the file's own objects, not copies, so their addresses can
// be stored in a descriptor for as long as the program runs.
const vqParameterType& phaseType()
{
    return phase;
}
const vqParameterType& reservedType()
{
    return reserved;
}
const vqParameterType& distortionModeType()
{
    return distortionModes;
}
const vqParameterType& saturationModeType()
{
    return saturationModes;
}
const vqParameterType& spikePeriodsType()
{
    return spikePeriods;
}
const vqParameterType& spikeMillisecondsType()
{
    return spikeMilliseconds;
}
const vqParameterType& percentType()
{
    return percent;
}
const vqParameterType& glideTimeType()
{
    return glideTimes;
}
const vqParameterType& glideRateType()
{
    return glideRates;
}
const vqParameterType& glideShapeType()
{
    return glideShapes;
}
const vqParameterType& glideMaxType()
{
    return glideMaxima;
}
const vqParameterType& glideTimeModeType()
{
    return glideTimeModes;
}
} // namespace Duzar::Ruzave::ModernAnalogTable

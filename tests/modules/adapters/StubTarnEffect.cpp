/*
 * Builds the parameter table that the stub effects share. The table is filled on the first request
 * and holds pointers to the type objects below, which live as long as the program, so a descriptor
 * stays valid for any stub that uses it.
 */
#include "tests/modules/adapters/StubTarnEffect.h"

namespace AdapterTest
{
namespace
{
using Duzar::Ruzave::vqParameterDescriptor;
using Duzar::Ruzave::vqParameterTypeFloat;
using Duzar::Ruzave::vqParameterTypeInt;
using Duzar::Ruzave::vqParameterTypeOnOff;

const vqParameterTypeFloat gainType("%.1f", "dB", -24.0f, 24.0f);
const vqParameterTypeOnOff switchType;
const vqParameterTypeInt oneStepType("%d", "", 0, 1);
const vqParameterTypeInt threeStepType("%d", "", 0, 3);
const vqParameterTypeFloat plainType("%.2f", "", 0.0f, 1.0f);

constexpr const char* names[StubEffect::total] = {
    "Gain", "Switch", "Pair", "Four", "P4",  "P5",  "P6",  "P7",  "P8",  "P9",  "P10", "P11",
    "P12",  "P13",    "P14",  "P15",  "P16", "P17", "P18", "P19", "P20", "P21", "Last"};

struct Table
{
    Table()
    {
        for (int i = 0; i < StubEffect::total; ++i)
        {
            const Duzar::Ruzave::vqParameterType* type = &plainType;
            // The first four entries each get a type of their own; entries 4 to 22 keep the plain
            // 0 to 1 type.
            if (i == 0) type = &gainType;
            if (i == 1) type = &switchType;
            if (i == 2) type = &oneStepType;
            if (i == 3) type = &threeStepType;
            entries[i] = {names[i], names[i], type, nullptr, i, 0, i == 0 ? 0.5f : 0.25f, 0};
        }
    }
    vqParameterDescriptor entries[StubEffect::total];
};
} // namespace

const vqParameterDescriptor* StubEffect::table()
{
    // Built once, on the first call, and not changed afterwards.
    static const Table table;
    return table.entries;
}
} // namespace AdapterTest

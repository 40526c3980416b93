#include "dsp/effects/pitch/HilbertNetwork.h"

namespace Duzar::Ruzave::HilbertNetwork
{
namespace
{
/** Six sections y = a·(in − y[n−2]) + in[n−2]; in[n−2] of the first section is the shared input
    history, of the others the previous section's output two samples ago. */
inline float runChain(float* states, const float* coefficients, float in, float inTwoAgo)
{
    for (int i = 0; i < 6; ++i)
    {
        float* section = states + 2 * i;
        const float outTwoAgo = section[1];
        const float y = coefficients[i] * (in - outTwoAgo) + inTwoAgo;
        section[1] = section[0];
        section[0] = y;
        inTwoAgo = outTwoAgo;
        in = y;
    }
    return in;
}
} // namespace

void process(HilbertTransformer& network, float v)
{
    float* s = network.signs;
    float* state = network.state;
    const float u = (v + network.bias) * s[0];
    const float a = runChain(state + chainAAt, network.coefficients, u, state[historyAt + 1]);
    const float previousB = state[chainBAt + 10];
    runChain(state + chainBAt, network.coefficients + 6, u, state[historyAt + 1]);
    state[historyAt + 1] = state[historyAt];
    state[historyAt] = u;
    network.spare[1] = a * s[0];
    network.spare[0] = previousB * s[3];
    const float last = s[3];
    s[3] = s[2];
    s[2] = s[1];
    s[1] = s[0];
    s[0] = last;
}
} // namespace Duzar::Ruzave::HilbertNetwork

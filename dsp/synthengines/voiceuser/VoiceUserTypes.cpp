/*
 * Keeps the shared parameter types in a function-local static, handed out by reference.
 */
#include "dsp/synthengines/voiceuser/VoiceUserTypes.h"

namespace Duzar::Ruzave
{
const VoiceUserTypes& voiceUserTypes()
{
    static const VoiceUserTypes types;
    return types;
}
} // namespace Duzar::Ruzave

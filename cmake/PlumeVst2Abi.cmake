# The VST2 calling interface comes from FST (fst-dev). JUCE and the engine both include
# <pluginterfaces/vst2.x/aeffectx.h>, so a generated folder provides that path over a
# patched copy of fst.h:
#  - speakers[] and events[] become fixed arrays (8 and 2): JUCE sizes its allocations
#    with sizeof() and would under-allocate a flexible array member;
#  - the pin-property flags, which FST leaves at 0, get their real bits;
#  - FST's #warning lines go, and unknown opcodes are not marked deprecated.
# Every edit must apply exactly; a changed header stops the configure.
find_file(PLUME_FST_HEADER fst.h PATHS /usr/include/pluginterfaces/fst NO_DEFAULT_PATH REQUIRED)
file(READ ${PLUME_FST_HEADER} fst_text)

function(plume_fst_patch from to)
    string(FIND "${fst_text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "fst.h no longer matches what the build patches: '${from}' is missing from ${PLUME_FST_HEADER}")
    endif()
    string(REPLACE "${from}" "${to}" patched "${fst_text}")
    set(fst_text "${patched}" PARENT_SCOPE)
endfunction()

plume_fst_patch("#define FST_MINOR_VERSION 122" "#define FST_MINOR_VERSION 122")
plume_fst_patch("t_fstEvent*events[];" "t_fstEvent*events[2];")
plume_fst_patch("t_fstSpeakerProperties speakers[];" "t_fstSpeakerProperties speakers[8];")
plume_fst_patch("FST_FLAG_UNKNOWN(PinIsActive)," "FST_FLAG(PinIsActive, 0),")
plume_fst_patch("FST_FLAG_UNKNOWN(PinUseSpeaker)," "FST_FLAG(PinUseSpeaker, 2),")
plume_fst_patch("FST_FLAG_UNKNOWN(PinIsStereo)," "FST_FLAG(PinIsStereo, 1),")
string(REGEX REPLACE "\n#[ \t]*warning[^\n]*" "\n" fst_text "${fst_text}")
string(FIND "${fst_text}" "warning document" leftover)
if(NOT leftover EQUAL -1)
    message(FATAL_ERROR "fst.h: a #warning line survived the patch")
endif()

set(PLUME_VST2_INCLUDE ${CMAKE_BINARY_DIR}/generated/vst2)
set(vst2_dir ${PLUME_VST2_INCLUDE}/pluginterfaces/vst2.x)
file(WRITE ${vst2_dir}/fst_patched.h.tmp
    "/* Generated at configure time from ${PLUME_FST_HEADER}; do not edit. */\n"
    "#ifndef FST_DONT_DEPRECATE_UNKNOWN\n#define FST_DONT_DEPRECATE_UNKNOWN 1\n#endif\n"
    "${fst_text}")
configure_file(${vst2_dir}/fst_patched.h.tmp ${vst2_dir}/fst_patched.h COPYONLY)
foreach(name aeffect.h aeffectx.h)
    file(WRITE ${vst2_dir}/${name}.tmp "#pragma once\n#ifndef FST2VST\n#define FST2VST 1\n#endif\n#include \"fst_patched.h\"\n")
    configure_file(${vst2_dir}/${name}.tmp ${vst2_dir}/${name} COPYONLY)
endforeach()

add_library(plume_vst2abi INTERFACE)
target_include_directories(plume_vst2abi BEFORE INTERFACE ${PLUME_VST2_INCLUDE})
add_library(plume::vst2abi ALIAS plume_vst2abi)

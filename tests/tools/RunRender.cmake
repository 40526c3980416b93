# Renders the demo groove through the test bundle, saves its state, then renders again with
# that state restored and a MIDI-file-free odd block size, and checks what the tool reports.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(render expect_text)
    execute_process(COMMAND ${RENDER} ${BUNDLE} ${ARGN}
        WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    message("${out}${err}")
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "plume-render ${ARGN} failed: ${result}")
    endif()
    foreach(text IN LISTS expect_text)
        string(FIND "${out}" "${text}" at)
        if(at EQUAL -1)
            message(FATAL_ERROR "plume-render ${ARGN}: no \"${text}\" in its output")
        endif()
    endforeach()
endfunction()

# Without --seconds the render goes on until the synth has been quiet for a second.
render("plug-in: Plume Test Synth;(2 automatable);MIDI input: yes;latency: 0 samples;ending below -80 dBFS"
       --rate 48000 --block 512 --out groove.wav --save-state state.bin)
foreach(file groove.wav state.bin)
    if(NOT EXISTS ${WORK}/${file})
        message(FATAL_ERROR "${file} was not written")
    endif()
endforeach()
render("state restored;length: 1.500 s (66150 samples at 44100 Hz)"
       --rate 44100 --block 31 --seconds 1.5 --out short.wav --load-state state.bin)
# 32-bit float samples: format tag 3 (IEEE float) and 32 bits per sample in the "fmt " chunk.
render("wrote" --seconds 0.5 --out float.wav --float)
file(READ ${WORK}/float.wav header LIMIT 512 HEX)
string(FIND "${header}" "666d7420" fmt) # "fmt "
math(EXPR formatAt "${fmt} + 16")
math(EXPR bitsAt "${fmt} + 44")
string(SUBSTRING "${header}" ${formatAt} 4 format)
string(SUBSTRING "${header}" ${bitsAt} 4 bits)
if(NOT format STREQUAL "0300" OR NOT bits STREQUAL "2000")
    message(FATAL_ERROR "--float did not write 32-bit float samples: format ${format}, bits ${bits}")
endif()

# The tail check: the decaying notes sound on after the last hit; a render that stops before the
# checked stretch is over is refused.
render("tail: peak;after the last hit (8.000 s)" --out tail.wav --check-tail 0.5)
execute_process(COMMAND ${RENDER} ${BUNDLE} --seconds 8.2 --check-tail 0.5 --out short-tail.wav
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT err MATCHES "ends before")
    message(FATAL_ERROR "a render ending inside the checked tail was not refused: ${result} ${err}")
endif()

execute_process(COMMAND ${RENDER} ${BUNDLE} --load-state missing.bin --out never.wav
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0 OR EXISTS ${WORK}/never.wav)
    message(FATAL_ERROR "a missing state file was not refused")
endif()

# --preset needs the engine's own state: another plug-in's is refused before anything renders.
execute_process(COMMAND ${RENDER} ${BUNDLE} --preset "Kit FX" --out no-preset.wav
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(result EQUAL 0 OR EXISTS ${WORK}/no-preset.wav OR NOT err MATCHES "cannot choose a preset")
    message(FATAL_ERROR "--preset on a plug-in without the engine's state was not refused: ${result} ${err}")
endif()

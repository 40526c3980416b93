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

render("plug-in: Plume Test Synth;(2 automatable);MIDI input: yes;latency: 0 samples;length: 10.125 s"
       --rate 48000 --block 512 --out groove.wav --save-state state.bin)
foreach(file groove.wav state.bin)
    if(NOT EXISTS ${WORK}/${file})
        message(FATAL_ERROR "${file} was not written")
    endif()
endforeach()
render("state restored;length: 1.500 s (66150 samples at 44100 Hz)"
       --rate 44100 --block 31 --seconds 1.5 --out short.wav --load-state state.bin)

execute_process(COMMAND ${RENDER} ${BUNDLE} --load-state missing.bin --out never.wav
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(result EQUAL 0 OR EXISTS ${WORK}/never.wav)
    message(FATAL_ERROR "a missing state file was not refused")
endif()

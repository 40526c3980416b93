# Loads the bridge's test bundle through JUCE's VST3 hosting and checks that the VST3 side shows
# the engine behind the hosted instance: its buses, parameters, MIDI input, latency, output and
# state.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/data-home)
execute_process(COMMAND ${RENDER} ${BUNDLE} --rate 48000 --block 16 --seconds 1 --out out.wav
                        --save-state state.bin
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "plume-render failed: ${result}")
endif()
foreach(text "plug-in: Plume Bridge Test" "output buses: 1" "Output: 2 channel(s)" "(4 automatable)"
             "MIDI input: yes" "latency: 64 samples" "length: 1.000 s"
             "channel 1: peak 0.2500" "channel 2: peak 0.2500")
    string(FIND "${out}" "${text}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "no \"${text}\" in the output")
    endif()
endforeach()

# The state restored into a fresh instance comes back byte for byte.
execute_process(COMMAND ${RENDER} ${BUNDLE} --seconds 0.5 --out again.wav --load-state state.bin
                        --save-state again.bin
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "plume-render with the saved state failed: ${result}\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/state.bin ${WORK}/again.bin
    RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "the restored instance saves a different state")
endif()

# plume_add_vst3_bundle(<target> PRODUCT_NAME <name> PLUGIN_CODE <4cc> SOURCES ... [LIBS ...]
#                       [HOT_TEXT <list>])
# A VST3 bundle "<name>.vst3" made with juce_add_plugin, on the JUCE modules compiled once in
# plume_juce: the bundle compiles only the plug-in client's own sources (its utilities and the
# VST3 wrapper), never a JUCE module again. Only the VST3 entry points are exported. HOT_TEXT names
# the functions a render runs, which plume_order_hot_text gathers at the start of the text.
function(plume_add_vst3_bundle target)
    cmake_parse_arguments(ARG "" "PRODUCT_NAME;PLUGIN_CODE;HOT_TEXT" "SOURCES;LIBS" ${ARGN})
    set(exports ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map)
    juce_add_plugin(${target}
        FORMATS VST3
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Fenwright"
        PLUGIN_MANUFACTURER_CODE Fnwr
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${PROJECT_VERSION}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        VST3_CATEGORIES Instrument Drum)
    target_sources(${target} PRIVATE ${ARG_SOURCES})

    # plume_juce says JUCE_STANDALONE_APPLICATION=0 already; a second definition of it would
    # warn in every file.
    foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(definitions ${target} ${property})
        if(definitions)
            list(FILTER definitions EXCLUDE REGEX "^JUCE_STANDALONE_APPLICATION=")
            set_target_properties(${target} PROPERTIES ${property} "${definitions}")
        endif()
    endforeach()

    # The plug-in client module by its headers only: linking its target would bring the module
    # targets it depends on, whose sources compile JUCE again.
    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    target_include_directories(${target} SYSTEM PUBLIC ${module_path})
    target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_juce_audio_plugin_client=1)
    target_link_libraries(${target} PUBLIC plume_juce PRIVATE ${ARG_LIBS})
    target_compile_options(${target} PRIVATE ${PLUME_WARNINGS})
    # JUCE's own sources are noisy under our warnings.
    set_source_files_properties(
        ${module_path}/juce_audio_plugin_client/juce_audio_plugin_client_utils.cpp
        ${module_path}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
        TARGET_DIRECTORY ${target} ${target}_VST3
        PROPERTIES COMPILE_OPTIONS -w)

    # The bundle's entry point puts a guard on the block length in front of JUCE's factory, whose
    # own entry point is renamed for it; the factory keeps JUCE's runtime up while the host holds it
    # (and with it an engine kept for the next instance), and JUCE's message thread prompt after
    # the host's calls.
    set(guard ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/GuardedPluginFactory.cpp
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/JuceRuntimeHold.cpp
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/PromptMessageThread.cpp
        ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SpareEngine.cpp)
    target_sources(${target}_VST3 PRIVATE ${guard})
    target_include_directories(${target}_VST3 PRIVATE ${PROJECT_SOURCE_DIR})
    target_include_directories(${target}_VST3 SYSTEM PRIVATE
        ${module_path}/juce_audio_processors/format_types/VST3_SDK)
    set_source_files_properties(${guard} TARGET_DIRECTORY ${target}_VST3
        PROPERTIES COMPILE_OPTIONS "${PLUME_WARNINGS}")
    set_property(SOURCE ${module_path}/juce_audio_plugin_client/juce_audio_plugin_client_VST3.cpp
        TARGET_DIRECTORY ${target}_VST3
        APPEND PROPERTY COMPILE_DEFINITIONS GetPluginFactory=juceGetPluginFactory)

    target_link_options(${target}_VST3 PRIVATE "LINKER:--version-script=${exports}")
    # In a sanitizer build the sanitizer's runtime comes with the host program that loads the
    # bundle, so its symbols stay undefined here (JUCE links plug-ins with --no-undefined).
    if(PLUME_SANITIZE)
        target_link_options(${target}_VST3 PRIVATE "LINKER:-z,undefs")
    endif()
    set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS ${exports})
    plume_pack_relocations(${target}_VST3)
    if(ARG_HOT_TEXT)
        plume_order_hot_text(${target}_VST3 ${ARG_HOT_TEXT})
    endif()
endfunction()

# JUCE 7.0.5 from Debian. Its modules are compiled once, into plume_juce, which the
# plug-in bundle, the tools and the analytics client share (JUCE would otherwise compile
# every module again for each target). The library is only built when something links it.
if(PLUME_SANITIZE STREQUAL "thread")
    return()
endif()
find_package(JUCE 7.0.5 CONFIG REQUIRED)

add_library(plume_juce STATIC EXCLUDE_FROM_ALL)
set(PLUME_JUCE_MODULES
    juce::juce_core juce::juce_events juce::juce_data_structures juce::juce_graphics
    juce::juce_gui_basics juce::juce_audio_basics juce::juce_audio_formats juce::juce_audio_processors)
set(PLUME_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0 JUCE_USE_CURL=1 JUCE_VST3_CAN_REPLACE_VST2=0 JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_PLUGINHOST_VST=1 JUCE_PLUGINHOST_VST3=1 JUCE_PLUGINHOST_LADSPA=0 JUCE_PLUGINHOST_LV2=0
    JUCE_MODAL_LOOPS_PERMITTED=1 JUCE_STANDALONE_APPLICATION=0 JUCE_USE_XSHM=0 JUCE_USE_XRANDR=0
    JUCE_USE_XINERAMA=0 JUCE_USE_XCURSOR=0 JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    # Only WAV is written through JUCE (the sampler reads FLAC with libFLAC itself): without its
    # FLAC and Ogg Vorbis codecs a tool neither maps nor relocates those libraries.
    JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
target_link_libraries(plume_juce
    PRIVATE ${PLUME_JUCE_MODULES} juce::juce_recommended_config_flags
    PUBLIC plume_vst2abi)
target_compile_definitions(plume_juce PUBLIC ${PLUME_JUCE_DEFINITIONS})
target_compile_options(plume_juce PRIVATE -w)
if(PLUME_SANITIZE STREQUAL "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # JUCE is not ours to fix or to fuzz: its modules, the heaviest sources of the address build,
    # go uninstrumented (its inline code in our own sources is still checked).
    target_compile_options(plume_juce PRIVATE -fno-sanitize=all -fno-sanitize=fuzzer-no-link)
endif()
foreach(module IN LISTS PLUME_JUCE_MODULES)
    target_include_directories(plume_juce SYSTEM PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(plume_juce PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    # Not the module targets a module depends on: they carry the module sources, which every
    # consumer would otherwise compile again.
    get_target_property(module_links ${module} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS module_links)
        if(TARGET ${link})
            get_target_property(link_sources ${link} INTERFACE_SOURCES)
            if(link_sources)
                continue()
            endif()
        endif()
        target_link_libraries(plume_juce PUBLIC ${link})
    endforeach()
endforeach()
pkg_check_modules(PLUME_JUCE_SYS REQUIRED IMPORTED_TARGET freetype2 libpng libjpeg)
target_link_libraries(plume_juce PUBLIC PkgConfig::PLUME_JUCE_SYS dl)
# libcurl by its headers only: JUCE opens the library on the first web request (only analytics
# makes one), so loading the plug-in or a tool does not map and relocate curl and the two dozen
# TLS, Kerberos and LDAP libraries behind it.
pkg_check_modules(PLUME_CURL REQUIRED libcurl)
target_include_directories(plume_juce SYSTEM PRIVATE ${PLUME_CURL_INCLUDE_DIRS})
target_compile_definitions(plume_juce PRIVATE JUCE_LOAD_CURL_SYMBOLS_LAZILY=1)
add_library(plume::juce ALIAS plume_juce)

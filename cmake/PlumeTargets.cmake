# Helpers every folder uses, so that adding code to a folder never touches the top level.
include(GoogleTest)

set(PLUME_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# The DSP library is driven through the virtual operations of its object base: a derived method
# that only looks like one of them silently never runs, so the library refuses a missing override.
set(PLUME_DSP_WARNINGS -Werror=suggest-override $<$<CXX_COMPILER_ID:Clang>:-Werror=inconsistent-missing-override>)

if(PLUME_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Coverage instrumentation everywhere, so the fuzzers see into the libraries they call.
        add_compile_options(-fsanitize=fuzzer-no-link)
        # JUCE's VST2 hosting declares the AEffect callbacks in its own namespace, the engine in
        # the global one: same layout, different function types, which UBSan would stop at.
        add_compile_options(-fno-sanitize=function)
    endif()
    add_link_options(-fsanitize=address,undefined)
elseif(PLUME_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(PLUME_SANITIZE)
    message(FATAL_ERROR "PLUME_SANITIZE must be empty, address or thread")
endif()

# A sanitizer build builds only what is marked for it: this target depends on those.
add_custom_target(plume_sanitizer_targets)

# Precompiled headers: the standard library headers most sources include (and GoogleTest for the
# test programs), parsed once per build tree instead of once per source. They hold no header whose
# meaning a project macro changes, so one precompiled header serves every library (and one every
# test program) whatever its definitions.
option(PLUME_PCH "Precompile the standard library headers shared by most sources" ON)
set(PLUME_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <functional> <limits> <map> <memory> <mutex> <new> <optional> <stdexcept> <string>
    <string_view> <utility> <vector>)
set(PLUME_TEST_PCH_HEADERS ${PLUME_PCH_HEADERS} <filesystem> <fstream> <thread> <gtest/gtest.h>)

# Test programs are compiled with light optimisation: the code they test is in the libraries,
# optimised fully, and the several hundred test sources are most of a build's time.
set(PLUME_TEST_OPTIMIZATION $<$<CONFIG:RelWithDebInfo,Release>:-O1>)

# plume_precompiled_headers(): the two targets whose precompiled headers the others reuse (called
# once, at the top level, before the folders).
function(plume_precompiled_headers)
    if(NOT PLUME_PCH)
        return()
    endif()
    set(dir ${PROJECT_SOURCE_DIR}/cmake/pch)
    # clang records the headers' times in a precompiled header and refuses it once they differ:
    # a header generated anew in a fresh build tree would then refuse one that ccache kept.
    set(options ${PLUME_WARNINGS} $<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>)
    add_library(plume_pch_library STATIC ${dir}/PchLibrary.cpp)
    target_compile_options(plume_pch_library PRIVATE ${options})
    target_precompile_headers(plume_pch_library PRIVATE ${PLUME_PCH_HEADERS})
    add_executable(plume_pch_test ${dir}/PchTest.cpp)
    set_target_properties(plume_pch_test PROPERTIES EXCLUDE_FROM_ALL ON)
    target_compile_options(plume_pch_test PRIVATE ${options} ${PLUME_TEST_OPTIMIZATION})
    target_link_libraries(plume_pch_test PRIVATE GTest::gtest)
    target_precompile_headers(plume_pch_test PRIVATE ${PLUME_TEST_PCH_HEADERS})
endfunction()

# plume_use_pch(<target> <owner>): reuses the owner's precompiled header. The headers in it do
# not read the definitions JUCE's users carry, so programs and libraries over JUCE share it.
function(plume_use_pch target owner)
    if(NOT PLUME_PCH OR NOT TARGET ${owner})
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# plume_library(<name> [RECURSE] [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# A static library of the calling folder. Without SOURCES, every .cpp file in the folder
# (not below it; with RECURSE, also in its subfolders) is compiled. Headers are included from
# the repository root: #include "framework/state/JsonText.h".
function(plume_library name)
    cmake_parse_arguments(ARG "RECURSE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
    if(NOT ARG_SOURCES AND ARG_RECURSE)
        file(GLOB_RECURSE ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    elseif(NOT ARG_SOURCES)
        file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    if(NOT ARG_SOURCES)
        # A folder whose code has not arrived yet: headers only.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
        return()
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${PLUME_WARNINGS})
    if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${PROJECT_SOURCE_DIR}/dsp(/|$)")
        target_compile_options(${name} PRIVATE ${PLUME_DSP_WARNINGS})
    endif()
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
    plume_use_pch(${name} plume_pch_library)
endfunction()

# Test programs link as plain executables: position-independent ones carry a dynamic relocation for
# every pointer in their data, a fifth of an AddressSanitizer test program's size, and tests gain
# nothing from a randomised load address.
include(CheckLinkerFlag)
check_linker_flag(CXX "-no-pie" PLUME_LINKER_HAS_NO_PIE)
function(plume_link_as_plain_executable target)
    if(PLUME_LINKER_HAS_NO_PIE)
        target_link_options(${target} PRIVATE -no-pie)
    endif()
endfunction()

# The line tables are half of each test program on disk, and the test run reports failures by the
# test's own file and line; a machine that only runs the tests (scripts/run-tests.sh) links them
# without, so its main tree fits a small disk. A sanitizer's report still names every function.
option(PLUME_TEST_DEBUG_INFO "Test programs keep their line tables" ON)
check_linker_flag(CXX "-Wl,--strip-debug" PLUME_LINKER_STRIPS_DEBUG)

# plume_add_gtest(<name> SOURCES ... LIBS ... [LABELS ...] [SANITIZE address thread])
# A GoogleTest program; its tests join ctest one by one. In a sanitizer build it is only
# built when SANITIZE names that sanitizer.
function(plume_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;SANITIZE" ${ARGN})
    if(PLUME_SANITIZE AND NOT PLUME_SANITIZE IN_LIST ARG_SANITIZE)
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${PLUME_WARNINGS} ${PLUME_TEST_OPTIMIZATION})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} plume_test_support GTest::gmock GTest::gtest_main)
    plume_link_as_plain_executable(${name})
    if(NOT PLUME_TEST_DEBUG_INFO AND PLUME_LINKER_STRIPS_DEBUG)
        target_link_options(${name} PRIVATE -Wl,--strip-debug)
    endif()
    plume_use_pch(${name} plume_pch_test)
    set(labels ${ARG_LABELS})
    if(PLUME_SANITIZE)
        list(APPEND labels ${PLUME_SANITIZE})
        add_dependencies(plume_sanitizer_targets ${name})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
    # The discovery script flattens list-valued properties, so labels and environment are set
    # by a second include file that runs after it, on the list of tests it found.
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${props}
        "if(${name}_TESTS)\n"
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\"\n"
        "    ENVIRONMENT \"PLUME_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# plume_add_fuzzer(<name> SOURCES ... LIBS ... [CORPUS dir] [SECONDS n])
# A libFuzzer target; only the address-sanitizer build (clang) makes it. ctest runs it for
# a bounded time over a copy of its seed corpus, under the label "fuzz".
function(plume_add_fuzzer name)
    cmake_parse_arguments(ARG "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
    if(NOT PLUME_SANITIZE STREQUAL "address" OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    if(NOT ARG_SECONDS)
        set(ARG_SECONDS 10)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    plume_link_as_plain_executable(${name})
    add_dependencies(plume_sanitizer_targets ${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    set(seed "")
    if(ARG_CORPUS)
        set(seed ${ARG_CORPUS})
    endif()
    add_test(NAME ${name}
        COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DWORK=${work} -DSEED=${seed}
                -DSECONDS=${ARG_SECONDS} -P ${PROJECT_SOURCE_DIR}/cmake/RunFuzzer.cmake)
    set_tests_properties(${name} PROPERTIES LABELS "fuzz;address" TIMEOUT 300)
endfunction()

# plume_add_benchmark(<name> SOURCES ... LIBS ...)
function(plume_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${PLUME_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main)
endfunction()

# plume_folder_tests(<folder> LIBS ... [FIXTURES ...] [LABELS ...])
# Every tests/<folder>/*Test.cpp becomes its own test program, linked with LIBS and with the
# other .cpp files of the folder that are not tests (shared fixtures), plus FIXTURES (shared
# fixtures of a parent folder). A test file opts into the sanitizer builds with a line
# "// plume-sanitize: thread" or "// plume-sanitize: address".
function(plume_folder_tests folder)
    cmake_parse_arguments(ARG "" "" "LIBS;LABELS;FIXTURES" ${ARGN})
    set(dir ${PROJECT_SOURCE_DIR}/tests/${folder})
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/*Test.cpp)
    file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
    set(fixtures ${all})
    if(tests)
        list(REMOVE_ITEM fixtures ${tests})
    endif()
    list(APPEND fixtures ${ARG_FIXTURES})
    string(REPLACE "/" "_" prefix "${folder}")
    # The shared fixtures are compiled once for the folder, not once per test program: a fixture
    # that a hundred programs share otherwise costs a hundred compilations.
    set(fixture_lib "")
    if(fixtures AND tests)
        set(fixture_lib plume_fixtures_${prefix})
        add_library(${fixture_lib} OBJECT ${fixtures})
        target_compile_options(${fixture_lib} PRIVATE ${PLUME_WARNINGS})
        target_link_libraries(${fixture_lib} PUBLIC ${ARG_LIBS} plume_test_support GTest::gmock GTest::gtest)
        # A library's precompiled header: an object library is compiled as position-independent
        # code, which the test programs' (position-independent executables) header does not match.
        plume_use_pch(${fixture_lib} plume_pch_library)
    endif()
    foreach(test IN LISTS tests)
        get_filename_component(stem ${test} NAME_WE)
        file(STRINGS ${test} marks REGEX "^// plume-sanitize:")
        set(sanitizers "")
        foreach(mark IN LISTS marks)
            string(REGEX REPLACE "^// plume-sanitize:[ ]*" "" list "${mark}")
            string(REPLACE " " ";" list "${list}")
            list(APPEND sanitizers ${list})
        endforeach()
        # "// plume-libs: <target> ..." links further libraries into that one program.
        file(STRINGS ${test} lib_marks REGEX "^// plume-libs:")
        set(extra_libs "")
        foreach(mark IN LISTS lib_marks)
            string(REGEX REPLACE "^// plume-libs:[ ]*" "" list "${mark}")
            string(REPLACE " " ";" list "${list}")
            list(APPEND extra_libs ${list})
        endforeach()
        plume_add_gtest(test_${prefix}_${stem}
            SOURCES ${test}
            LIBS ${fixture_lib} ${ARG_LIBS} ${extra_libs}
            LABELS ${prefix} ${ARG_LABELS}
            SANITIZE ${sanitizers})
    endforeach()
endfunction()

# plume_folder_tests_use_demo_content(): every test program of the calling folder, and its shared
# fixtures, see the packed demo content of this build tree as PLUME_DEMO_CONTENT (and are built
# after it); without it (no packer or kit generator in this build) the text is empty and those
# cases skip.
function(plume_folder_tests_use_demo_content)
    get_property(targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(NOT target MATCHES "^(test_|plume_fixtures_)")
            continue()
        endif()
        if(TARGET plume_demo_content)
            target_compile_definitions(${target} PRIVATE PLUME_DEMO_CONTENT="${PROJECT_BINARY_DIR}/demo/data.zodod")
            add_dependencies(${target} plume_demo_content)
        else()
            target_compile_definitions(${target} PRIVATE PLUME_DEMO_CONTENT="")
        endif()
    endforeach()
endfunction()

# Packed relative relocations for a program or module that ships: most of a large C++ binary's
# dynamic relocations are relative ones (vtables, tables of pointers), which the packed form
# stores in a few kilobytes instead of megabytes, so loading it reads and keeps fewer pages. lld
# before 15 cannot mark the dependency the C library needs for it, so such targets link with the
# GNU linker when it has the option; other targets keep the faster linker.
if(NOT PLUME_SANITIZE)
    check_linker_flag(CXX "-fuse-ld=bfd;LINKER:-z,pack-relative-relocs" PLUME_HAS_PACKED_RELOCATIONS)
endif()
function(plume_pack_relocations target)
    if(PLUME_HAS_PACKED_RELOCATIONS)
        target_link_options(${target} PRIVATE -fuse-ld=bfd "LINKER:-z,pack-relative-relocs")
    endif()
endfunction()

# The functions a run executes, side by side at the start of the text of a program or module
# that ships: the kernel maps a file's pages 64 KB at a time around each page a process first
# touches, so the few functions of a render spread over all of a large binary's text would keep
# most of it resident. <list> names them one a line as nm prints them ('#' lines are comments; made by
# plugin/bridge/hot-text.py); the GNU linker script made from it gathers their sections into an
# output section ahead of .text. A name that no object defines any more matches nothing: a
# stale list costs memory, never correctness. Only with the GNU linker of plume_pack_relocations.
function(plume_order_hot_text target list)
    if(NOT PLUME_HAS_PACKED_RELOCATIONS)
        return()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
    file(STRINGS ${list} names REGEX "^[^#]")
    # The start files' code and the compiler's processor probe run in every process.
    set(script "SECTIONS\n{\n  .text.hot :\n  {\n    *crt1.o(.text) *crtbegin*.o(.text)\n")
    string(APPEND script "    *libgcc.a:cpuinfo.o(.text .text.startup)\n")
    foreach(name IN LISTS names)
        if(name MATCHES "^(.*)\\.cold$")
            string(APPEND script "    *(.text.unlikely.${CMAKE_MATCH_1})\n")
            continue()
        endif()
        string(APPEND script "    *(.text.${name} .text.startup.${name} .text.hot.${name} .text.unlikely.${name})\n")
        # A thunk has a section of its own or shares the one of the function it adjusts for.
        if(name MATCHES "^_ZT(hn[0-9]+|v[0-9]+_n[0-9]+)_(.*)$")
            string(APPEND script "    *(.text._Z${CMAKE_MATCH_2})\n")
        endif()
    endforeach()
    string(APPEND script "  }\n}\nINSERT BEFORE .text;\n")
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}-hot-text.ld)
    file(CONFIGURE OUTPUT ${file} CONTENT "${script}" @ONLY)
    target_link_options(${target} PRIVATE "LINKER:-T,${file}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# duktape from Debian's amalgamation, compiled as C++ with DUK_USE_CPP_EXCEPTIONS so that a
# script error raised inside a native binding unwinds C++ destructors instead of longjmp-ing
# over them. Everything that includes duktape.h must see the same configuration, so the
# three files are copied into a build-tree folder that comes first on the include path.
set(duk_src /usr/share/duktape)
foreach(f duktape.c duktape.h duk_config.h)
    if(NOT EXISTS ${duk_src}/${f})
        message(FATAL_ERROR "duktape amalgamation file ${duk_src}/${f} is missing (package duktape-dev)")
    endif()
endforeach()
set(duk_dir ${CMAKE_BINARY_DIR}/generated/duktape)
file(READ ${duk_src}/duk_config.h duk_config)
string(FIND "${duk_config}" "#undef DUK_USE_CPP_EXCEPTIONS" at)
if(at EQUAL -1)
    message(FATAL_ERROR "duk_config.h no longer has the line the build patches")
endif()
string(REPLACE "#undef DUK_USE_CPP_EXCEPTIONS" "#define DUK_USE_CPP_EXCEPTIONS" duk_config "${duk_config}")
file(WRITE ${duk_dir}/duk_config.h.tmp "${duk_config}")
configure_file(${duk_dir}/duk_config.h.tmp ${duk_dir}/duk_config.h COPYONLY)
configure_file(${duk_src}/duktape.h ${duk_dir}/duktape.h COPYONLY)
configure_file(${duk_src}/duktape.c ${duk_dir}/duktape.cpp COPYONLY)

add_library(plume_duktape STATIC ${duk_dir}/duktape.cpp)
target_include_directories(plume_duktape SYSTEM BEFORE PUBLIC ${duk_dir})
target_compile_options(plume_duktape PRIVATE -w)
target_link_libraries(plume_duktape PUBLIC m)
add_library(plume::duktape ALIAS plume_duktape)

# Third-party libraries, all from Debian packages (scripts/setup.sh installs them).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)
if(PLUME_BUILD_BENCH AND NOT PLUME_SANITIZE)
    find_package(benchmark REQUIRED)
endif()
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)

# picojson, with the 64-bit integer kind the engine's state relies on.
find_path(PICOJSON_INCLUDE_DIR picojson.h REQUIRED)
add_library(plume_picojson INTERFACE)
target_include_directories(plume_picojson SYSTEM INTERFACE ${PICOJSON_INCLUDE_DIR})
target_compile_definitions(plume_picojson INTERFACE PICOJSON_USE_INT64)
add_library(plume::picojson ALIAS plume_picojson)

include(PlumeVst2Abi)
include(PlumeDuktape)
include(PlumeJuce)

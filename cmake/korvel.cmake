# Shared helpers: every folder is one library with its tests in <folder>/tests.

set(KORVEL_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

# Precompiled headers: the JSON, formatting and test libraries and the standard headers they pull
# in take one to three seconds of every file's compile. Each set is compiled once per build folder
# and reused by every library or test program (the code under test in a fuzz program, compiled
# with other flags, goes without).
option(KORVEL_PRECOMPILED_HEADERS "Reuse one precompiled header set for libraries and tests" ON)
# libstdc++ silences a few false warnings of g++ 12 (array bounds, string overflows in inlined
# copies) with diagnostic pragmas, which a precompiled header does not keep.
if(KORVEL_PRECOMPILED_HEADERS)
    list(APPEND KORVEL_WARNINGS -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
set(KORVEL_COMMON_HEADERS
    <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional>
    <string> <string_view> <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
function(korvel_header_set target)
    cmake_parse_arguments(ARG "" "" "HEADERS;DEPS" ${ARGN})
    add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    target_precompile_headers(${target} PRIVATE ${ARG_HEADERS})
endfunction()

# korvel_library(<target> SOURCES <files...> [DEPS <targets...>])
function(korvel_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS})
    # Every library sees fmt's and the JSON library's definitions, so that the shared header set
    # built with them is valid for each.
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} fmt::fmt nlohmann_json::nlohmann_json)
    if(KORVEL_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM korvel_library_headers)
    endif()
endfunction()

# korvel_tests(<target> SOURCES <files...> [DEPS <targets...>] [RESOURCE_LOCK <name>] [RUN_SERIAL])
function(korvel_tests target)
    if(NOT BUILD_TESTING)
        return()
    endif()
    cmake_parse_arguments(ARG "RUN_SERIAL" "RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    if(KORVEL_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM korvel_test_headers)
    endif()
    # Tests that share something fixed (a well-known port) run one at a time.
    set(lock)
    if(ARG_RESOURCE_LOCK)
        set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    # Tests whose terminal must keep pace with korvel (tmux reading each frame before a resize)
    # run alone: beside a full machine's other tests they measure the load, not korvel.
    if(ARG_RUN_SERIAL)
        list(APPEND lock RUN_SERIAL TRUE)
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${lock})
endfunction()

# korvel_fuzz(<target> SOURCES <files...> [UNDER_TEST <libraries...>] [READER <files...>]
#             [DEPS <libraries...>] [MUTATE <file>] [SEEDS <folders...>] [DICTIONARY <file>])
# A fuzz program under the address and undefined-behaviour sanitizers, with the code under test
# instrumented for coverage. clang builds it with libFuzzer. Where the clang at hand cannot
# compile the code (clang before 16 lacks the C++20 features that libstdc++ 12's <expected>
# needs), g++ builds it with our coverage-guided driver (core/fuzz): only the code under test
# gets g++'s coverage callbacks, never the driver, the fuzz target's own file or the libraries
# beside them. The driver starts from the SEEDS folders' inputs and mutates with the
# DICTIONARY's words and the MUTATE file's `fuzz_mutate`, if given. The program lands in the
# build's fuzz/ folder and is part of the target korvel_fuzz_programs.
# The code under test is the READER files and the sources of the UNDER_TEST libraries, compiled
# again, instrumented, into the program alone; the libraries themselves stay as they are, so the
# programs can be built beside the sanitizer build's tests and share its libraries (a READER of
# a few files of a large library keeps the program small). DEPS are linked uninstrumented.
# Invariants that the code under test is known to break are checked only with
# KORVEL_FUZZ_KNOWN_FAULTS, so that the smoke run stays quiet until they are mended; the inputs
# that show them are kept in the fuzz folders' faults/.
option(KORVEL_FUZZ_KNOWN_FAULTS "Fuzz programs also check the invariants known to fail" OFF)
# As in the sanitizer build, the checks' instrumentation makes g++ 12 warn of uninitialised values
# inside the standard library.
set(KORVEL_FUZZ_SANITIZERS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    -Wno-maybe-uninitialized)
function(korvel_fuzz target)
    cmake_parse_arguments(ARG "" "MUTATE;DICTIONARY" "SOURCES;UNDER_TEST;READER;DEPS;SEEDS" ${ARGN})
    set(sources ${ARG_SOURCES})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
        message(FATAL_ERROR "clang ${CMAKE_CXX_COMPILER_VERSION} cannot compile libstdc++'s "
                            "std::expected; configure the fuzz build with g++ instead")
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        set(instrument ${KORVEL_FUZZ_SANITIZERS} -fsanitize=fuzzer-no-link)
        set(harness ${instrument})
        set(link ${KORVEL_FUZZ_SANITIZERS} -fsanitize=fuzzer)
        set(driver)
    else()
        set(instrument ${KORVEL_FUZZ_SANITIZERS} -fsanitize-coverage=trace-pc,trace-cmp)
        set(harness ${KORVEL_FUZZ_SANITIZERS})
        set(link ${KORVEL_FUZZ_SANITIZERS})
        set(driver korvel_fuzz_driver)
        # The seed folder and the dictionary, for the driver to find without options.
        set(seeds "")
        set(dictionary "")
        foreach(folder ${ARG_SEEDS})
            cmake_path(ABSOLUTE_PATH folder OUTPUT_VARIABLE folder)
            list(APPEND seeds ${folder})
        endforeach()
        if(ARG_DICTIONARY)
            cmake_path(ABSOLUTE_PATH ARG_DICTIONARY OUTPUT_VARIABLE dictionary)
        endif()
        set(inputs ${CMAKE_CURRENT_BINARY_DIR}/${target}_inputs.cpp)
        file(CONFIGURE OUTPUT ${inputs} CONTENT [[
extern "C" const char korvel_fuzz_seed_folder[] = "@seeds@";
extern "C" const char korvel_fuzz_dictionary[] = "@dictionary@";
]] @ONLY)
        list(APPEND sources ${inputs} ${ARG_MUTATE})
    endif()
    set(reader ${ARG_READER})
    set(reader_deps ${ARG_DEPS})
    set(reader_definitions)
    foreach(library ${ARG_UNDER_TEST})
        get_target_property(library_sources ${library} SOURCES)
        get_target_property(library_folder ${library} SOURCE_DIR)
        foreach(source ${library_sources})
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${library_folder})
            list(APPEND reader ${source})
        endforeach()
        # The copy compiles as the library does: with its definitions and its dependencies'
        # include folders. Linked after the copy, the library's own objects are never taken.
        get_target_property(definitions ${library} COMPILE_DEFINITIONS)
        if(definitions)
            list(APPEND reader_definitions ${definitions})
        endif()
        list(APPEND reader_deps ${library})
    endforeach()
    add_executable(${target} ${sources})
    if(reader)
        add_library(${target}_reader OBJECT ${reader})
        target_include_directories(${target}_reader PRIVATE ${PROJECT_SOURCE_DIR})
        target_compile_options(${target}_reader PRIVATE ${KORVEL_WARNINGS} ${instrument})
        target_compile_definitions(${target}_reader PRIVATE ${reader_definitions})
        target_link_libraries(${target}_reader PRIVATE ${reader_deps})
        target_link_libraries(${target} PRIVATE ${target}_reader)
    endif()
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_compile_options(${target} PRIVATE ${KORVEL_WARNINGS} ${harness})
    if(KORVEL_FUZZ_KNOWN_FAULTS)
        target_compile_definitions(${target} PRIVATE KORVEL_FUZZ_KNOWN_FAULTS)
    endif()
    target_link_options(${target} PRIVATE ${link})
    target_link_libraries(${target} PRIVATE ${reader_deps} ${driver})
    add_dependencies(korvel_fuzz_programs ${target})
endfunction()

# Helpers shared by the module CMakeLists files.

# Precompiled headers per module and test folder: the standard library plus the families a
# folder uses (Asio, Boost.JSON, GoogleTest), parsed once instead of once per file. Off by default:
# with g++ 12 a precompiled header of these libraries weighs 90-200 MB, and loading it costs each
# file 1.5-3 s of processor time (more with full debug information), about what parsing the
# headers costs, so a build with them was no faster on two cores. Turn it on to try another
# compiler; -DZANUR_PCH=OFF (the default) keeps every file checked for including what it uses.
option(ZANUR_PCH "Precompile the heavy library headers per module and test folder" OFF)

# Unity build: each module's and test folder's files are compiled in batches of
# ZANUR_UNITY_BATCH, one translation unit per batch. The headers (Asio, GoogleTest, the engine's
# records) are parsed and their templates (coroutine frames, awaitables, channels) instantiated
# and optimised once per batch instead of once per file, which on two cores roughly halves the
# build. Each file keeps its own warning state (its diagnostic pragmas end with it). Turn it off
# (-DZANUR_UNITY=OFF) when editing one file at a time, or to check that every file includes
# what it uses.
option(ZANUR_UNITY "Compile the files of each module and test folder in batches" ON)
# 16 files per batch parse the shared headers half as often as 8: the host library and its unit
# tests take about a sixth less compile time (510 against 600 processor seconds), at the price of
# longer rebuilds after editing one file (set it lower, or ZANUR_UNITY off, while iterating).
set(ZANUR_UNITY_BATCH 16 CACHE STRING "Files per batch of the unity build")

# zanur_unity(<target>): compiles <target>'s files in batches when ZANUR_UNITY is on. The batches
# are made at the end of the folder's CMakeLists, so that files added later are batched too.
function(zanur_unity target)
  if(ZANUR_UNITY)
    # A deferred call's arguments are expanded when it runs: pass the name itself.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL zanur_unity_batches [[${target}]])")
  endif()
endfunction()

# Files that include the X11 headers (their macros None, Bool, Status... break the code after
# them), a video encoder library (x264 and openh264 declare the same names) or libopus are compiled
# alone.
set(zanur_unity_alone_regex
    "^[ \t]*#[ \t]*include[ \t]*[<\"](X11/|xcb/|pulse/|x264\\.h|wels/|opus\\.h|fixtures/x_server\\.hpp|platform/x11/|platform/pulse/)")

function(zanur_unity_batches target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(index 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    # Generated while building: compiled on its own. Told by its place, not by whether it exists
    # yet, so that the batches come out the same on every configure (a file that joined a batch
    # on the second configure, once built, recompiled that whole batch).
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${source}" NORMALIZE generated)
    if(generated OR NOT EXISTS "${source}")
      continue()
    endif()
    file(STRINGS "${source}" alone REGEX "${zanur_unity_alone_regex}")
    if(alone)
      continue()  # no group: compiled on its own
    endif()
    math(EXPR batch "${index} / ${ZANUR_UNITY_BATCH}")
    set_source_files_properties("${source}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "batch_${batch}")
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_MODE GROUP
    UNITY_BUILD_CODE_BEFORE_INCLUDE "#pragma GCC diagnostic push"
    UNITY_BUILD_CODE_AFTER_INCLUDE "#pragma GCC diagnostic pop")
  # g++ warns of a type with an anonymous-namespace member only outside the main file, as it
  # would be in a header; in a batch every file but the batch's own is "outside", so the warning
  # would fire for every coroutine frame and local type there.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

set(zanur_pch_std
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <functional> <future> <limits> <map> <memory>
    <mutex> <optional> <set> <span> <string> <string_view> <thread> <utility> <variant> <vector>)
set(zanur_pch_asio
    <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/detached.hpp> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
    <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp>
    <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>)
set(zanur_pch_json <boost/json/value.hpp> <boost/json/parse.hpp>)
set(zanur_pch_gtest <gtest/gtest.h>)

# zanur_precompile(<target> [families...]): precompiles the standard headers plus the named
# families (asio, json, gtest) for <target>'s C++ files.
function(zanur_precompile target)
  if(NOT ZANUR_PCH)
    return()
  endif()
  set(headers ${zanur_pch_std})
  foreach(family IN LISTS ARGN)
    list(APPEND headers ${zanur_pch_${family}})
  endforeach()
  # C++ only (the project also enables C); `>` inside a generator expression is spelt $<ANGLE-R>.
  list(TRANSFORM headers REPLACE "^<(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:<\\1$<ANGLE-R>>")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# zanur_module(<dir> [DEPS targets...] [PCH families...]) builds library zanur_<dir> from every
# .cpp under src/<dir>, except files under a sub-folder named in EXCLUDE (backend folders added
# conditionally by the module itself). PCH names the header families its files use most
# (asio, json), precompiled beside the standard library.
function(zanur_module dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE;PCH" ${ARGN})
  string(REPLACE "-" "_" name "zanur_${dir}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/src/${dir}/${ex}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    zanur_precompile(${name} ${ARG_PCH})
    zanur_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zanur_library_soname(<library>) finds lib<library> and reads its soname (the file name the
# dynamic loader looks for): ZANUR_LIBRARY_<library> is the file, ZANUR_SONAME_<library> the name.
function(zanur_library_soname library)
  find_library(ZANUR_LIBRARY_${library} NAMES ${library} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${ZANUR_LIBRARY_${library}} OUTPUT_VARIABLE dump)
  if(NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "No soname in ${ZANUR_LIBRARY_${library}}")
  endif()
  set(ZANUR_SONAME_${library} ${CMAKE_MATCH_1} CACHE INTERNAL "")
endfunction()

# zanur_opened_at_run_time(<target> <macro> <library>) is for code of <target> that opens
# lib<library> when it first needs it instead of linking it: <macro> becomes the text of the
# library's soname, read from the library found here, so that a new version of the library is
# opened under its own name after a rebuild. (ZANUR_SONAME_<library> serves the programs built
# from the target's sources outside CMake's targets, the fuzzers.)
function(zanur_opened_at_run_time target macro library)
  zanur_library_soname(${library})
  target_compile_definitions(${target} PRIVATE ${macro}="${ZANUR_SONAME_${library}}")
endfunction()

# zanur_open_at_first_call(<program> <library> <inputs>...): <program> links lib<library> as
# its code is written, calling its functions by name, but opens it only at the first call of
# one of them: the build generates a stub for every function of the library that <inputs>
# (archives or object files, generator expressions allowed) call, and the program links with
# --as-needed, so that the library, whose functions the stubs now define, is no longer among
# the ones loaded at start. Variables of the library cannot be reached this way (the generator
# stops on them). See src/common/first_call_library.hpp.
function(zanur_open_at_first_call program library)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  zanur_library_soname(${library})
  string(MAKE_C_IDENTIFIER "${library}" name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/first_call/${program}_${name}_stubs.cpp)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/first_call
                     COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/first_call_stubs.py ${CMAKE_NM}
                             ${ZANUR_LIBRARY_${library}} ${ZANUR_SONAME_${library}} ${name} ${output} ${ARGN}
                     DEPENDS ${CMAKE_SOURCE_DIR}/cmake/first_call_stubs.py ${ARGN}
                     COMMENT "Stubs of ${ZANUR_SONAME_${library}} for ${program}, opened at the first call"
                     COMMAND_EXPAND_LISTS VERBATIM)
  set_source_files_properties(${output} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${program} PRIVATE ${output})
  target_include_directories(${program} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_options(${program} PRIVATE "LINKER:--as-needed")
endfunction()

# zanur_tests(<dir> [DEPS targets...] [PCH families...]) builds two test programs from tests/<dir>:
#   *_test.cpp -> <dir>_unit_tests (label "unit")
#   *_e2e.cpp  -> <dir>_e2e_tests  (label "e2e")
# and compiles the folder's *_support.cpp files once, into an object library both programs link.
# Each test case is registered with CTest and bounded in time. The three targets are built with
# the same flags, so they share one precompiled header (GoogleTest plus the PCH families).
# `unit_tests` builds every program of the "unit" label and what it links, nothing else: the
# sanitizer steps build only what they run. `e2e_tests` likewise builds the programs of the "e2e"
# label, and the top CMakeLists adds the program they run.
if(ZANUR_BUILD_TESTS AND NOT TARGET unit_tests)
  add_custom_target(unit_tests)
  add_custom_target(e2e_tests)
endif()

# ZANUR_E2E_ONLY lists end-to-end tests by their ctest names (folder.Suite.Test, as
# host.QuicE2e.AControllerOverQuicGetsItsSessionAndTheScreen): a tree that runs only these (the
# AddressSanitizer one) builds each folder's end-to-end program from the files that define them,
# and `e2e_tests` builds only those programs, instead of compiling every end-to-end test for a few.
# A name that no file of its folder defines stops the configure. Empty: every end-to-end test.
set(ZANUR_E2E_ONLY "" CACHE STRING "End-to-end tests (folder.Suite.Test) whose files alone are built")

# zanur_e2e_files(<dir> <sources-variable>): keeps in the list only the files that define a test
# of ZANUR_E2E_ONLY in tests/<dir>.
function(zanur_e2e_files dir sources_var)
  set(kept "")
  foreach(name IN LISTS ZANUR_E2E_ONLY)
    if(NOT name MATCHES "^${dir}\\.")
      continue()
    endif()
    # folder.[Instance/]Suite.Test[/Case], defined as TEST(Suite, Test), TEST_F or TEST_P.
    if(NOT name MATCHES "^[^.]+\\.([^./]+/)?([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)")
      message(FATAL_ERROR "ZANUR_E2E_ONLY: ${name} is no folder.Suite.Test")
    endif()
    set(definition "TEST(_F|_P)?\\(${CMAKE_MATCH_2}, *${CMAKE_MATCH_3}\\)")
    set(found "")
    foreach(source IN LISTS ${sources_var})
      file(STRINGS "${source}" defines REGEX "${definition}")
      if(defines)
        set(found "${source}")
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "ZANUR_E2E_ONLY: no end-to-end file of tests/${dir} defines ${name}")
    endif()
    list(APPEND kept "${found}")
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set(${sources_var} "${kept}" PARENT_SCOPE)
endfunction()

function(zanur_tests dir)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;PCH" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  string(REPLACE "-" "_" base "${dir}")
  set(pch_owner "")
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_support.cpp)
  if(support)
    set(support_target ${base}_test_support)
    add_library(${support_target} OBJECT ${support})
    zanur_test_settings(${support_target} ${ARG_DEPS})
    zanur_precompile(${support_target} gtest ${ARG_PCH})
    zanur_unity(${support_target})
    set(pch_owner ${support_target})
  endif()
  foreach(kind unit e2e)
    if(kind STREQUAL "unit")
      set(pattern "*_test.cpp")
    else()
      set(pattern "*_e2e.cpp")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/${pattern})
    # With ZANUR_E2E_ONLY, a folder none of whose end-to-end tests is named keeps its program
    # (its folder's CMakeLists may add to it) out of `e2e_tests`: nothing builds it.
    set(wanted ON)
    if(kind STREQUAL "e2e" AND ZANUR_E2E_ONLY AND sources)
      zanur_e2e_files(${dir} sources)
      if(NOT sources)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/${pattern})
        set(wanted OFF)
      endif()
    endif()
    if(sources)
      set(target ${base}_${kind}_tests)
      add_executable(${target} ${sources})
      zanur_test_settings(${target} ${ARG_DEPS})
      zanur_unity(${target})
      if(support)
        target_link_libraries(${target} PRIVATE ${support_target})
      endif()
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
      if(ZANUR_PCH AND pch_owner)
        target_precompile_headers(${target} REUSE_FROM ${pch_owner})
      else()
        zanur_precompile(${target} gtest ${ARG_PCH})
        set(pch_owner ${target})
      endif()
      # Listing the tests of a big program can take several seconds on a loaded machine or under
      # the sanitizers, beyond the default limit of 5 s.
      if(wanted)
        add_dependencies(${kind}_tests ${target})
      endif()
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${dir}."
        PROPERTIES LABELS ${kind} TIMEOUT ${ARG_TIMEOUT})
    endif()
  endforeach()
endfunction()

# zanur_test_settings(<target> deps...): what every compiled test file sees.
function(zanur_test_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest GTest::gmock)
  target_compile_definitions(${target} PRIVATE
    ZANUR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZANUR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ZANUR_TEST_DEBUG_INFO AND NOT ZANUR_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-g0>)
  endif()
  if(ZANUR_TEST_O1)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    zanur_test_program_linking(${target})
  endif()
endfunction()

# zanur_test_program_linking(<program>): how a test program (or a program the tests run) links.
# Position-dependent: ctest starts a program once per test, and the loader relocates every
# pointer in a position-independent program's data at each start; under AddressSanitizer and
# UBSan, whose globals and checks carry descriptors, the host's unit test program has 3 million
# such pointers in 80 MB, 0.4 s of processor time before each of its 560 tests. And with lld
# where it is installed, which links the big test programs three to four times faster than the
# system's linker (the sanitizer builds' app unit tests: 11-15 s against 3-4 s). The program
# itself keeps the system's linker and stays position-independent.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" ZANUR_HAVE_LLD)
function(zanur_test_program_linking target)
  target_link_options(${target} PRIVATE -no-pie)
  if(ZANUR_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

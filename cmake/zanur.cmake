# Helpers shared by the module CMakeLists files.

# zanur_module(<dir> [DEPS targets...]) builds library zanur_<dir> from every .cpp under
# src/<dir>, except files under a sub-folder named in EXCLUDE (backend folders added
# conditionally by the module itself).
function(zanur_module dir)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  string(REPLACE "-" "_" name "zanur_${dir}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "/src/${dir}/${ex}/")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zanur_tests(<dir> [DEPS targets...]) builds two test programs from tests/<dir>:
#   *_test.cpp -> <dir>_unit_tests (label "unit")
#   *_e2e.cpp  -> <dir>_e2e_tests  (label "e2e")
# Each test case is registered with CTest and bounded in time.
function(zanur_tests dir)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  string(REPLACE "-" "_" base "${dir}")
  file(GLOB_RECURSE support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*_support.cpp)
  foreach(kind unit e2e)
    if(kind STREQUAL "unit")
      set(pattern "*_test.cpp")
    else()
      set(pattern "*_e2e.cpp")
    endif()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/${pattern})
    if(sources)
      set(target ${base}_${kind}_tests)
      add_executable(${target} ${sources} ${support})
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
      target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${target} PRIVATE
        ZANUR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ZANUR_BINARY_DIR="${CMAKE_BINARY_DIR}")
      # Listing the tests of a big program can take several seconds on a loaded machine or under
      # the sanitizers, beyond the default limit of 5 s.
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${dir}."
        PROPERTIES LABELS ${kind} TIMEOUT ${ARG_TIMEOUT})
    endif()
  endforeach()
endfunction()

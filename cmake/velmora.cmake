# velmora_strict(TARGET): warnings are errors in the target's own sources
# (VELMORA_WERROR).
function(velmora_strict target)
  if(VELMORA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# velmora_module(NAME [DEPS module...] [LIBS target...] [SUBDIRS dir...])
# Builds the folder's *.cpp (except main.cpp), and those of the listed
# subfolders, into the static library vm_NAME. Every module is recorded in
# the global property VELMORA_MODULES.
function(velmora_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub ${M_SUBDIRS})
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELMORA_MODULES ${name})
  file(GLOB srcs CONFIGURE_DEPENDS ${globs})
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(deps)
  foreach(d ${M_DEPS})
    list(APPEND deps vm_${d})
  endforeach()
  if(srcs)
    add_library(vm_${name} STATIC ${srcs})
    velmora_strict(vm_${name})
    target_include_directories(vm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vm_${name} PUBLIC ${deps} ${M_LIBS}
      nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  else()
    add_library(vm_${name} INTERFACE)
    target_include_directories(vm_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vm_${name} INTERFACE ${deps} ${M_LIBS}
      nlohmann_json::nlohmann_json fmt::fmt Threads::Threads)
  endif()
endfunction()

# velmora_test(NAME [SESSION_BUS] [DEPS module...] [LIBS target...])
# Builds tests/NAME/*.cpp into test_NAME and registers its cases with CTest.
# Tests find their fixtures through VELMORA_FIXTURES (tests/fixtures).
# SESSION_BUS runs each case on a private session bus of its own
# (dbus-run-session), as the desktop tests run the program.
function(velmora_test name)
  cmake_parse_arguments(T "SESSION_BUS" "" "DEPS;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    # A test folder whose first file has not landed yet.
    message(STATUS "test_${name}: no sources yet, skipped")
    return()
  endif()
  set(deps)
  foreach(d ${T_DEPS})
    list(APPEND deps vm_${d})
  endforeach()
  add_executable(test_${name} ${srcs})
  velmora_strict(test_${name})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${deps} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    VELMORA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_SESSION_BUS)
    # gtest_discover_tests runs the program through the target's emulator,
    # both to list its cases and to run each one. Without dbus-run-session
    # the cases skip themselves, and scripts/test.sh fails on the skips.
    find_program(DBUS_RUN_SESSION dbus-run-session)
    if(DBUS_RUN_SESSION)
      set_target_properties(test_${name} PROPERTIES CROSSCOMPILING_EMULATOR "${DBUS_RUN_SESSION};--")
    endif()
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endfunction()

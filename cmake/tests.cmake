# GoogleTest from Debian's sources, built for each target by this project.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# g++ 12 at -O2 and above reports -Wrestrict false positives inside
# GoogleTest's own string code: not ours to fix, and only noise in every build.
target_compile_options(gtest PRIVATE -Wno-restrict)
target_compile_options(gtest_main PRIVATE -Wno-restrict)

# Every test runs in its own private namespaces (fresh /tmp, /run, /var, /dev),
# so the built-in paths of the daemon can be used without touching the host.
set(VEXO_SANDBOX ${CMAKE_SOURCE_DIR}/scripts/sandbox.sh)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " VEXO_EMULATOR_TEXT)
else()
  set(VEXO_EMULATOR_TEXT "")
endif()

# The test support (tests/support/harness.hpp) runs the build's programs.
add_library(vexotestsupport INTERFACE)
target_include_directories(vexotestsupport INTERFACE tests/support)
target_link_libraries(vexotestsupport INTERFACE vexotools GTest::gtest_main vexo_warnings)
target_compile_definitions(vexotestsupport INTERFACE
  VEXO_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
  VEXO_EMULATOR="${VEXO_EMULATOR_TEXT}")

# Unit tests start the system logger's stand-in, end-to-end tests the daemon
# and every tool: all of them are built first.
set(TESTS
  tests/unit/test_audio.cpp tests/unit/test_config.cpp tests/unit/test_hiddev.cpp
  tests/unit/test_hw_airclick.cpp tests/unit/test_hw_raytac.cpp tests/unit/test_hw_vexoctrl.cpp
  tests/unit/test_log.cpp tests/unit/test_registry.cpp
  tests/e2e/e2e_lifecycle.cpp tests/e2e/e2e_peers.cpp tests/e2e/e2e_vexorctl.cpp)
foreach(src ${TESTS})
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(dir ${src} DIRECTORY)
  get_filename_component(kind ${dir} NAME)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vexotestsupport)
  add_dependencies(${name} vexorcd ${VEXO_TOOLS})
  add_test(NAME ${kind}.${name}
           COMMAND ${VEXO_SANDBOX} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
  set_tests_properties(${kind}.${name} PROPERTIES TIMEOUT 300 LABELS ${kind})
endforeach()

# A build that counts the lines run (the asan preset, for scripts/coverage.sh)
# starts each suite run from zero: counts of an earlier run would credit lines
# this one did not run, and a program rebuilt since would say so on its
# standard error, which the tests read.
if(CMAKE_CXX_FLAGS MATCHES "--coverage")
  add_test(NAME coverage.reset COMMAND find ${CMAKE_BINARY_DIR} -name *.gcda -delete)
  set_tests_properties(coverage.reset PROPERTIES FIXTURES_SETUP counts)
endif()

set(SCRIPT_TESTS ${CMAKE_SOURCE_DIR}/tests/scripts/test_demo.sh)
foreach(src ${SCRIPT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME script.${name} COMMAND ${VEXO_SANDBOX} bash ${src})
  set_tests_properties(script.${name} PROPERTIES TIMEOUT 300 LABELS script
    ENVIRONMENT "VEXO_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VEXO_SOURCE_DIR=${CMAKE_SOURCE_DIR};VEXO_EMULATOR=${VEXO_EMULATOR_TEXT}")
endforeach()

# The first process of the PowerPC machine that tests/kernel/run.sh boots: a
# suite on the same test support, whose programs are the machine's own.
add_executable(kernel-init tests/kernel/init.cpp)
target_link_libraries(kernel-init PRIVATE vexotools GTest::gtest vexo_warnings)
target_include_directories(kernel-init PRIVATE tests/support)
target_compile_definitions(kernel-init PRIVATE VEXO_BIN_DIR="/bin" VEXO_EMULATOR="")
target_link_options(kernel-init PRIVATE -static-libstdc++ -static-libgcc)

if(TEST coverage.reset)
  get_property(counted DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM counted coverage.reset)
  set_tests_properties(${counted} PROPERTIES FIXTURES_REQUIRED counts)
endif()

# Unit tests (GoogleTest, built from the Debian source tree so that both the
# native and the Windows build use the same framework) and end-to-end tests.

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(SITEPACK_GOOGLETEST_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
add_subdirectory(${SITEPACK_GOOGLETEST_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

if(WIN32)
  # The Windows tests run under Wine in a private prefix inside the build tree.
  # A setup fixture creates it before the first test; a cleanup fixture ends its
  # wineserver, so nothing outlives the test run.
  set(SITEPACK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  # No .NET or HTML engine is needed: skipping them keeps prefix creation quick
  # and free of installer prompts.
  set(SITEPACK_WINE_ENV WINEPREFIX=${SITEPACK_WINEPREFIX} WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=")
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${SITEPACK_WINE_ENV} wine)
  add_test(NAME wine_prefix_setup
    COMMAND env ${SITEPACK_WINE_ENV} sh -c "wineboot -i </dev/null >/dev/null 2>&1")
  set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_prefix_cleanup COMMAND env ${SITEPACK_WINE_ENV} sh -c "wineserver -k; exit 0")
  set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine)
  set(SITEPACK_TARGET windows)
  # The end-to-end test that packs one tree with both products runs here,
  # where Wine has its prefix; scripts/build.sh builds the native one beside.
  set(SITEPACK_NATIVE_PACKER ${CMAKE_BINARY_DIR}/../native/sitepack CACHE FILEPATH
    "The native build's packer, for the test that compares both products")
else()
  set(SITEPACK_TARGET native)
endif()

if(SITEPACK_SANITIZE)
  # A sanitizer's report ends the process that made it (nothing recovers);
  # the stack it prints names the faulty line. The programs the end-to-end
  # tests start write their reports into one folder instead of onto an output
  # no test may read, and a last test fails when any report lies there.
  set(SITEPACK_SANITIZER_REPORTS ${CMAKE_BINARY_DIR}/sanitizer-reports)
  set(SITEPACK_UNIT_SANITIZER_ENV UBSAN_OPTIONS=print_stacktrace=1)
  set(SITEPACK_E2E_SANITIZER_ENV
    ASAN_OPTIONS=log_path=${SITEPACK_SANITIZER_REPORTS}/asan
    UBSAN_OPTIONS=print_stacktrace=1:log_path=${SITEPACK_SANITIZER_REPORTS}/ubsan)
  add_test(NAME sanitizer_reports_clear COMMAND ${CMAKE_COMMAND} -DREPORTS=${SITEPACK_SANITIZER_REPORTS}
    -DACTION=clear -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/sanitizer_reports.cmake)
  set_tests_properties(sanitizer_reports_clear PROPERTIES FIXTURES_SETUP sanitizer_reports)
  add_test(NAME sanitizer_reports_none COMMAND ${CMAKE_COMMAND} -DREPORTS=${SITEPACK_SANITIZER_REPORTS}
    -DACTION=check -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/sanitizer_reports.cmake)
  set_tests_properties(sanitizer_reports_none PROPERTIES FIXTURES_CLEANUP sanitizer_reports)
endif()

# One test binary per layer, from the files in tests/<layer> and its platform
# folder, linked with that layer's library.
foreach(layer platform base bundle elf pe executable http server compress app)
  file(GLOB layer_tests CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/${layer}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/${layer}/${SITEPACK_PLATFORM}/*.cpp)
  if(layer_tests)
    add_executable(${layer}_tests ${layer_tests})
    target_link_libraries(${layer}_tests PRIVATE sitepack_${layer} sitepack_test_support GTest::gtest_main)
    add_test(NAME ${layer}_tests COMMAND ${layer}_tests)
    if(SITEPACK_SANITIZE)
      set_tests_properties(${layer}_tests PROPERTIES ENVIRONMENT "${SITEPACK_UNIT_SANITIZER_ENV}")
    endif()
    if(WIN32)
      set_tests_properties(${layer}_tests PROPERTIES FIXTURES_REQUIRED wine)
    endif()
  endif()
endforeach()

# The fuzz drivers' corpora replayed as they are (no mutation) through a plain
# main, built by the same compiler as the tests: in the sanitized build every
# input that once found a fault runs again under the sanitizers.
if(NOT WIN32)
  add_executable(http_fuzz_replay fuzz/http_fuzz.cpp fuzz/replay_main.cpp)
  target_link_libraries(http_fuzz_replay PRIVATE sitepack_server)
  add_executable(engine_fuzz_replay fuzz/engine_fuzz.cpp fuzz/replay_main.cpp)
  target_link_libraries(engine_fuzz_replay PRIVATE sitepack_server sitepack_test_support)
  add_test(NAME fuzz_replay_http COMMAND http_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  add_test(NAME fuzz_replay_engine COMMAND engine_fuzz_replay ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/engine_corpus)
  if(SITEPACK_SANITIZE)
    set_tests_properties(fuzz_replay_http fuzz_replay_engine PROPERTIES ENVIRONMENT "${SITEPACK_UNIT_SANITIZER_ENV}")
  endif()
endif()

# End-to-end tests: the real program, driven by pytest (Debian's python3).
# A file whose every case skipped ends with pytest's "no tests ran" status (5,
# see tests/e2e/conftest.py), which CTest reports as skipped, never as passed.
file(GLOB e2e_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e/test_*.py)
foreach(e2e_test ${e2e_tests})
  get_filename_component(e2e_name ${e2e_test} NAME_WE)
  add_test(NAME e2e_${e2e_name}
    COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${e2e_test})
  set(e2e_env
    SITEPACK_EXE=$<TARGET_FILE:sitepack>
    SITEPACK_TARGET=${SITEPACK_TARGET}
    SITEPACK_SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR})
  if(WIN32)
    list(APPEND e2e_env ${SITEPACK_WINE_ENV} SITEPACK_NATIVE_EXE=${SITEPACK_NATIVE_PACKER})
    set_tests_properties(e2e_${e2e_name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  if(SITEPACK_SANITIZE)
    list(APPEND e2e_env ${SITEPACK_E2E_SANITIZER_ENV} SITEPACK_SANITIZED=1)
    set_tests_properties(e2e_${e2e_name} PROPERTIES FIXTURES_REQUIRED sanitizer_reports)
  endif()
  set_tests_properties(e2e_${e2e_name} PROPERTIES ENVIRONMENT "${e2e_env}" TIMEOUT 900 SKIP_RETURN_CODE 5)
endforeach()

# The compression tests decode every form they check with the libraries'
# own decoders: zlib's inflate and, where it is built in, brotli's decoder.
if(TARGET compress_tests)
  target_include_directories(compress_tests PRIVATE ${SITEPACK_ZLIB_INCLUDE})
  if(NOT WIN32)
    find_library(SITEPACK_BROTLI_DECODER NAMES libbrotlidec.a REQUIRED)
    target_link_libraries(compress_tests PRIVATE ${SITEPACK_BROTLI_DECODER} ${SITEPACK_BROTLI_COMMON})
  endif()
endif()

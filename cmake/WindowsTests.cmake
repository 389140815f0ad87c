# The Windows build's tests, run under wine by ctest.
find_package(GTest REQUIRED)
include(GoogleTest)

# Paths the tests read at run time, as the Windows programs see them: wine
# shows the Linux root as drive Z:.
set(VQC_WIN_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")
set(VQC_WIN_FIXTURE_LIB_DIR "${CMAKE_BINARY_DIR}/tests/fixtures/lib")

# The logging library's stand-ins, as DLLs in their own directory (a
# tracelib.dll beside every test program would be loaded at start by each).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/lib/tracelib ${CMAKE_BINARY_DIR}/tests/fixtures/lib/tracelib)
get_property(FIXTURE_LIB_TARGETS GLOBAL PROPERTY VQC_FIXTURE_LIB_TARGETS)

# The tests run under wine in a prefix of this build's own (see cmake/wine-run.sh).
set(VQC_WINE_RUN env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)

# Every unit test program but the POSIX ones, named *_posix_test.cpp (signals,
# fork, the kernel's option formats, sonames), and xml_document_test, whose
# oracle libxml2 has no Windows build here; *_win_test.cpp are Windows' own.
file(GLOB VQC_WINDOWS_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*_test.cpp)
list(FILTER VQC_WINDOWS_UNIT_TESTS EXCLUDE REGEX "(_posix_test|/xml_document_test)\\.cpp$")
# Test programs whose cases bind fixed UDP port windows: one at a time.
set(VQC_WINDOWS_FIXED_PORT_TESTS rtsp_portpool_test)

foreach(src ${VQC_WINDOWS_UNIT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE vqc_internal iphlpapi GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(${name} ${FIXTURE_LIB_TARGETS})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${VQC_WINE_RUN}")
  set(locks "")
  if(name IN_LIST VQC_WINDOWS_FIXED_PORT_TESTS)
    set(locks RESOURCE_LOCK fixed_udp_ports)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS unit
               ENVIRONMENT "VQC_FIXTURE_LIB_DIR=Z:${VQC_WIN_FIXTURE_LIB_DIR}"
               ${locks}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endforeach()

# A program of its own beside the logging library's stand-ins (with the
# runtime's DLL), so that the library finds tracelib.dll as a host's would.
set_target_properties(log_startup_win_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VQC_WIN_FIXTURE_LIB_DIR})
add_custom_command(TARGET log_startup_win_test POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:zrt> ${VQC_WIN_FIXTURE_LIB_DIR})

target_compile_definitions(dash_mpd_test PRIVATE VQC_MPD_CORPUS_DIR="${VQC_WIN_SOURCE_DIR}/fuzz/corpus/mpd_parse")
target_compile_definitions(rtmp_amf_test PRIVATE VQC_AMF_CORPUS_DIR="${VQC_WIN_SOURCE_DIR}/fuzz/corpus/amf_decode")

# The public interface: vqc.dll exports exactly the VQC_ functions of vqc.h
# and the crypto interface of vqc_crypto.h; the check must refuse a DLL that
# exports more (zrt.dll).
find_program(VQC_WIN_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME core_exported_symbols
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check_exports.sh $<TARGET_FILE:vqc> ${CMAKE_SOURCE_DIR}/include/vqc.h
                 ${CMAKE_C_COMPILER} ${VQC_WIN_OBJDUMP})
add_test(NAME core_exported_symbols_leak
         COMMAND ${CMAKE_SOURCE_DIR}/tests/check_exports.sh $<TARGET_FILE:zrt> ${CMAKE_SOURCE_DIR}/include/vqc.h
                 ${CMAKE_C_COMPILER} ${VQC_WIN_OBJDUMP})
set_tests_properties(core_exported_symbols core_exported_symbols_leak PROPERTIES LABELS unit)
set_tests_properties(core_exported_symbols_leak PROPERTIES PASS_REGULAR_EXPRESSION "exported symbols of .* differ")

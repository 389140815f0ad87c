# The Windows build's tests, run under wine by ctest.
find_package(GTest REQUIRED)
include(GoogleTest)

# The runtime's unit tests: every tests/unit/zrt_*_test.cpp but the POSIX
# ones, named *_posix_test.cpp (signals, fcntl, the kernel's option formats,
# sonames); *_win_test.cpp are Windows' own.
file(GLOB VQC_WINDOWS_ZRT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/zrt_*_test.cpp)
list(FILTER VQC_WINDOWS_ZRT_TESTS EXCLUDE REGEX "_posix_test\\.cpp$")

foreach(src ${VQC_WINDOWS_ZRT_TESTS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE zrt iphlpapi GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS unit DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
endforeach()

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

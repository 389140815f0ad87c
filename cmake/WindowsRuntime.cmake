# The Windows build as far as it goes: zrt.dll (with its import library) and
# the runtime's unit tests, run under wine by ctest. Everything links the C++
# runtime, libgcc and winpthread statically, so that the programs need no DLL
# of the tool chain beside them.
add_link_options(-static)
# The DLL exports its own symbols only, not those of the static libraries in it.
target_link_options(zrt PRIVATE -static -Wl,--exclude-libs,ALL)
set_target_properties(zrt PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")

find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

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

# The Windows build's dependencies, from the prefixes of scripts/windows-deps
# (VQC_WIN_DEPS, searched through the tool chain's root path): OpenSSL and
# libsrtp2 linked statically into vqc.dll, so that it needs no DLL of theirs.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_path(SRTP2_INCLUDE_DIR srtp2/srtp.h REQUIRED)
find_library(SRTP2_LIBRARY NAMES libsrtp2.a srtp2 REQUIRED)
add_library(vqc_srtp2 INTERFACE)
target_include_directories(vqc_srtp2 INTERFACE ${SRTP2_INCLUDE_DIR})
target_link_libraries(vqc_srtp2 INTERFACE ${SRTP2_LIBRARY} OpenSSL::Crypto)
set(VQC_SRTP_TARGET vqc_srtp2)

# Everything links the C++ runtime, libgcc and winpthread statically, so that
# the programs need no DLL of the tool chain beside them. The DLLs export only
# their own marked symbols, none of the static libraries in them.
add_link_options(-static)
add_compile_definitions(VQC_BUILDING_DLL __USE_MINGW_ANSI_STDIO=1)
target_link_options(zrt PRIVATE -static -Wl,--exclude-libs,ALL)
set_target_properties(zrt PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")

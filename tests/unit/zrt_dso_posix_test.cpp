// Dynamic loading on POSIX: sonames, and the mapping of "name.dll" to "libname.so".
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "zrt.h"

namespace {

TEST(ZrtDso, LoadsBySonameAndFindsSymbols) {
  ZRT_HANDLE hLibc = ZRT_LoadDSo("libc.so.6");
  ASSERT_NE(hLibc, nullptr);
  typedef size_t (*StrlenFunc)(const char*);
  StrlenFunc pfnStrlen = reinterpret_cast<StrlenFunc>(ZRT_GetDsoSym(hLibc, "strlen"));
  ASSERT_NE(pfnStrlen, nullptr);
  EXPECT_EQ(pfnStrlen("four"), 4u);
  EXPECT_EQ(ZRT_GetDsoSym(hLibc, "zrt_no_such_symbol"), nullptr);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_FAIL);
  EXPECT_EQ(ZRT_UnloadDSo(hLibc), ZRT_OK);
}

// "dir/name.dll" must load "dir/libname.so": a link by that name to libc
// stands in for a real library.
TEST(ZrtDso, DllNameMapsToLibSoInTheSameDirectory) {
  Dl_info stInfo{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &stInfo), 0);  // not intercepted by sanitizers
  ASSERT_NE(stInfo.dli_fname, nullptr);
  char szDir[] = "/tmp/zrt_dso_XXXXXX";
  ASSERT_NE(mkdtemp(szDir), nullptr);
  const std::string strLink = std::string(szDir) + "/libzrtmapped.so";
  ASSERT_EQ(symlink(stInfo.dli_fname, strLink.c_str()), 0);

  ZRT_HANDLE hMapped = ZRT_LoadDSo((std::string(szDir) + "/zrtmapped.dll").c_str());
  ZRT_HANDLE hUnmapped = ZRT_LoadDSo((std::string(szDir) + "/zrtmapped.so").c_str());
  EXPECT_NE(hMapped, nullptr);
  EXPECT_EQ(hUnmapped, nullptr);
  if (hMapped) {
    EXPECT_NE(ZRT_GetDsoSym(hMapped, "gnu_get_libc_version"), nullptr);
    EXPECT_EQ(ZRT_UnloadDSo(hMapped), ZRT_OK);
  }
  unlink(strLink.c_str());
  rmdir(szDir);
}

}  // namespace

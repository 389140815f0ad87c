// Dynamic loading on Windows: a system DLL by name, its symbols, and a missing one.
#include <gtest/gtest.h>

#include "zrt.h"

namespace {

TEST(ZrtDso, LoadsASystemDllAndFindsSymbols) {
  ZRT_HANDLE hKernel = ZRT_LoadDSo("kernel32.dll");
  ASSERT_NE(hKernel, nullptr);
  typedef int(WINAPI * StrlenFunc)(const char*);
  StrlenFunc pfnStrlen = reinterpret_cast<StrlenFunc>(ZRT_GetDsoSym(hKernel, "lstrlenA"));
  ASSERT_NE(pfnStrlen, nullptr);
  EXPECT_EQ(pfnStrlen("four"), 4);
  EXPECT_EQ(ZRT_GetDsoSym(hKernel, "zrt_no_such_symbol"), nullptr);
  EXPECT_EQ(static_cast<int>(ZRT_GetLastError()), ZRT_ERR_FAIL);
  EXPECT_EQ(ZRT_GetSystemLastError(), static_cast<uint32_t>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(ZRT_UnloadDSo(hKernel), ZRT_OK);
}

}  // namespace

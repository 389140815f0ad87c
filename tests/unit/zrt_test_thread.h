// Runs a test's function on a thread of the runtime's own and waits for it.
#pragma once

#include <gtest/gtest.h>

#include "zrt.h"

template <typename Fn>
void RunOnZrtThread(Fn fn) {
  ZRT_HANDLE hThread = ZRT_Thread_Create(
      [](void* pArg) -> void* {
        (*static_cast<Fn*>(pArg))();
        return nullptr;
      },
      &fn, 0, 0);
  ASSERT_NE(hThread, nullptr);
  EXPECT_EQ(ZRT_Thread_Wait(hThread), ZRT_OK);
}

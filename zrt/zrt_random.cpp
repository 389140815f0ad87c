// Random numbers: a per-thread generator seeded from the system's source.
#include <stdint.h>

#include "zrt.h"
#include "zrt_internal.h"

namespace {

// A per-thread PCG32 generator, seeded from the system on first use.
class ThreadRandom {
 public:
  uint32_t Next() {
    if (!m_bSeeded) Seed();
    uint64_t ullOld = m_ullState;
    m_ullState = ullOld * 6364136223846793005ULL + m_ullIncrement;
    uint32_t uShifted = static_cast<uint32_t>(((ullOld >> 18) ^ ullOld) >> 27);
    uint32_t uRot = static_cast<uint32_t>(ullOld >> 59);
    return (uShifted >> uRot) | (uShifted << ((32 - uRot) & 31));
  }

 private:
  void Seed() {
    uint64_t aSeed[2] = {0, 0};
    if (ZrtFillRandom(reinterpret_cast<uint8_t*>(aSeed), sizeof(aSeed)) != 0) {
      // No system source: fall back on the clock and this thread's address.
      aSeed[0] = static_cast<uint64_t>(ZRT_TimeNow()) ^ ZRT_GetTimeTick64();
      aSeed[1] = reinterpret_cast<uintptr_t>(this);
    }
    m_ullIncrement = (aSeed[1] << 1) | 1u;
    m_ullState = aSeed[0] + m_ullIncrement;
    m_bSeeded = true;
  }

  uint64_t m_ullState = 0;
  uint64_t m_ullIncrement = 0;
  bool m_bSeeded = false;
};

thread_local ThreadRandom t_random;

}  // namespace

uint32_t ZRT_Rand(void) { return t_random.Next() >> 1; }

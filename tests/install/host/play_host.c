/* A host built against the installed library: plays one RTSP URL for a
 * second and prints the library's version and the media packets that arrived.
 * Exit status 0 when the open succeeded and media arrived. */
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <unistd.h>

#include "vqc.h"

static void OnData(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen, void* pUser) {
  (void)iId;
  (void)pData;
  atomic_uint* puPackets = pUser;
  if ((uDataType == VQC_DATA_VIDEO || uDataType == VQC_DATA_AUDIO) && uLen > 0) atomic_fetch_add(puPackets, 1);
}

/* The library's log lines go to standard error. */
static void OnLog(int32_t iLevel, const char* pszTag, const char* pszFormat, va_list args, void* pUser) {
  (void)pUser;
  fprintf(stderr, "[%d][%s]", iLevel, pszTag ? pszTag : "");
  vfprintf(stderr, pszFormat ? pszFormat : "", args);
  fputc('\n', stderr);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: play_host RTSP-URL\n");
    return 2;
  }
  VQC_SetLogCallBack(OnLog, NULL);
  char szVersion[64];
  int32_t iRet = VQC_GetVersion(szVersion, sizeof(szVersion));
  printf("version: %s\n", iRet == 0 ? szVersion : "?");
  int32_t iId = VQC_Create(argv[1], VQC_PROTOCOL_RTSP);
  if (iId < 0) {
    printf("create: 0x%08x\n", (unsigned)iId);
    return 1;
  }
  VQC_SetTimeout(iId, 5000);
  atomic_uint uPackets = 0;
  iRet = VQC_Open(iId, OnData, &uPackets);
  printf("open: 0x%08x\n", (unsigned)iRet);
  if (iRet == 0) sleep(1);
  VQC_Close(iId);
  VQC_Destroy(iId);
  unsigned uReceived = atomic_load(&uPackets);
  printf("media packets: %u\n", uReceived);
  return iRet == 0 && uReceived > 0 ? 0 : 1;
}

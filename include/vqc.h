/*
 * vqc: streaming-media client library, public C interface.
 *
 * A host creates one handle per media source (VQC_Create), sets callbacks and
 * settings, opens it (VQC_Open) and receives media through its data callback
 * and status changes through its message callback. Every function returns 0
 * or one of the VQC_ERR_* codes below (negative as signed 32-bit values);
 * VQC_Create returns a handle id (0 to 4095) or a negative code.
 *
 * The records below cross this interface, so their sizes and offsets are
 * fixed (checked at compile time). The layouts assume a 64-bit (LP64) target.
 */
#ifndef VQC_H
#define VQC_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(VQC_BUILDING_DLL)
#define VQC_API __declspec(dllexport)
#elif defined(_WIN32)
#define VQC_API __declspec(dllimport)
#elif defined(__GNUC__)
#define VQC_API __attribute__((visibility("default")))
#else
#define VQC_API
#endif

#if defined(__cplusplus)
#define VQC_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VQC_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes ------------------------------------------------------- */
#define VQC_OK 0
#define VQC_ERR_NO_STREAM ((int32_t)0x80000001u)     /* no stream behind the handle; no free handle */
#define VQC_ERR_NOT_SUPPORTED ((int32_t)0x80000002u) /* not supported; URL protocol not recognised */
#define VQC_ERR_PARAM ((int32_t)0x80000003u)         /* bad id, null pointer, bad length or value */
#define VQC_ERR_TIMEOUT ((int32_t)0x80000004u)
#define VQC_ERR_NO_ANSWER ((int32_t)0x80000005u)     /* peer not answering */
#define VQC_ERR_AUTH ((int32_t)0x80000006u)          /* authentication refused */
#define VQC_ERR_PROTOCOL ((int32_t)0x80000007u)      /* protocol or parse error */
#define VQC_ERR_CREATE ((int32_t)0x80000008u)        /* creation or allocation failure; setter after open */
#define VQC_ERR_IO ((int32_t)0x80000009u)            /* send, receive, wait or thread failure */
#define VQC_ERR_NOT_INIT ((int32_t)0x80000011u)      /* library not started (no VQC_Create yet) */
#define VQC_ERR_STATE ((int32_t)0x80000012u)         /* wrong state; VQC_ChangeStatus without a block */
#define VQC_ERR_PORT ((int32_t)0x80000013u)          /* odd or out-of-range UDP port; more data needed */
#define VQC_ERR_ALREADY ((int32_t)0x80000014u)       /* handle not open; callback already set */
#define VQC_ERR_NO_MODULE ((int32_t)0x80000100u)     /* the stream has no protocol module */

/* ---- protocol numbers of VQC_Create ------------------------------------- */
#define VQC_PROTOCOL_AUTO 0 /* derive from the URL (100 does the same) */
#define VQC_PROTOCOL_RTSP 1
#define VQC_PROTOCOL_RTMP 2
#define VQC_PROTOCOL_HLS 3
#define VQC_PROTOCOL_HTTP 4 /* HTTP or HTTPS */
#define VQC_PROTOCOL_ONVIF 5
#define VQC_PROTOCOL_DASH 6
#define VQC_PROTOCOL_MMSH 7 /* refused by VQC_Create */
#define VQC_PROTOCOL_AUTO_EX 100
#define VQC_PROTOCOL_NIC 99 /* VQC_SetInfoV1: network-interface setting */

/* ---- data types of the data callback ------------------------------------ */
#define VQC_DATA_SDP 0          /* SDP text of an RTSP stream */
#define VQC_DATA_VIDEO 1        /* RTP packet with header, or an RTMP video message */
#define VQC_DATA_AUDIO 2        /* RTP packet with header, or an RTMP audio message */
#define VQC_DATA_BODY 3         /* HTTP body, HLS/DASH segment, MMSH ASF bytes */
#define VQC_DATA_HTTP_HEAD 4    /* 24-byte HTTP response header record */
#define VQC_DATA_RTMP_INFO 5    /* 64-byte RTMP stream information block */
#define VQC_DATA_HLS_FORMAT 9   /* 6-byte media format record of HLS */
#define VQC_DATA_DASH_FORMAT 10 /* 6-byte media format record of DASH */
#define VQC_DATA_MEDIA_HEADER 11 /* 40-byte media information header ("XQTR") */

/* The 6-byte media format record of data types 9 and 10 (a hint), little-endian. */
typedef struct MEDIA_FORMAT_T {
  uint16_t uSystemFormat; /* VQC_SYSFMT_* */
  uint16_t uVideoCodec;   /* 0x0100 H.264, 5 H.265 */
  uint16_t uAudioCodec;   /* 0x2001 AAC */
} MEDIA_FORMAT_T;
#define VQC_SYSFMT_TS 3         /* HLS: MPEG-2 transport stream */
#define VQC_SYSFMT_MP4 12       /* HLS: MP4 segments */
#define VQC_SYSFMT_DASH_MP4 0x12 /* DASH: MP4 segments */

/* ---- message types of the message callback ------------------------------ */
#define VQC_MSG_CLOSED 1    /* stream closed or failed (text) */
#define VQC_MSG_COMPLETE 2  /* on-demand play or download complete (text) */
#define VQC_MSG_ANNOUNCE 3  /* RTSP ANNOUNCE or 500 response text, at most 4095 bytes */
#define VQC_MSG_RTP_PORTS 4 /* "RtpPort:%u,RtcpPort:%u;" */
#define VQC_MSG_NO_PORT 5   /* "UdpPortStart:%u,UdpPortRange:%u;" */
#define VQC_MSG_STATUS 6    /* another RTSP status code as text */
#define VQC_MSG_CONN_INFO 7 /* VQC_CONN_INFO record */

/* ---- control types of VQC_CTRL_INFO ------------------------------------- */
#define VQC_CTRL_PAUSE 0
#define VQC_CTRL_RESUME 1
#define VQC_CTRL_SCALE 2
#define VQC_CTRL_RANGE 3
#define VQC_RANGE_CLOCK 0 /* start and end in microseconds since 1970 (UTC) */
#define VQC_RANGE_NPT 1   /* start and end in seconds of normal play time */

/* ---- transmit modes ------------------------------------------------------- */
#define VQC_TRANSMIT_TCP 0
#define VQC_TRANSMIT_UDP 1
#define VQC_TRANSMIT_HTTP 2 /* refused */

/* ---- callbacks ------------------------------------------------------------ */
/* Threads: the callbacks of one handle are not serialised and may run at the
 * same time on different threads. Data callbacks run on the library's I/O
 * threads (over UDP each media socket completes on its own, so packets of two
 * sections can be handed over at once); messages run on the thread that
 * called VQC_Open (message 7 and others during the open), on the library's
 * event thread (messages 1 to 3) or on an I/O thread; error-code callbacks
 * run on the thread that met the failure. A host locks what its callbacks
 * share. VQC_Close and VQC_Destroy may be called from inside any callback,
 * also during the open: the work is carried out once the callback has
 * returned (at the latest before VQC_Open returns), and no data or message
 * callback of the handle starts after that call has returned. A callback
 * that blocks holds up the other streams of its I/O threads for 5 to 10 ms:
 * then another I/O thread takes over, up to max(4, CPUs) of them.
 * When the host may free what the callbacks of a handle use (their user
 * pointers): once VQC_Destroy, called outside the handle's callbacks, has
 * returned; it returns only after every running callback of the handle (data,
 * message, error-code) has returned, and none starts after it. Called from
 * inside one of the handle's callbacks, VQC_Destroy returns once the handle's
 * callbacks on other threads have returned, and none starts after it: the
 * host may free its context as soon as the calling callback has returned (so
 * no other callback of the handle may wait for the calling one). While a
 * destroy is under way, calls on the handle from its callbacks return
 * VQC_ERR_NO_STREAM at once, and a second VQC_Destroy of it returns
 * VQC_ERR_NO_STREAM without waiting for any callback. */
/* Media of a stream. The buffer is valid only during the call. */
typedef void (*VQC_DataCallBack)(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen,
                                 void* pUser);
/* Status of a stream. The data is valid only during the call. */
typedef void (*VQC_MsgCallBack)(int32_t iId, uint32_t uMsgType, void* pData, uint32_t uLen,
                                void* pUser);
/* Process-wide log lines, with the raw format and its arguments. */
typedef void (*VQC_LogCallBack)(int32_t iLevel, const char* pszTag, const char* pszFormat,
                                va_list args, void* pUser);
/* Periodic timer of VQC_SetTimer. */
typedef void (*VQC_TimerCallBack)(uint32_t uTimerId, void* pUser);

/* Detailed failure of one stream, handed to the error-code callback; valid only
 * during the call. */
typedef struct VQC_ERROR_INFO {
  uint32_t uCode;     /* 0x8003nnnn stream, 0x81 RTSP, 0x82 RTMP, 0x83 HTTP, 0x84 HLS, 0x88 socket */
  uint32_t uTextSize; /* size of the text buffer */
  char* pszText;      /* terminated text */
  uint8_t aReserved[240];
} VQC_ERROR_INFO;
typedef void (*VQC_ErrorCodeCallBack)(VQC_ERROR_INFO* pInfo, void* pUser);

/* ---- records ---------------------------------------------------------------- */

/* Stream control block of VQC_ChangeStatus. Modules read the first 32 bytes. */
typedef struct VQC_CTRL_INFO {
  int32_t iCrtlType; /* VQC_CTRL_* */
  int32_t iReserved0;
  union {
    int32_t enRangeType; /* VQC_CTRL_RANGE: VQC_RANGE_* */
    float fScale;        /* VQC_CTRL_SCALE: the play scale */
  };
  int32_t iReserved1;
  double dNptStart; /* start of the range; RTMP: the seek position in milliseconds */
  double dNptEnd;   /* end of the range; -1.0 means open */
  uint8_t aReserved[488];
} VQC_CTRL_INFO;

/* VQC_SetTransmitMode_Ex. */
typedef struct VQC_TRANSMIT_INFO {
  uint32_t uMode;      /* VQC_TRANSMIT_* */
  uint32_t uPort;      /* UDP: first local RTP port, even, 0 or 58000 to 65535 */
  uint32_t uPortCount; /* UDP: number of ports; a count that does not fit is corrected and written back */
  uint8_t aReserved[256];
} VQC_TRANSMIT_INFO;

/* RTSP settings: the block of VQC_SetInfoV1 for RTSP. */
typedef struct VQC_RTSP_SETTINGS {
  uint32_t uPushFlag;  /* 1: the stream publishes */
  float fScale;        /* 1/16 to 16 in powers of two */
  uint32_t uRangeType; /* VQC_RANGE_* */
  uint32_t uReserved;
  double dStart; /* seconds, 0 or more */
  double dEnd;   /* seconds, not below the start; -1.0 open */
} VQC_RTSP_SETTINGS;

/* RTMP settings (VQC_SetInfo and VQC_SetInfoV1 for RTMP). */
typedef struct VQC_RTMP_SETTINGS {
  uint32_t uMode;      /* 0 play, 1 publish */
  uint32_t uChunkSize; /* publish: outgoing chunk size, 1 to 0xFFFFFF (0 means 128) */
  uint8_t aReserved[20];
} VQC_RTMP_SETTINGS;

/* HTTP request content (VQC_SetInfo and VQC_SetInfoV1 for HTTP). */
typedef struct VQC_HTTP_SETTINGS {
  uint32_t uMethod;    /* 1 GET, 2 POST */
  int32_t iContentLen; /* VQC_SetInfo: 0 to 1024; VQC_SetInfoV1: 0 to 32768 */
  char* pContent;      /* may be null when the length is 0 */
} VQC_HTTP_SETTINGS;

/* ONVIF media selection. */
typedef struct VQC_ONVIF_SETTINGS {
  uint32_t nInputNo;  /* must be 1 */
  uint32_t nStreamNo; /* profile number counted from 1 */
} VQC_ONVIF_SETTINGS;

/* VQC_SetInfo and the 40-byte output of VQC_GetInfo. */
typedef struct VQC_INFO {
  int32_t iProtocol; /* must equal the handle's protocol */
  int32_t iReserved;
  union {
    struct {
      float fScale;
      int32_t iReserved;
      double dStart;
      double dEnd;
    } stRtsp;
    VQC_RTMP_SETTINGS stRtmp;
    VQC_HTTP_SETTINGS stHttp;
    VQC_ONVIF_SETTINGS stOnvif;
  } u;
} VQC_INFO;

/* VQC_SetInfoV1. iProtocol is the handle's protocol, or VQC_PROTOCOL_NIC. */
typedef struct VQC_INFO_V1 {
  int32_t iProtocol;
  int32_t iVersion; /* must be 1 */
  union {
    VQC_RTSP_SETTINGS stRtsp;
    VQC_RTMP_SETTINGS stRtmp;
    VQC_HTTP_SETTINGS stHttp;
    VQC_ONVIF_SETTINGS stOnvif;
    struct {
      uint32_t uMustBeZero;
      uint32_t aReserved[3];
      char* pNICName; /* network interface for IPv6 connections (RTSP) */
    } stNic;
  } u;
} VQC_INFO_V1;

/* One file of VQC_SetInfoV2. */
typedef struct VQC_CERT_FILE {
  char* pszPath;
  uint32_t uLength; /* at most this many characters of the path are used */
} VQC_CERT_FILE;

/* VQC_SetInfoV2: TLS files for HTTPS (PEM). The CA file is required; the client
 * certificate and key are given together or not at all. */
typedef struct VQC_INFO_V2 {
  uint32_t uProtocol; /* must be 4 */
  uint32_t uReserved; /* must be 0 */
  VQC_CERT_FILE* pFiles; /* [0] CA file, [1] client certificate, [2] client private key */
} VQC_INFO_V2;

/* VQC_SetStreamInfo (RTSP). */
typedef struct VQC_STREAM_INFO {
  int32_t iProtocol;   /* 1 */
  uint32_t StreamType; /* 0 pull, 1 push */
  uint8_t bSendRtcp;   /* pull: send RTCP receiver reports */
  uint8_t bNoHeartbeat; /* pull: no heartbeat after play has started */
  uint8_t aReserved0[2];
  int32_t RRGap;         /* pull: receiver-report interval, 0 to 60000 ms */
  uint32_t uSrcInfoType; /* push: 0 SDP text, 1 40-byte media information header */
  uint32_t uSrcInfoLen;  /* push: 1 to 5120 bytes */
  char* pSrcInfo;        /* push: the bytes */
  uint8_t aReserved[232];
} VQC_STREAM_INFO;

/* VQC_SetSessionThreadProperty (RTSP). */
typedef struct VQC_SESSION_THREAD_INFO {
  int32_t iThreadProperty; /* 0 or more */
  uint8_t aReserved[256];
} VQC_SESSION_THREAD_INFO;

/* Connection information, message 7. The texts are valid only during the call. */
typedef struct VQC_CONN_INFO {
  uint32_t uKind; /* 0 RTSP/TCP, 1 RTSP/UDP signalling, 2 RTSP/UDP media, 3 RTMP, 4 HLS, 5 HTTP */
  uint32_t uReserved0;
  const char* pszLocalAddr;
  uint32_t uLocalAddrLen;
  uint32_t uReserved1;
  const char* pszPeerAddr; /* kind 2: the server's media address */
  uint32_t uPeerAddrLen;
  uint32_t uLocalPort; /* kind 2: the local RTP port */
  uint32_t uPeerPort;  /* kind 2: the server's media port */
  uint32_t uReserved2;
} VQC_CONN_INFO;

/* ---- functions ------------------------------------------------------------- */
/* Lifetime. */
VQC_API int32_t VQC_Create(const char* szUrl, int32_t iProtocol);
VQC_API int32_t VQC_Destroy(int32_t iId);
VQC_API int32_t VQC_Open(int32_t iId, VQC_DataCallBack pfnData, void* pUser);
VQC_API int32_t VQC_OpenEx(int32_t iId, VQC_DataCallBack pfnData, void* pUser, int64_t llOffset);
/* VQC_Close from another thread while VQC_Open runs returns 0 at once, and
 * the handle is closed before VQC_Open returns. An HTTP or HTTPS open that
 * waits for its answer ends within 50 ms with VQC_ERR_STATE; other opens run to
 * their end or their time-out first. */
VQC_API int32_t VQC_Close(int32_t iId);

/* Callbacks. */
VQC_API int32_t VQC_SetMsgCallBack(int32_t iId, VQC_MsgCallBack pfnMsg, void* pUser);
VQC_API int32_t VQC_SetErrorCodeCallBack(int32_t iId, int32_t iLevel, VQC_ErrorCodeCallBack pfn,
                                         void* pUser);
VQC_API int32_t VQC_SetLogCallBack(VQC_LogCallBack pfn, void* pUser);

/* Settings (most only before VQC_Open). */
VQC_API int32_t VQC_SetTimeout(int32_t iId, uint32_t uTimeout);
VQC_API int32_t VQC_SetUserAgent(int32_t iId, const char* pszUserAgent);
VQC_API int32_t VQC_SetTransmitMode(int32_t iId, uint32_t uMode, uint32_t uPort);
VQC_API int32_t VQC_SetTransmitMode_Ex(int32_t iId, VQC_TRANSMIT_INFO* pInfo);
VQC_API int32_t VQC_SetPullStreamType(int32_t iId, uint32_t uType);
VQC_API int32_t VQC_SetSessionThreadProperty(int32_t iId, void* pBlock);
VQC_API int32_t VQC_SetInfo(int32_t iId, void* pInfo);
VQC_API int32_t VQC_SetInfoV1(int32_t iId, void* pInfo);
VQC_API int32_t VQC_SetInfoV2(int32_t iId, void* pInfo);
VQC_API int32_t VQC_SetStreamInfo(int32_t iId, VQC_STREAM_INFO* pInfo);
VQC_API int32_t VQC_GetInfo(int32_t iId, void* pOut);

/* Control. */
VQC_API int32_t VQC_ChangeStatus(int32_t iId, VQC_CTRL_INFO* pCtrl);
VQC_API int32_t VQC_ChangeScale(int32_t iId, float fScale);
VQC_API int32_t VQC_InputData(int32_t iId, uint32_t uDataType, uint8_t* pData, uint32_t uLen);

/* Other. */
VQC_API int32_t VQC_GetVersion(char* pszBuf, int32_t iLen);
/* 0, or (int32_t)0xFFFFFFFF when no timer could be started. */
VQC_API int32_t VQC_SetTimer(VQC_TimerCallBack pfn, void* pUser, uint32_t uPeriodMs, uint32_t* pId,
                             int32_t bUseMultimediaTimer);
VQC_API int32_t VQC_KillTimer(uint32_t uId);

#ifdef __cplusplus
}
#endif

/* ---- layout checks ---------------------------------------------------------- */
VQC_STATIC_ASSERT(sizeof(void*) == 8, "vqc.h record layouts are for 64-bit targets");

VQC_STATIC_ASSERT(sizeof(MEDIA_FORMAT_T) == 6, "MEDIA_FORMAT_T size");

VQC_STATIC_ASSERT(sizeof(VQC_ERROR_INFO) == 256, "VQC_ERROR_INFO size");
VQC_STATIC_ASSERT(offsetof(VQC_ERROR_INFO, uTextSize) == 4, "VQC_ERROR_INFO.uTextSize");
VQC_STATIC_ASSERT(offsetof(VQC_ERROR_INFO, pszText) == 8, "VQC_ERROR_INFO.pszText");

VQC_STATIC_ASSERT(sizeof(VQC_CTRL_INFO) == 520, "VQC_CTRL_INFO size");
VQC_STATIC_ASSERT(offsetof(VQC_CTRL_INFO, iCrtlType) == 0, "VQC_CTRL_INFO.iCrtlType");
VQC_STATIC_ASSERT(offsetof(VQC_CTRL_INFO, enRangeType) == 8, "VQC_CTRL_INFO.enRangeType");
VQC_STATIC_ASSERT(offsetof(VQC_CTRL_INFO, fScale) == 8, "VQC_CTRL_INFO.fScale");
VQC_STATIC_ASSERT(offsetof(VQC_CTRL_INFO, dNptStart) == 16, "VQC_CTRL_INFO.dNptStart");
VQC_STATIC_ASSERT(offsetof(VQC_CTRL_INFO, dNptEnd) == 24, "VQC_CTRL_INFO.dNptEnd");

VQC_STATIC_ASSERT(sizeof(VQC_TRANSMIT_INFO) == 268, "VQC_TRANSMIT_INFO size");
VQC_STATIC_ASSERT(offsetof(VQC_TRANSMIT_INFO, uPort) == 4, "VQC_TRANSMIT_INFO.uPort");
VQC_STATIC_ASSERT(offsetof(VQC_TRANSMIT_INFO, uPortCount) == 8, "VQC_TRANSMIT_INFO.uPortCount");

VQC_STATIC_ASSERT(sizeof(VQC_RTSP_SETTINGS) == 32, "VQC_RTSP_SETTINGS size");
VQC_STATIC_ASSERT(offsetof(VQC_RTSP_SETTINGS, fScale) == 4, "VQC_RTSP_SETTINGS.fScale");
VQC_STATIC_ASSERT(offsetof(VQC_RTSP_SETTINGS, uRangeType) == 8, "VQC_RTSP_SETTINGS.uRangeType");
VQC_STATIC_ASSERT(offsetof(VQC_RTSP_SETTINGS, dStart) == 16, "VQC_RTSP_SETTINGS.dStart");
VQC_STATIC_ASSERT(offsetof(VQC_RTSP_SETTINGS, dEnd) == 24, "VQC_RTSP_SETTINGS.dEnd");
VQC_STATIC_ASSERT(sizeof(VQC_RTMP_SETTINGS) == 28, "VQC_RTMP_SETTINGS size");
VQC_STATIC_ASSERT(offsetof(VQC_RTMP_SETTINGS, uChunkSize) == 4, "VQC_RTMP_SETTINGS.uChunkSize");

VQC_STATIC_ASSERT(sizeof(VQC_INFO) == 40, "VQC_INFO size (also the VQC_GetInfo output)");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stRtsp.fScale) == 8, "VQC_INFO RTSP scale");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stRtsp.dStart) == 16, "VQC_INFO RTSP start");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stRtsp.dEnd) == 24, "VQC_INFO RTSP end");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stRtmp) == 8, "VQC_INFO RTMP block");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stHttp.uMethod) == 8, "VQC_INFO HTTP method");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stHttp.iContentLen) == 12, "VQC_INFO HTTP length");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stHttp.pContent) == 16, "VQC_INFO HTTP content");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stOnvif.nInputNo) == 8, "VQC_INFO ONVIF input");
VQC_STATIC_ASSERT(offsetof(VQC_INFO, u.stOnvif.nStreamNo) == 12, "VQC_INFO ONVIF stream");

VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, iVersion) == 4, "VQC_INFO_V1.iVersion");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stRtsp) == 8, "VQC_INFO_V1 RTSP block");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stRtmp) == 8, "VQC_INFO_V1 RTMP block");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stHttp.iContentLen) == 12, "VQC_INFO_V1 HTTP length");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stHttp.pContent) == 16, "VQC_INFO_V1 HTTP content");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stNic.uMustBeZero) == 8, "VQC_INFO_V1 NIC word");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V1, u.stNic.pNICName) == 24, "VQC_INFO_V1 NIC name");

VQC_STATIC_ASSERT(sizeof(VQC_CERT_FILE) == 16, "VQC_CERT_FILE size");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V2, uReserved) == 4, "VQC_INFO_V2.uReserved");
VQC_STATIC_ASSERT(offsetof(VQC_INFO_V2, pFiles) == 8, "VQC_INFO_V2.pFiles");

VQC_STATIC_ASSERT(sizeof(VQC_STREAM_INFO) == 264, "VQC_STREAM_INFO size");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, StreamType) == 4, "VQC_STREAM_INFO.StreamType");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, bSendRtcp) == 8, "VQC_STREAM_INFO.bSendRtcp");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, bNoHeartbeat) == 9, "VQC_STREAM_INFO.bNoHeartbeat");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, RRGap) == 12, "VQC_STREAM_INFO.RRGap");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, uSrcInfoType) == 16, "VQC_STREAM_INFO.uSrcInfoType");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, uSrcInfoLen) == 20, "VQC_STREAM_INFO.uSrcInfoLen");
VQC_STATIC_ASSERT(offsetof(VQC_STREAM_INFO, pSrcInfo) == 24, "VQC_STREAM_INFO.pSrcInfo");

VQC_STATIC_ASSERT(sizeof(VQC_SESSION_THREAD_INFO) == 260, "VQC_SESSION_THREAD_INFO size");

VQC_STATIC_ASSERT(sizeof(VQC_CONN_INFO) == 48, "VQC_CONN_INFO size");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, pszLocalAddr) == 8, "VQC_CONN_INFO.pszLocalAddr");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, uLocalAddrLen) == 16, "VQC_CONN_INFO.uLocalAddrLen");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, pszPeerAddr) == 24, "VQC_CONN_INFO.pszPeerAddr");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, uPeerAddrLen) == 32, "VQC_CONN_INFO.uPeerAddrLen");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, uLocalPort) == 36, "VQC_CONN_INFO.uLocalPort");
VQC_STATIC_ASSERT(offsetof(VQC_CONN_INFO, uPeerPort) == 40, "VQC_CONN_INFO.uPeerPort");

#endif /* VQC_H */

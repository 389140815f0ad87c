// Detailed codes handed to the host's error callback (VQC_REPORT), by
// reporter. The high byte names the reporter; the values are fixed.
#pragma once

#include <stdint.h>

// High byte of each module's codes, kept in its protocol record.
constexpr uint32_t kReportPrefixRtsp = 0x81000000u;
constexpr uint32_t kReportPrefixRtmp = 0x82000000u;
constexpr uint32_t kReportPrefixHttp = 0x83000000u;
constexpr uint32_t kReportPrefixHls = 0x84000000u;

// Core: stream settings and operations (VQStream).
constexpr uint32_t kReportCoreUserAgentAfterOpen = 0x80030002u;   // SetUserAgent after open
constexpr uint32_t kReportCoreUserAgentNotRtsp = 0x80030003u;     // SetUserAgent on a non-RTSP stream
constexpr uint32_t kReportCoreOffsetNotHttp = 0x80030004u;        // Open with an offset on a non-HTTP stream
constexpr uint32_t kReportCoreBadScale = 0x80030005u;             // RTSP scale out of range
constexpr uint32_t kReportCoreBadRange = 0x80030007u;             // RTSP start/end times out of order
constexpr uint32_t kReportCoreInfoAfterOpen = 0x80030008u;        // SetInfo after open
constexpr uint32_t kReportCoreInfoProtocol = 0x80030009u;         // SetInfo for another protocol
constexpr uint32_t kReportCoreInfoContentLength = 0x8003000au;    // SetInfo HTTP content length refused
constexpr uint32_t kReportCoreInfoContentMemory = 0x8003000bu;    // SetInfo HTTP content copy not allocated
constexpr uint32_t kReportCoreGetInfoProtocol = 0x8003000cu;      // GetInfo on an unsupported protocol
constexpr uint32_t kReportCoreInfoV1AfterOpen = 0x8003000du;      // SetInfoV1 or SetInfoV2 after open
constexpr uint32_t kReportCoreInfoV1Protocol = 0x8003000eu;       // SetInfoV1 for another protocol
constexpr uint32_t kReportCoreInfoV1Version = 0x8003000fu;        // SetInfoV1 with an unknown version
constexpr uint32_t kReportCoreInfoV1ContentLength = 0x80030010u;  // SetInfoV1 HTTP content length refused
constexpr uint32_t kReportCoreInfoV1ContentMemory = 0x80030011u;  // SetInfoV1 HTTP content copy not allocated
constexpr uint32_t kReportCoreTransmitHttp = 0x80030012u;         // HTTP transmission asked for
constexpr uint32_t kReportCoreOddUdpPort = 0x80030013u;           // odd first UDP port
constexpr uint32_t kReportCoreUdpPortRange = 0x80030014u;         // first UDP port out of range
constexpr uint32_t kReportCorePullTypeNotRtsp = 0x80030015u;      // SetPullStreamType on a non-RTSP stream
constexpr uint32_t kReportCoreThreadInfoNotRtsp = 0x80030016u;    // SetSessionThreadProperty on a non-RTSP stream
constexpr uint32_t kReportCoreStreamInfoNotRtsp = 0x80030017u;    // SetStreamInfo on a non-RTSP stream
constexpr uint32_t kReportCoreStreamInfoType = 0x80030018u;       // SetStreamInfo with an unknown stream type
constexpr uint32_t kReportCoreReceiverReportGap = 0x80030019u;    // pull receiver-report gap refused
constexpr uint32_t kReportCorePushSdpLength = 0x8003001au;        // push SDP missing or too long
constexpr uint32_t kReportCorePushSdpMemory = 0x8003001bu;        // push SDP copy not allocated
constexpr uint32_t kReportCoreWatchdogClose = 0x8003001cu;        // stream closed after its silence timeout

// Net: sockets and asynchronous I/O (INetRequest).
constexpr uint32_t kReportNetCreateSocket = 0x88000000u;  // socket not created
constexpr uint32_t kReportNetBufferSize = 0x88000001u;    // socket buffer size not set
constexpr uint32_t kReportNetReuseAddr = 0x88000002u;     // address reuse not set
constexpr uint32_t kReportNetAddressInfo = 0x88000003u;   // host name not resolved
constexpr uint32_t kReportNetConnect = 0x88000004u;       // connect failed or timed out
constexpr uint32_t kReportNetBind = 0x88000005u;          // socket not bound to the I/O queue
constexpr uint32_t kReportNetSend = 0x88000006u;          // send not posted
constexpr uint32_t kReportNetUnbind = 0x88000007u;        // socket not unbound from the I/O queue
constexpr uint32_t kReportNetClose = 0x88000008u;         // socket not closed
constexpr uint32_t kReportNetRecv = 0x8800000au;          // receive not posted

// RTSP stream (RTSPStream).
constexpr uint32_t kReportRtspNotRtspUrl = 0x81000000u;        // URL without rtsp://
constexpr uint32_t kReportRtspCredentialLength = 0x81000001u;  // user name or password too long

// RTSP client sequence (CRTSPClient).
constexpr uint32_t kReportRtspSemaphore = 0x81010000u;         // open semaphore not created
constexpr uint32_t kReportRtspSequenceTime = 0x81010003u;      // sequence step after the open timeout
constexpr uint32_t kReportRtspRedirectOptions = 0x81010004u;   // OPTIONS redirected once too often
constexpr uint32_t kReportRtspAuthOptions = 0x81010005u;       // OPTIONS credentials refused
constexpr uint32_t kReportRtspAuthDescribe = 0x81010006u;      // DESCRIBE credentials refused
constexpr uint32_t kReportRtspRedirectDescribe = 0x81010007u;  // DESCRIBE redirected once too often
constexpr uint32_t kReportRtspHeartBeatTimer = 0x81010008u;    // heartbeat timer not started (timer table full or timer failure)

// RTSP push client (CRTSPPushClient).
constexpr uint32_t kReportRtspPushBuffer = 0x81030000u;        // SDP buffer not allocated
constexpr uint32_t kReportRtspPushSdpLength = 0x81030001u;     // host SDP longer than 5120 characters
constexpr uint32_t kReportRtspPushMediaHeader = 0x81030002u;   // media information header not 40 bytes
constexpr uint32_t kReportRtspPushDataType = 0x81030003u;      // input of a data type other than 1 to 3
constexpr uint32_t kReportRtspPushPayloadType = 0x81030004u;   // input of a payload type no SETUP named
constexpr uint32_t kReportRtspPushServerGone = 0x81030005u;    // heartbeat failed or connection lost
constexpr uint32_t kReportRtspPushPacketLength = 0x81030006u;  // packet under 12 or over 65535 bytes
constexpr uint32_t kReportRtspPushSetupAnswer = 0x81030007u;   // SETUP answer not usable for push

// RTSP requests and answers (CRtspRequest).
constexpr uint32_t kReportRtspAuthBuffer = 0x81040000u;      // authorization text not allocated
constexpr uint32_t kReportRtspBasicBuffer = 0x81040001u;     // Basic credentials text not allocated
constexpr uint32_t kReportRtspBasicEncode = 0x81040002u;     // Basic credentials not encoded
constexpr uint32_t kReportRtspBasicResult = 0x81040003u;     // Basic authorization text not allocated
constexpr uint32_t kReportRtspAsyncSend = 0x81040004u;       // send context not allocated
constexpr uint32_t kReportRtspStatusLine = 0x81040005u;      // answer status line not parsed
constexpr uint32_t kReportRtspCSeqMismatch = 0x81040006u;    // answer CSeq matches no request
constexpr uint32_t kReportRtspAnswerRefused = 0x81040007u;   // answer status refused
constexpr uint32_t kReportRtspRequestBuffers = 0x81040008u;  // buffers not allocated or too short
constexpr uint32_t kReportRtspConnectionEnded = 0x81040009u; // connection closed or failed during the open
constexpr uint32_t kReportRtspBadChannel = 0x8104000au;       // Transport names an interleaved channel above 255

// RTSP media session and subsessions (CMediaSession, CMediaSubsession).
constexpr uint32_t kReportRtspSdpInvalidLine = 0x81050000u;     // SDP line refused
constexpr uint32_t kReportRtspSdpMemory = 0x81050001u;          // session not allocated
constexpr uint32_t kReportRtspSdpUnknownPayload = 0x81050002u;  // dynamic payload without rtpmap
constexpr uint32_t kReportRtspPacketBuffers = 0x81050003u;      // RTP/RTCP buffers not allocated
constexpr uint32_t kReportRtspNoPortPair = 0x81050004u;         // no free UDP port pair
constexpr uint32_t kReportRtspSrtpRefused = 0x81050005u;        // SRTP section without a usable crypto line

// HTTP stream (HTTPStream).
constexpr uint32_t kReportHttpCreate = 0x83000000u;      // credentials copy or session not created
constexpr uint32_t kReportHttpNotHttpUrl = 0x83000001u;  // URL without http:// or https://

// HTTP request I/O (HTTPRequest, HttpResponseReader).
constexpr uint32_t kReportHttpAsyncSend = 0x83020000u;   // send context not allocated
constexpr uint32_t kReportHttpIoCallback = 0x83020001u;  // I/O completed with an error or no bytes
constexpr uint32_t kReportHttpReaderFull = 0x83020002u;  // received data beyond the answer buffer
constexpr uint32_t kReportHttpTlsPeerCert = 0x83020004u;  // server certificate missing, not trusted or for another host
constexpr uint32_t kReportHttpTlsContext = 0x83020006u;   // TLS context not created
constexpr uint32_t kReportHttpTlsCaFile = 0x83020007u;    // CA file (or default trust store) not loaded
constexpr uint32_t kReportHttpTlsCertFile = 0x83020008u;  // client certificate not loaded
constexpr uint32_t kReportHttpTlsKeyFile = 0x83020009u;   // client private key not loaded
constexpr uint32_t kReportHttpTlsKeyCheck = 0x8302000au;  // client key does not match its certificate

// HTTP messages (HTTPParser).
constexpr uint32_t kReportHttpMessageBuffer = 0x83030000u;  // message buffer not allocated
constexpr uint32_t kReportHttpRequestLarge = 0x83030001u;   // request text too large
constexpr uint32_t kReportHttpStatusLine = 0x83030002u;     // status line not parsed

// RTMP stream and session (RTMPStream, RTMPSession).
constexpr uint32_t kReportRtmpNoSession = 0x82000000u;     // session not created
constexpr uint32_t kReportRtmpNoCallback = 0x82000001u;    // pull stream without data callback
constexpr uint32_t kReportRtmpNoKeyPair = 0x82010000u;     // handshake key pair not allocated
constexpr uint32_t kReportRtmpKeyInit = 0x82010001u;       // handshake key pair not generated
constexpr uint32_t kReportRtmpPublicKey = 0x82010003u;     // public key not written into C1
constexpr uint32_t kReportRtmpPayloadLarge = 0x82010006u;  // message longer than the assembly limit
constexpr uint32_t kReportRtmpUnknownCsId = 0x82010007u;   // chunk of a chunk stream never started
constexpr uint32_t kReportRtmpNoScheme = 0x82010008u;      // URL without rtmp://
constexpr uint32_t kReportRtmpHostPort = 0x82010009u;      // host or port not usable

// RTMP commands (RTMPPullSession, RTMPPushSession).
constexpr uint32_t kReportRtmpNotMetaData = 0x82020000u;      // data message other than onMetaData
constexpr uint32_t kReportRtmpNotPlayComplete = 0x82020001u;  // status other than Play.Complete or Play.Stop
constexpr uint32_t kReportRtmpNotStreamNotFound = 0x82020002u;  // play answered by another status
constexpr uint32_t kReportRtmpBadRangeStart = 0x82020003u;    // seek to a negative start
constexpr uint32_t kReportRtmpNotSeekNotify = 0x82020004u;    // status other than Seek.Notify
constexpr uint32_t kReportRtmpNotPauseNotify = 0x82020005u;   // status other than Pause.Notify
constexpr uint32_t kReportRtmpNotUnpauseNotify = 0x82020006u; // status other than Unpause.Notify
constexpr uint32_t kReportRtmpPushNotStarted = 0x82030000u;   // push data before the publish start
constexpr uint32_t kReportRtmpNotPublishStart = 0x82030001u;  // publish answered by another status

// HLS stream (HTTPLiveStream).
constexpr uint32_t kReportHlsNotHttpUrl = 0x84000000u;        // URL without http:// or https://
constexpr uint32_t kReportHlsCredentialMemory = 0x84000001u;  // user name or password copy not allocated

// HLS client (CHLSClient).
constexpr uint32_t kReportHlsRecordMemory = 0x84010000u;  // variant, segment or playlist record not allocated
constexpr uint32_t kReportHlsSyncCreate = 0x84010001u;    // thread not started
constexpr uint32_t kReportHlsGetFailed = 0x84010002u;     // nested download not started
constexpr uint32_t kReportHlsWaitFailed = 0x84010003u;    // nested download not complete within the time-out

// HLS playlists (M3u8Parser).
constexpr uint32_t kReportHlsNoExtm3u = 0x84020000u;  // first line is not #EXTM3U

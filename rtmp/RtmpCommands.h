// The AMF0 payloads of the commands a session sends. Each writes into pOut
// (uRoom bytes) and returns the payload length, or a negative result when it
// does not fit.
#pragma once

#include <stdint.h>

#include <string>

namespace RtmpCommands {

int32_t Connect(const std::string& strAppName, const std::string& strTcUrl, uint8_t* pOut, int32_t nRoom);
int32_t CreateStream(uint8_t* pOut, int32_t nRoom);
int32_t Play(const std::string& strStreamName, uint8_t* pOut, int32_t nRoom);
int32_t Publish(const std::string& strStreamName, uint8_t* pOut, int32_t nRoom);
// "pause" with true (pause) or false (resume) and the position in milliseconds.
int32_t Pause(bool bPause, double dPositionMs, uint8_t* pOut, int32_t nRoom);
int32_t Seek(double dTime, uint8_t* pOut, int32_t nRoom);

}  // namespace RtmpCommands

/*
 * Supplies the defaults for modules without control or push support; the pause state reads as 0 or
 * 1.
 */
#include "core/INetStream.h"

INetStream::~INetStream() = default;

int32_t INetStream::ChangeStatus(VQC_CTRL_INFO*, int32_t) { return VQC_ERR_NOT_SUPPORTED; }

int32_t INetStream::GetPauseState() { return static_cast<int32_t>(m_uPaused.load()); }

int32_t INetStream::InputData(uint32_t, uint8_t*, uint32_t) { return VQC_ERR_NOT_SUPPORTED; }

// What makes a protocol a protocol: one record per protocol number, read by the
// stream record (detection, type code, creation, message-7 kind), the message
// handler (what messages 1 and 2 do) and the module factory. The records are
// bound above the modules (protocols/ProtocolRecords.cpp), so the core names
// no module.
#pragma once

#include <stddef.h>
#include <stdint.h>

class INetStream;
class VQStream;

// Makes a module bound to the stream record, or null.
typedef INetStream* (*ModuleCreateFunc)(VQStream* pStream);

struct ProtocolRecord {
  // How a URL's scheme (the text before "://") is matched against pszScheme
  // and pszSchemeAlt.
  enum SchemeMatch : uint8_t {
    kSchemeNone,         // never derived from a URL
    kSchemeIsPrefix,     // the URL's scheme equals the name over the scheme's own length
    kSchemeStartsWith,   // the URL's scheme starts with the name
  };
  // The message-7 record a connection of this protocol sends.
  enum ConnKind : uint8_t { kConnNone, kConnRtsp, kConnRtmp, kConnHls, kConnHttp };
  // What the core does with a module's message 1 (closed) and 2 (complete).
  enum EndPolicy : uint8_t {
    kTellHost,          // passes the message on to the host
    kCloseStream,       // closes the stream on the event loop at once
    kCloseAfterDelay,   // closes the stream on the event loop after the on-demand delay
  };

  int32_t iProtocol;           // VQC_PROTOCOL_*, the number the host names
  const char* pszTypeCode;     // the stream record's type code; "" where none
  SchemeMatch eSchemeMatch;    // how DetectFromUrl compares the schemes below
  const char* pszScheme;       // the scheme name a URL of the protocol has
  const char* pszSchemeAlt;    // null, or a second scheme name
  const char* pszUrlMarker;    // null, or a text the URL must contain as well
  bool bRefusedAtCreate;       // VQC_Create refuses the protocol
  ModuleCreateFunc pfnCreate;  // null until the protocol's module is built in
  const char* pszModuleName;   // for the failure log line "Create <name>"
  ConnKind eConnKind;          // the message-7 record; kConnNone: no message 7
  EndPolicy eOnClosed;         // what the core does with the module's message 1
  EndPolicy eOnComplete;       // what the core does with the module's message 2
  uint32_t uReportPrefix;      // the high byte of the module's detailed report codes; 0 where none
};

class ProtocolTable {
 public:
  // Returned by DetectFromUrl when no record matches.
  static const int32_t kProtocolUnknown = 100;

  // The record of a protocol number, or null.
  static const ProtocolRecord* Find(int32_t iProtocol);

  // The protocol a URL names: the records are tried in table order, the first
  // whose scheme matches and whose marker (if any) the URL contains wins.
  static int32_t DetectFromUrl(const char* pszUrl);

  // Every record, in the order URLs are tried.
  static const ProtocolRecord* Records(size_t* pCount);
};

// Defined with the records, above the modules.
const ProtocolRecord* BoundProtocolRecords(size_t* pCount);

// SRTP reception: the reference sender checked against the RFC 3711
// appendix B vectors, then its packets unprotected by CSRtpProcess (good,
// replayed, altered, truncated, with CSRCs and an extension, of a second
// SSRC, across a rollover); the crypto lines the receiver takes or refuses;
// a subsession that delivers only verified packets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <srtp2/srtp.h>

#include "foundation/log/ReportCodes.h"
#include "foundation/util/Base64.h"
#include "rtsp/rtp/SrtpSeam.h"
#include "rtsp/srtp/CSRtpProcess.h"
#include "rtsp/srtp/SrtpCryptoLine.h"
#include "unit/rtsp_media_test_support.h"
#include "unit/srtp_reference_protector.h"

namespace {

using srtptest::Bytes;
using srtptest::FromHex;
using srtptest::PlainRtp;
using srtptest::ReferenceProtector;

// The key's 32 hex digits are 16 bytes and the salt's 28 are 14, which FromHex reads two digits at
// a time. ReferenceProtector splits the joined 30 bytes at offset 16, so neither length can change
// alone.
const char kMasterKey[] = "E1D1A04BBDFB00F95C07463AF37BB78B";
const char kMasterSalt[] = "0EC675AD498AFEEBB6960B3AABE6";
const uint32_t kSsrc = 0xCAFEBABE;

// Joins key and salt, key first, into the 30 bytes that aMasterKey and the Base64 text of a crypto
// line both carry.
Bytes MasterKeyAndSalt() {
  Bytes v = FromHex(kMasterKey);
  Bytes vSalt = FromHex(kMasterSalt);
  v.insert(v.end(), vSalt.begin(), vSalt.end());
  return v;
}

// The encoder's buffer is owned here and released with delete[]. 30 bytes are a multiple of 3, so
// the master key encodes to exactly 40 characters without padding; the malformed crypto lines
// below are cut on that basis.
std::string Base64Of(const Bytes& v) {
  std::unique_ptr<char[]> psz(Base64Encode(v.data(), static_cast<uint32_t>(v.size())));
  return psz.get();
}

TEST(SrtpReferenceTest, KeystreamAndKeyDerivationMatchRfc3711AppendixB) {
  // B.2: AES-CM keystream of the session key from the offset counter.
  Bytes vCounter = FromHex("F0F1F2F3F4F5F6F7F8F9FAFBFCFD0000");
  // 48 bytes take three AES blocks. The counter's last two bytes run 0000, 0001, 0002, so this
  // checks the increment as well as the first block.
  Bytes vStream = srtptest::AesCtrKeystream(FromHex("2B7E151628AED2A6ABF7158809CF4F3C"), vCounter.data(), 48);
  EXPECT_EQ(vStream, FromHex("E03EAD0935C95E80E166B16DD92B4EB4D23513162B02D0F72A43A2FE4A5F97AB"
                             "41E95B3BB0A2E8DD477901E4FCA894C0"));
  // B.3: session keys of labels 0, 2 and 1 from the master key and salt.
  Bytes vKey = FromHex(kMasterKey), vSalt = FromHex(kMasterSalt);
  // The three labels differ only in the byte XORed into the salt at offset 7. The 20-byte
  // authentication key is longer than one 16-byte block and so also needs the second counter
  // value.
  EXPECT_EQ(srtptest::DeriveSessionKey(vKey, vSalt, 0, 16), FromHex("C61E7A93744F39EE10734AFE3FF7A087"));
  EXPECT_EQ(srtptest::DeriveSessionKey(vKey, vSalt, 2, 14), FromHex("30CBBC08863D8C85D49DB34A9AE1"));
  EXPECT_EQ(srtptest::DeriveSessionKey(vKey, vSalt, 1, 20), FromHex("CEBE321F6FF7716B6FD4AB49AF256A156D38BAA4"));
}

// A packet in an exactly sized heap block, so that ASan sees any read or
// write past its length.
int32_t UnpackExact(CSRtpProcess* pProcess, const Bytes& vPacket, Bytes* pOut) {
  // An empty packet still gets a one-byte block, and its copy is skipped because data() of an
  // empty vector may be null. The truncation test does pass length 0.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[vPacket.size() ? vPacket.size() : 1]);
  if (!vPacket.empty()) memcpy(packet.get(), vPacket.data(), vPacket.size());
  // The length goes in as the wire size and comes back as the plain size: a 1412-byte RTP packet
  // goes in as 1422 and returns as 1412, its 10-byte tag gone.
  uint32_t uLen = static_cast<uint32_t>(vPacket.size());
  int32_t iRet = pProcess->SrtpUnPack(packet.get(), &uLen);
  // On failure pOut keeps its previous content, so callers look at it only after a zero return.
  if (iRet == 0) pOut->assign(packet.get(), packet.get() + uLen);
  return iRet;
}

// One packet on its way to the receiver with the outcome expected. vPlain is empty when bDelivered
// is false, since there is no output to compare.
struct Sent {
  Bytes vPlain;
  Bytes vWire;
  bool bDelivered;
};

// uRoc is not sent in the packet. It enters the cipher counter and the tag, so a packet built with
// 1 passes only if the receiver has worked out the same rollover count from the sequence numbers.
Sent Good(const ReferenceProtector& stSender, const Bytes& vPlain, uint32_t uRoc = 0) {
  return {vPlain, stSender.Protect(vPlain, uRoc), true};
}

Sent Bad(Bytes vWire) { return {{}, std::move(vWire), false}; }

// The packets go to one receiver in this order. The order is part of the case, because the replay
// window and the rollover count carry over from packet to packet.
struct UnpackCase {
  const char* pszName;
  std::vector<Sent> vSent;
};

std::vector<UnpackCase> UnpackCases() {
  ReferenceProtector stSender(MasterKeyAndSalt());
  Sent stFirst = Good(stSender, PlainRtp(100, kSsrc, 1400));
  Bytes vFlipped = stFirst.vWire;
  // The last byte belongs to the 10-byte tag, so header and payload stay intact.
  vFlipped.back() ^= 0x01;
  Bytes vBodyFlipped = stFirst.vWire;
  // The header is 12 bytes here, so byte 40 is encrypted payload byte 28. The tag covers the
  // encrypted bytes, so one changed bit there must fail authentication.
  vBodyFlipped[40] ^= 0x80;
  // Numbers behind the less obvious cases: 3 CSRCs and 2 extension words leave 12 + 12 + 4 + 8 =
  // 36 clear bytes, and 15 CSRCs with an empty extension leave 76 and no payload at all. In the
  // window case the highest sequence is 1000: 900 lies 100 behind and passes, 872 lies 128 behind
  // and is refused. After the wrap, packets 0 and 1 are protected with rollover count 1.
  std::vector<UnpackCase> vCases = {
      {"one packet decrypts and loses its tag", {stFirst}},
      {"a replayed packet is dropped", {stFirst, Bad(stFirst.vWire)}},
      // Not recorded in the window: the genuine packet still passes after it.
      {"a tag byte flipped is dropped", {Bad(vFlipped), stFirst}},
      {"a payload bit flipped is dropped", {Bad(vBodyFlipped), stFirst}},
      {"header with CSRCs and an extension stays clear",
       {Good(stSender, PlainRtp(7, kSsrc, 300, 3, true, 2)), Good(stSender, PlainRtp(8, kSsrc, 0, 15, true, 0))}},
      {"a second SSRC gets no stream",
       {stFirst, Bad(stSender.Protect(PlainRtp(101, kSsrc + 1, 200))), Good(stSender, PlainRtp(102, kSsrc, 20))}},
      {"the rollover counter follows the sequence wrap",
       {Good(stSender, PlainRtp(65534, kSsrc, 50)), Good(stSender, PlainRtp(65535, kSsrc, 50)),
        Good(stSender, PlainRtp(0, kSsrc, 50), 1), Good(stSender, PlainRtp(1, kSsrc, 50), 1)}},
      {"older packets inside the window pass, outside it do not",
       {Good(stSender, PlainRtp(1000, kSsrc, 10)), Good(stSender, PlainRtp(900, kSsrc, 10)),
        Bad(stSender.Protect(PlainRtp(872, kSsrc, 10)))}},
  };
  return vCases;
}

TEST(SrtpProcessTest, ReferencePacketsPassOnlyWhenGenuineAndNew) {
  for (const UnpackCase& stCase : UnpackCases()) {
    SCOPED_TRACE(stCase.pszName);
    // A new process for each case keeps the replay state of one from deciding the next; several
    // cases reuse sequence 100 of the same SSRC.
    CSRtpProcess process;
    SrtpStreamConfig stConfig = {kSsrc, {}};
    Bytes vKey = MasterKeyAndSalt();
    memcpy(stConfig.aMasterKey, vKey.data(), vKey.size());
    ASSERT_EQ(process.AddStream(&stConfig), 0);
    uint64_t ullDrops = 0;
    for (size_t i = 0; i < stCase.vSent.size(); ++i) {
      SCOPED_TRACE(i);
      const Sent& stSent = stCase.vSent[i];
      Bytes vOut;
      int32_t iRet = UnpackExact(&process, stSent.vWire, &vOut);
      if (stSent.bDelivered) {
        EXPECT_EQ(iRet, 0);
        EXPECT_EQ(vOut, stSent.vPlain);
      } else {
        EXPECT_NE(iRet, 0);
        ++ullDrops;
      }
    }
    // Each refused packet counts once, whether it was altered, replayed, too old or of an unknown
    // SSRC, and delivered packets do not count.
    EXPECT_EQ(process.GetDropCount(), ullDrops);
  }
}

TEST(SrtpProcessTest, EveryTruncationIsDroppedBeforeAnyStep) {
  ReferenceProtector stSender(MasterKeyAndSalt());
  // The wire sizes are 22, 98 and 56 bytes. Cutting them at each length ends the packet inside the
  // fixed header, the CSRC list, the extension, the payload and the tag.
  for (const Bytes& vPlain : {PlainRtp(5, kSsrc, 0), PlainRtp(6, kSsrc, 0, 15, true, 3), PlainRtp(9, kSsrc, 30, 1)}) {
    Bytes vWire = stSender.Protect(vPlain);
    // The loop stops one byte short of the full size, because the whole packet would be accepted.
    for (size_t nLen = 0; nLen < vWire.size(); ++nLen) {
      SCOPED_TRACE(nLen);
      CSRtpProcess process;
      SrtpStreamConfig stConfig = {kSsrc, {}};
      // The temporary vector lives until the end of this statement, so its data() is valid for the
      // copy; keeping the pointer for a later line would not work.
      memcpy(stConfig.aMasterKey, MasterKeyAndSalt().data(), SrtpCryptoLine::kMasterKeyLength);
      ASSERT_EQ(process.AddStream(&stConfig), 0);
      Bytes vOut;
      EXPECT_NE(UnpackExact(&process, Bytes(vWire.begin(), vWire.begin() + nLen), &vOut), 0);
    }
  }
  // A header extension whose length runs past the packet.
  Bytes vLong = stSender.Protect(PlainRtp(7, kSsrc, 8, 0, true, 1));
  // Byte 14 is the high byte of the extension's word count, which turns from 1 into 0xFF01. That
  // claims 65281 words, or 261124 bytes, in a packet of 38, and the exactly sized block exposes a
  // parser that follows it.
  vLong[14] = 0xFF;
  CSRtpProcess process;
  SrtpStreamConfig stConfig = {kSsrc, {}};
  memcpy(stConfig.aMasterKey, MasterKeyAndSalt().data(), SrtpCryptoLine::kMasterKeyLength);
  ASSERT_EQ(process.AddStream(&stConfig), 0);
  Bytes vOut;
  EXPECT_NE(UnpackExact(&process, vLong, &vOut), 0);
}

// AddStream returns 0 even when it has no slot left, so its result cannot show the limit; only the
// packets do. If the repeated SSRC 2 took a slot of its own, SSRC 3 would find none and its packet
// would be refused.
TEST(SrtpProcessTest, ThreeSlotsAtMostAndOneStreamPerSsrc) {
  ReferenceProtector stSender(MasterKeyAndSalt());
  CSRtpProcess process;
  EXPECT_NE(process.AddStream(nullptr), 0);
  SrtpStreamConfig stConfig = {0, {}};
  memcpy(stConfig.aMasterKey, MasterKeyAndSalt().data(), SrtpCryptoLine::kMasterKeyLength);
  for (uint32_t uSsrc : {1u, 2u, 2u, 3u, 4u}) {
    stConfig.uSsrc = uSsrc;
    EXPECT_EQ(process.AddStream(&stConfig), 0);
  }
  Bytes vOut;
  // One sender serves all three SSRCs, as Protect reads the SSRC from the packet. Sequence 1
  // passes three times because each stream has its own replay state.
  for (uint32_t uSsrc : {1u, 2u, 3u}) {
    EXPECT_EQ(UnpackExact(&process, stSender.Protect(PlainRtp(1, uSsrc, 9)), &vOut), 0);
  }
  EXPECT_NE(UnpackExact(&process, stSender.Protect(PlainRtp(1, 4, 9)), &vOut), 0);
}

// libsrtp2 is shared with the host: whatever the host did with it before, a
// stream is set up and its packets pass.
TEST(SrtpProcessTest, StreamsSetUpWhateverTheHostDidWithLibsrtp) {
  struct HostStep {
    const char* pszName;
    srtp_err_status_t (*pfnStep)();
  };
  // The steps build on each other: each starts from the library state left by the one before, so
  // the list must keep its order.
  const HostStep aSteps[] = {
      {"the host initialised it", &srtp_init},
      {"the host initialised it once more", &srtp_init},
      {"the host shut it down", &srtp_shutdown},
      {"the host initialised it after a shut-down", &srtp_init},
  };
  ReferenceProtector stSender(MasterKeyAndSalt());
  Bytes vPlain = PlainRtp(3, kSsrc, 64);
  for (const HostStep& stStep : aSteps) {
    SCOPED_TRACE(stStep.pszName);
    // The status is ignored, since what counts is whether a stream can be set up afterwards. The
    // process below is destroyed at the end of the pass, so no session of this test is alive when
    // the host shuts the library down.
    stStep.pfnStep();
    CSRtpProcess process;
    SrtpStreamConfig stConfig = {kSsrc, {}};
    memcpy(stConfig.aMasterKey, MasterKeyAndSalt().data(), SrtpCryptoLine::kMasterKeyLength);
    ASSERT_EQ(process.AddStream(&stConfig), 0);
    Bytes vOut;
    EXPECT_EQ(UnpackExact(&process, stSender.Protect(vPlain), &vOut), 0);
    EXPECT_EQ(vOut, vPlain);
  }
}

// The receiver of a crypto line takes as its stream the SSRC of the first
// packet that authenticates with the key; what comes before it is dropped
// and leaves no trace.
TEST(SrtpReceiverTest, TheStreamIsTheFirstPacketThatAuthenticates) {
  Bytes vOtherKey = MasterKeyAndSalt();
  // One changed byte of the master key gives other session keys, so a forger's packet is well
  // formed but fails authentication.
  vOtherKey[0] ^= 0xFF;
  ReferenceProtector stSender(MasterKeyAndSalt()), stForger(vOtherKey);
  Sent stFirst = Good(stSender, PlainRtp(100, kSsrc, 400));
  Sent stSecond = Good(stSender, PlainRtp(101, kSsrc, 400));
  Bytes vFlipped = stFirst.vWire;
  vFlipped[20] ^= 0x01;
  Bytes vBareHeader(stFirst.vWire.begin(), stFirst.vWire.begin() + 12);
  // Twelve bytes have no room for a tag. Byte 11 is the low byte of the SSRC, so the header names
  // 0xCAFEBABF instead of 0xCAFEBABE.
  vBareHeader[11] ^= 0x01;
  // Each case would catch a receiver that acts before authenticating. Forged sequence 100 of the
  // real SSRC must not enter the replay window, or the genuine 100 would be dropped. Four forged
  // SSRCs are one more than the slots, so a stream added per attempt would leave none for the real
  // one. In the last case the packet has the right key, yet the stream is already taken.
  const UnpackCase aCases[] = {
      {"a forged packet of another SSRC first",
       {Bad(stForger.Protect(PlainRtp(7, kSsrc + 1, 400))), stFirst, stSecond}},
      {"a forged packet of the stream's SSRC first",
       {Bad(stForger.Protect(PlainRtp(100, kSsrc, 400))), stFirst, stSecond}},
      {"the first packet altered, then the genuine one", {Bad(vFlipped), stFirst, stSecond}},
      {"a bare header of another SSRC first", {Bad(vBareHeader), stFirst, stSecond}},
      {"more forged SSRCs than slots first",
       {Bad(stForger.Protect(PlainRtp(1, 1, 40))), Bad(stForger.Protect(PlainRtp(1, 2, 40))),
        Bad(stForger.Protect(PlainRtp(1, 3, 40))), Bad(stForger.Protect(PlainRtp(1, 4, 40))), stFirst, stSecond}},
      {"a genuine packet of another SSRC after the stream is taken",
       {stFirst, Bad(stSender.Protect(PlainRtp(5, kSsrc + 1, 40))), stSecond}},
  };
  const std::string strLine = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + Base64Of(MasterKeyAndSalt());
  for (const UnpackCase& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    const char* pszRefusal = nullptr;
    // A new receiver for each case, as the choice of the stream lasts as long as the receiver.
    std::unique_ptr<ISrtpReceiver> receiver(CreateSrtpReceiver(strLine.c_str(), 0, &pszRefusal));
    ASSERT_TRUE(receiver);
    for (size_t i = 0; i < stCase.vSent.size(); ++i) {
      SCOPED_TRACE(i);
      // Unprotect works in place, so it gets a copy and the case keeps its wire bytes.
      Bytes vPacket = stCase.vSent[i].vWire;
      uint32_t uLen = static_cast<uint32_t>(vPacket.size());
      int32_t iRet = receiver->Unprotect(vPacket.data(), &uLen);
      if (stCase.vSent[i].bDelivered) {
        // A failure here ends the test, because the packets after it depend on this stream having
        // been taken.
        ASSERT_EQ(iRet, 0);
        EXPECT_EQ(Bytes(vPacket.begin(), vPacket.begin() + uLen), stCase.vSent[i].vPlain);
      } else {
        EXPECT_NE(iRet, 0);
      }
    }
  }
}

struct CryptoLineCase {
  const char* pszName;
  std::string strLine;
  bool bTaken;
};

TEST(SrtpCryptoLineTest, OnlyOneInlineKeyOfTheFixedSuite) {
  const std::string strKey = Base64Of(MasterKeyAndSalt());
  const std::string strHead = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:";
  // The malformed keys are measured from the 40-character text. 36 characters with "AA==" are 40
  // long again but decode to only 28 bytes, so counting characters is not enough. 36 alone give 27
  // bytes, and four extra give 33. The case with "*" keeps the length and breaks only the
  // alphabet.
  const CryptoLineCase aCases[] = {
      {"good", strHead + strKey, true},
      {"good with a lifetime", strHead + strKey + "|2^31", true},
      {"good with KDR=0 and another session parameter", strHead + strKey + " KDR=0 FEC_ORDER=FEC_SRTP", true},
      {"32-bit tag suite", "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + strKey, false},
      {"AES-256 suite", "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:" + strKey, false},
      {"MKI", strHead + strKey + "|2^20|1:4", false},
      {"MKI without a lifetime", strHead + strKey + "|1:4", false},
      {"two keys", strHead + strKey + ";inline:" + strKey, false},
      {"KDR=1", strHead + strKey + " KDR=1", false},
      {"KDR=10", strHead + strKey + " KDR=10", false},
      {"not Base64", strHead + strKey.substr(0, 39) + "*", false},
      {"padded short key", strHead + strKey.substr(0, 36) + "AA==", false},
      {"too short", strHead + strKey.substr(0, 36), false},
      {"too long", strHead + strKey + "AAAA", false},
      {"no inline key", "a=crypto:1 AES_CM_128_HMAC_SHA1_80 uri:http://x/" + strKey, false},
      {"no tag", "a=crypto: AES_CM_128_HMAC_SHA1_80 inline:" + strKey, false},
  };
  for (const CryptoLineCase& stCase : aCases) {
    SCOPED_TRACE(stCase.pszName);
    uint8_t aKey[SrtpCryptoLine::kMasterKeyLength] = {};
    const char* pszRefusal = nullptr;
    bool bTaken = SrtpCryptoLine::Parse(stCase.strLine.c_str(), aKey, &pszRefusal);
    EXPECT_EQ(bTaken, stCase.bTaken);
    if (bTaken) {
      EXPECT_EQ(Bytes(aKey, aKey + sizeof(aKey)), MasterKeyAndSalt());
    } else {
      // This must hold before the pointer is made into a string. The eight characters searched for
      // encode the first 6 bytes of the key.
      ASSERT_NE(pszRefusal, nullptr);
      // The reason never carries key text.
      EXPECT_EQ(std::string(pszRefusal).find(strKey.substr(0, 8)), std::string::npos);
    }
  }
}

// ---- through the subsession ---------------------------------------------------------

using mediatest::MediaHandle;
using mediatest::MediaSessionFixture;
using mediatest::SubsessionRecorder;

// The crypto line follows the m= line and so belongs to the media section. Payload type 96 is the
// one PlainRtp writes. The argument comes without its line end, which is added here.
std::string SrtpSdp(const std::string& strCryptoLine) {
  return "v=0\r\nm=video 0 RTP/SAVP 96\r\na=rtpmap:96 H264/90000\r\n" + strCryptoLine + "\r\n";
}

TEST(SrtpSubsessionTest, DeliversOnlyVerifiedPlainPackets) {
  // A key ending in zero bytes must be taken whole.
  Bytes vKey = MasterKeyAndSalt();
  // These are the last two salt bytes. A decoder that took zero bytes as the end would give 28
  // bytes instead of 30. The sender is built from the same changed key.
  vKey[28] = vKey[29] = 0;
  ReferenceProtector stSender(vKey);
  MediaHandle handle;
  MediaSessionFixture session(&handle, SrtpSdp("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + Base64Of(vKey)));
  SubsessionRecorder recorder;
  recorder.Attach(session.Subsession(0));
  Bytes vFirst = PlainRtp(1, kSsrc, 100), vSecond = PlainRtp(2, kSsrc, 100);
  // Protect has no state, so the second packet is byte for byte a replay of the first. The third
  // shares sequence 2 with the fourth but has another SSRC, and must not cost the fourth its
  // place.
  std::vector<Bytes> vWire = {stSender.Protect(vFirst), stSender.Protect(vFirst),
                              stSender.Protect(PlainRtp(2, kSsrc + 1, 100)), stSender.Protect(vSecond)};
  for (Bytes& v : vWire) session.Subsession(0)->OutRTPData(v.data(), static_cast<uint32_t>(v.size()));
  std::vector<SubsessionRecorder::Packet> vGot = recorder.Packets();
  ASSERT_EQ(vGot.size(), 2u);
  EXPECT_EQ(vGot[0].vBytes, vFirst);
  EXPECT_EQ(vGot[1].vBytes, vSecond);
  // Dropped packets are not reported to the host; a replay or a foreign SSRC is no error of the
  // session.
  EXPECT_TRUE(handle.m_host.Codes().empty());
}

TEST(SrtpSubsessionTest, RefusedCryptoLinePlaysNothingAndIsReported) {
  ReferenceProtector stSender(MasterKeyAndSalt());
  const std::string strKey = Base64Of(MasterKeyAndSalt());
  // The last element is made a std::string explicitly because the list needs one element type, and
  // the two sums before it are strings already.
  for (const std::string& strLine : {"a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + strKey,
                                     "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + strKey + "|2^20|1:4",
                                     std::string("a=tool:no crypto line")}) {
    SCOPED_TRACE(strLine);
    MediaHandle handle;
    MediaSessionFixture session(&handle, SrtpSdp(strLine));
    handle.ResetReports();
    SubsessionRecorder recorder;
    recorder.Attach(session.Subsession(0));
    for (uint16_t uSeq = 1; uSeq <= 3; ++uSeq) {
      Bytes v = stSender.Protect(PlainRtp(uSeq, kSsrc, 100));
      session.Subsession(0)->OutRTPData(v.data(), static_cast<uint32_t>(v.size()));
    }
    EXPECT_EQ(recorder.PacketCount(), 0u);
    // The whole list is compared: three packets lead to exactly one report, not to one each.
    EXPECT_EQ(handle.m_host.Codes(), std::vector<uint32_t>{kReportRtspSrtpRefused});
  }
}

}  // namespace

/*
 * Creates and holds a Diffie-Hellman key pair through OpenSSL and hands out its public key as
 * big-endian bytes. Init builds the group from a fixed prime and generator, then generates the
 * pair from that group; CopyPubKey works only after an Init that succeeded. Copies of a wrapper
 * share one reference-counted pair until either of them runs Init again or is destroyed.
 */
#include "vqc_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace {

// The 1024-bit MODP prime (RFC 2409, group 2).
const char kPrime1024[] =
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
    "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff";

// The 2048-bit MODP prime (RFC 3526, group 14), with a leading zero byte.
const char kPrime2048[] =
    "00"
    "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
    "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
    "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece45b3dc2007cb8a163bf0598da48361c55d39a69163fa8fd24cf5f"
    "83655d23dca3ad961c62f356208552bb9ed529077096966d670c354e4abc9804f1746c08ca18217c32905e462e36ce3b"
    "e39e772c180e86039b2783a2ec07a28fb5c55df06f4c52c9de2bcbf6955817183995497cea956ae515d2261898fa0510"
    "15728e5a8aacaa68ffffffffffffffff";

const unsigned long kGenerator = 2;

// The group parameters p and g as a key of its own.
EVP_PKEY* MakeGroup(EVP_PKEY_CTX* pContext, const BIGNUM* pPrime, const BIGNUM* pGenerator) {
  // Stays null when a step fails, and that is the only failure signal the caller gets. The free
  // calls below accept null, so no step needs its own exit.
  EVP_PKEY* pGroup = nullptr;
  OSSL_PARAM_BLD* pBuild = OSSL_PARAM_BLD_new();
  OSSL_PARAM* pParams = nullptr;
  if (pBuild && OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_FFC_P, pPrime) &&
      OSSL_PARAM_BLD_push_BN(pBuild, OSSL_PKEY_PARAM_FFC_G, pGenerator)) {
    pParams = OSSL_PARAM_BLD_to_param(pBuild);
  }
  if (pParams && EVP_PKEY_fromdata_init(pContext) == 1) {
    EVP_PKEY_fromdata(pContext, &pGroup, EVP_PKEY_KEY_PARAMETERS, pParams);
  }
  OSSL_PARAM_free(pParams);
  OSSL_PARAM_BLD_free(pBuild);
  return pGroup;
}

// The private-key length counts only here: key parameters made from data drop it.
EVP_PKEY* GenerateKeyPair(EVP_PKEY* pGroup, int iPrivateKeyBits) {
  EVP_PKEY* pKeyPair = nullptr;
  EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new_from_pkey(nullptr, pGroup, nullptr);
  // The array stores the address of iPrivateKeyBits, not its value, so the variable must live
  // until the parameters have been set on the context.
  OSSL_PARAM aParams[] = {OSSL_PARAM_construct_int(OSSL_PKEY_PARAM_DH_PRIV_LEN, &iPrivateKeyBits),
                          OSSL_PARAM_construct_end()};
  if (pContext && EVP_PKEY_keygen_init(pContext) == 1 && EVP_PKEY_CTX_set_params(pContext, aParams) == 1) {
    EVP_PKEY_keygen(pContext, &pKeyPair);
  }
  EVP_PKEY_CTX_free(pContext);
  return pKeyPair;
}

}  // namespace

// No key exists yet; until Init succeeds, CopyPubKey returns false.
CryptoWrapper::CryptoWrapper(int bits, int privateKeyLength)
    : m_iKeyBits(bits), m_pKeyPair(nullptr), m_iPrivateKeyBits(privateKeyLength) {}

CryptoWrapper::CryptoWrapper(const CryptoWrapper& other)
    : m_iKeyBits(other.m_iKeyBits), m_pKeyPair(other.m_pKeyPair), m_iPrivateKeyBits(other.m_iPrivateKeyBits) {
  // Both wrappers will free the pair in Cleanup, so the copy needs a reference of its own.
  if (m_pKeyPair) {
    EVP_PKEY_up_ref(m_pKeyPair);
  }
}

CryptoWrapper& CryptoWrapper::operator=(const CryptoWrapper& other) {
  EVP_PKEY* pKeyPair = other.m_pKeyPair;  // taken before Cleanup, so self-assignment keeps the pair
  if (pKeyPair) {
    EVP_PKEY_up_ref(pKeyPair);
  }
  Cleanup();
  m_iKeyBits = other.m_iKeyBits;
  m_pKeyPair = pKeyPair;
  m_iPrivateKeyBits = other.m_iPrivateKeyBits;
  return *this;
}

CryptoWrapper::~CryptoWrapper() { Cleanup(); }

void CryptoWrapper::Cleanup() {
  EVP_PKEY_free(m_pKeyPair);
  // Without the reset, the next Init or the destructor would release the same reference again.
  m_pKeyPair = nullptr;
}

int CryptoWrapper::Init() {
  // The old pair goes first, so a failed Init leaves no key at all rather than the previous one.
  Cleanup();
  EVP_PKEY_CTX* pContext = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  if (!pContext) {
    return -1;
  }
  int iResult = 0;
  BIGNUM* pPrime = nullptr;
  BIGNUM* pGenerator = nullptr;
  EVP_PKEY* pGroup = nullptr;
  // Every size other than 2048 selects the 1024-bit prime. BN_hex2bn allocates the number because
  // pPrime is null.
  if (!BN_hex2bn(&pPrime, m_iKeyBits == 2048 ? kPrime2048 : kPrime1024)) {
    iResult = -2;
  } else if (!(pGenerator = BN_new())) {
    iResult = -3;
  } else if (!BN_set_word(pGenerator, kGenerator)) {
    iResult = -4;
  } else if (!(pGroup = MakeGroup(pContext, pPrime, pGenerator)) ||
             !(m_pKeyPair = GenerateKeyPair(pGroup, m_iPrivateKeyBits))) {
    iResult = -5;
  }
  // The pair stays usable after the group it was generated from is released. On an early failure
  // some of these pointers are still null, which the free functions accept.
  EVP_PKEY_free(pGroup);
  BN_free(pGenerator);
  BN_free(pPrime);
  EVP_PKEY_CTX_free(pContext);
  return iResult;
}

bool CryptoWrapper::CopyPubKey(unsigned char* out, int size) {
  if (!m_pKeyPair) {
    return false;
  }
  // Null makes OpenSSL allocate the number, which is then freed here.
  BIGNUM* pPublic = nullptr;
  if (EVP_PKEY_get_bn_param(m_pKeyPair, OSSL_PKEY_PARAM_PUB_KEY, &pPublic) != 1) {
    return false;
  }
  bool bCopied = CopyKey(pPublic, out, size);
  BN_free(pPublic);
  return bCopied;
}

bool CryptoWrapper::CopyKey(BIGNUM* number, unsigned char* out, int size) {
  // Rounds the bits up to whole bytes: 1017 bits need 128 bytes, 1016 need 127. The key is written
  // without padding and its length is not reported, so a larger buffer keeps its remaining bytes
  // unchanged.
  int iLen = (BN_num_bits(number) + 7) / 8;
  if (iLen < 1 || size < 1 || iLen > size || !out) {
    return false;
  }
  return BN_bn2bin(number, out) == iLen;
}

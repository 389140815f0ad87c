/* Diffie-Hellman key pair and HMAC-SHA256 of libvqc (C++). */
#ifndef VQC_CRYPTO_H
#define VQC_CRYPTO_H

#if defined(_WIN32) && defined(VQC_BUILDING_DLL)
#define VQC_CRYPTO_API __declspec(dllexport)
#elif defined(_WIN32)
#define VQC_CRYPTO_API __declspec(dllimport)
#elif defined(__GNUC__)
#define VQC_CRYPTO_API __attribute__((visibility("default")))
#else
#define VQC_CRYPTO_API
#endif

typedef struct bignum_st BIGNUM;
typedef struct evp_pkey_st EVP_PKEY;

// A Diffie-Hellman key pair over generator 2: a 2048-bit key size uses the
// 2048-bit MODP group, any other the 1024-bit one. Copies share the key pair;
// the last one destroyed frees it.
class VQC_CRYPTO_API CryptoWrapper {
 public:
  CryptoWrapper(int bits, int privateKeyLength);
  CryptoWrapper(const CryptoWrapper& other);
  CryptoWrapper& operator=(const CryptoWrapper& other);
  virtual ~CryptoWrapper();

  // Generates a new key pair: 0, or below 0 on failure (-1 no context,
  // -2 bad prime, -3 and -4 no generator, -5 key generation failed).
  int Init();
  // Writes the public key's big-endian bytes (no leading zeros) to the start
  // of out: false without a key pair or when it needs more than size bytes.
  bool CopyPubKey(unsigned char* out, int size);

 private:
  void Cleanup();
  bool CopyKey(BIGNUM* number, unsigned char* out, int size);

  int m_iKeyBits;
  EVP_PKEY* m_pKeyPair;  // shared between copies by reference count; null until Init
  int m_iPrivateKeyBits;
};

// Writes the 32-byte HMAC-SHA256 of data under key to out.
VQC_CRYPTO_API void HMACsha256(const void* data, unsigned int dataLength, const void* key, unsigned int keyLength,
                               void* out);

#endif

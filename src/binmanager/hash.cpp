#include "binmanager/hash.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/dynlib.hpp"
#include "base/fs.hpp"
#include "base/sha256.hpp"
#include "base/strings.hpp"

namespace quillmere::binmanager {

namespace {

// OpenSSL and libsodium are opened on first use: only downloads are verified
// with them, and every other start is spared loading them.
#define QM_CRYPTO_FUNCTIONS(X) \
  X(md_fetch, EVP_MD_fetch)    \
  X(md_free, EVP_MD_free)      \
  X(ctx_new, EVP_MD_CTX_new)   \
  X(ctx_free, EVP_MD_CTX_free) \
  X(init, EVP_DigestInit_ex2)  \
  X(update, EVP_DigestUpdate)  \
  X(final, EVP_DigestFinal_ex) \
  X(get_error, ERR_get_error)  \
  X(error_string, ERR_error_string_n)
QM_DYNLIB_API(CryptoApi, QM_CRYPTO_FUNCTIONS);

Result<const CryptoApi*> loadCrypto() {
  return dynlib::Load<CryptoApi>({"libcrypto.so.3", "libcrypto.3.dylib", "libcrypto.so"},
                                 "libcrypto");
}

#define QM_SODIUM_FUNCTIONS(X)              \
  X(init, sodium_init)                      \
  X(hash_init, crypto_generichash_init)     \
  X(hash_update, crypto_generichash_update) \
  X(hash_final, crypto_generichash_final)
QM_DYNLIB_API(SodiumApi, QM_SODIUM_FUNCTIONS);

Status initSodium(const SodiumApi& api) {
  if (api.init() < 0) return Fail("libsodium initialisation failed");
  return Ok();
}

Result<const SodiumApi*> loadSodium() {
  return dynlib::Load<SodiumApi>({"libsodium.so.23", "libsodium.23.dylib", "libsodium.so"},
                                 "libsodium", initSodium);
}

class EvpHasher final : public Hasher {
 public:
  EvpHasher(const CryptoApi* api, EVP_MD* md, EVP_MD_CTX* ctx) : api_(api), md_(md), ctx_(ctx) {}
  ~EvpHasher() override {
    api_->ctx_free(ctx_);
    api_->md_free(md_);
  }
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;

  void Update(std::string_view data) override { api_->update(ctx_, data.data(), data.size()); }
  std::string HexDigest() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    api_->final(ctx_, out, &n);
    return strings::Hex(std::string_view(reinterpret_cast<const char*>(out), n));
  }

 private:
  const CryptoApi* api_;
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

class Blake2bHasher final : public Hasher {
 public:
  explicit Blake2bHasher(const SodiumApi* api) : api_(api) {
    api_->hash_init(&state_, nullptr, 0, kSize);
  }
  void Update(std::string_view data) override {
    api_->hash_update(&state_, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  }
  std::string HexDigest() override {
    unsigned char out[kSize];
    api_->hash_final(&state_, out, kSize);
    return strings::Hex(std::string_view(reinterpret_cast<const char*>(out), kSize));
  }

 private:
  static constexpr size_t kSize = 32;
  const SodiumApi* api_;
  crypto_generichash_state state_{};
};

std::string opensslError(const CryptoApi& api) {
  unsigned long e = api.get_error();
  if (e == 0) return "digest unavailable";
  char buf[256];
  api.error_string(e, buf, sizeof buf);
  return buf;
}

Result<std::unique_ptr<Hasher>> newEvp(const char* algorithm, std::string_view hashType) {
  std::string phrase = "failed to calculate " + std::string(hashType);
  const CryptoApi* api = TRY_WRAP(loadCrypto(), phrase);
  EVP_MD* md = api->md_fetch(nullptr, algorithm, nullptr);
  if (!md) return Fail(phrase + ": " + opensslError(*api));
  EVP_MD_CTX* ctx = api->ctx_new();
  if (!ctx || api->init(ctx, md, nullptr) != 1) {
    api->ctx_free(ctx);
    api->md_free(md);
    return Fail(phrase + ": " + opensslError(*api));
  }
  return std::unique_ptr<Hasher>(new EvpHasher(api, md, ctx));
}

}  // namespace

Result<std::unique_ptr<Hasher>> NewHasher(std::string_view hashType) {
  if (hashType == "md5") return newEvp("MD5", hashType);
  if (hashType == "sha1") return newEvp("SHA1", hashType);
  if (hashType == "sha256") return newEvp("SHA256", hashType);
  if (hashType == "sha384") return newEvp("SHA384", hashType);
  if (hashType == "sha512") return newEvp("SHA512", hashType);
  if (hashType == "blake2b") {
    const SodiumApi* api = TRY_WRAP(loadSodium(), "failed to create blake2b hasher");
    return std::unique_ptr<Hasher>(new Blake2bHasher(api));
  }
  return Fail("unsupported hash type: " + std::string(hashType));
}

Result<std::string> HashFileHex(const std::string& path, std::string_view hashType) {
  auto hasher = TRY(NewHasher(hashType));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + fs::ErrnoText(errno));
  auto read = fs::ReadPieces(fd, path, -1, [&](std::string_view b) { hasher->Update(b); });
  ::close(fd);
  if (!read) return FailWrap(read.error(), "failed to calculate " + std::string(hashType));
  return hasher->HexDigest();
}

std::string Sha256Hex(std::string_view data) { return sha256::HexOf(data); }

Result<std::string> Blake2b256Hex(std::string_view data) {
  auto h = TRY(NewHasher("blake2b"));
  h->Update(data);
  return h->HexDigest();
}

}  // namespace quillmere::binmanager

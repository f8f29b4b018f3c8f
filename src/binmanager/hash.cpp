#include "binmanager/hash.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace quillmere::binmanager {

namespace {

class EvpHasher final : public Hasher {
 public:
  EvpHasher(EVP_MD* md, EVP_MD_CTX* ctx) : md_(md), ctx_(ctx) {}
  ~EvpHasher() override {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  EvpHasher(const EvpHasher&) = delete;
  EvpHasher& operator=(const EvpHasher&) = delete;

  void Update(std::string_view data) override { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  std::string HexDigest() override {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, out, &n);
    return strings::Hex(std::string_view(reinterpret_cast<const char*>(out), n));
  }

 private:
  EVP_MD* md_;
  EVP_MD_CTX* ctx_;
};

class Blake2bHasher final : public Hasher {
 public:
  Blake2bHasher() { crypto_generichash_init(&state_, nullptr, 0, kSize); }
  void Update(std::string_view data) override {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                              data.size());
  }
  std::string HexDigest() override {
    unsigned char out[kSize];
    crypto_generichash_final(&state_, out, kSize);
    return strings::Hex(std::string_view(reinterpret_cast<const char*>(out), kSize));
  }

 private:
  static constexpr size_t kSize = 32;
  crypto_generichash_state state_{};
};

std::string opensslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "digest unavailable";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

Result<std::unique_ptr<Hasher>> newEvp(const char* algorithm, std::string_view hashType) {
  EVP_MD* md = EVP_MD_fetch(nullptr, algorithm, nullptr);
  if (!md) return Fail("failed to calculate " + std::string(hashType) + ": " + opensslError());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex2(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return Fail("failed to calculate " + std::string(hashType) + ": " + opensslError());
  }
  return std::unique_ptr<Hasher>(new EvpHasher(md, ctx));
}

}  // namespace

Result<std::unique_ptr<Hasher>> NewHasher(std::string_view hashType) {
  if (hashType == "md5") return newEvp("MD5", hashType);
  if (hashType == "sha1") return newEvp("SHA1", hashType);
  if (hashType == "sha256") return newEvp("SHA256", hashType);
  if (hashType == "sha384") return newEvp("SHA384", hashType);
  if (hashType == "sha512") return newEvp("SHA512", hashType);
  if (hashType == "blake2b") {
    if (sodium_init() < 0)
      return Fail("failed to create blake2b hasher: libsodium initialisation failed");
    return std::unique_ptr<Hasher>(new Blake2bHasher());
  }
  return Fail("unsupported hash type: " + std::string(hashType));
}

Result<std::string> HashFileHex(const std::string& path, std::string_view hashType) {
  auto hasher = TRY(NewHasher(hashType));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + fs::ErrnoText(errno));
  std::string buf(1 << 20, '\0');
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail("failed to calculate " + std::string(hashType) + ": read " + path + ": " +
                  fs::ErrnoText(err));
    }
    if (n == 0) break;
    hasher->Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  return hasher->HexDigest();
}

std::string Sha256Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return strings::Hex(std::string_view(reinterpret_cast<const char*>(out), n));
}

Result<std::string> Blake2b256Hex(std::string_view data) {
  auto h = TRY(NewHasher("blake2b"));
  h->Update(data);
  return h->HexDigest();
}

}  // namespace quillmere::binmanager

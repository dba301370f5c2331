// SHA-256 from OpenSSL's libcrypto, which chooses its code for the processor (the SHA
// extensions, AVX2, ...) when it starts.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

#include "os/sha256.h"

namespace os {
namespace {

// Fetched once: a digest named per hash would be looked up in the provider store every time.
// No configuration file is read: hashing needs none, and one named by the environment could
// load modules into the process.
const EVP_MD* sha256() {
  static EVP_MD* const md = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  }();
  return md;
}

IoError failure() {
  char text[256] = "no reason given";
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, text, sizeof text);
  }
  ERR_clear_error();
  return IoError::custom(ErrorKind::Other, std::string("SHA-256 failed in libcrypto: ") + text);
}

}  // namespace

struct Sha256Hasher::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool failed = false;

  State() { start(); }
  ~State() { EVP_MD_CTX_free(context); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void start() {
    failed = context == nullptr || sha256() == nullptr ||
             EVP_DigestInit_ex(context, sha256(), nullptr) != 1;
  }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
  if (state_->failed || bytes.empty()) return;
  state_->failed = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1;
}

Result<Sha256Digest> Sha256Hasher::finish() {
  Sha256Digest digest{};
  unsigned int size = 0;
  const bool done = !state_->failed &&
                    EVP_DigestFinal_ex(state_->context, digest.data(), &size) == 1 &&
                    size == digest.size();
  Result<Sha256Digest> result = done ? Result<Sha256Digest>(digest) : std::unexpected(failure());
  state_->start();
  return result;
}

}  // namespace os

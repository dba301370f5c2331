// SHA-256 from the system's CNG (bcrypt.dll), which uses the processor's SHA instructions where
// it has them.
#include "os/sha256.h"

#include <algorithm>

#include "os/win32/win32.h"

// These two need <windows.h> before them.
#include <bcrypt.h>
#include <winternl.h>

namespace os {
namespace {

// Opened once: opening the algorithm is the costly step of CNG; hashes made from it are cheap.
BCRYPT_ALG_HANDLE algorithm(NTSTATUS& status) {
  static NTSTATUS opened = 0;
  static const BCRYPT_ALG_HANDLE handle = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    opened = ::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    return BCRYPT_SUCCESS(opened) ? h : nullptr;
  }();
  status = opened;
  return handle;
}

}  // namespace

struct Sha256Hasher::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = 0;  // the first failure, kept until the digest is asked for

  State() { start(); }
  ~State() { stop(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void start() {
    const BCRYPT_ALG_HANDLE alg = algorithm(status);
    if (alg != nullptr) status = ::BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
  }
  void stop() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    hash = nullptr;
  }
  bool failed() const { return !BCRYPT_SUCCESS(status); }
};

Sha256Hasher::Sha256Hasher() : state_(std::make_unique<State>()) {}
Sha256Hasher::Sha256Hasher(Sha256Hasher&&) noexcept = default;
Sha256Hasher& Sha256Hasher::operator=(Sha256Hasher&&) noexcept = default;
Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::update(std::string_view bytes) {
  // Lengths are 32-bit here.
  constexpr std::size_t kMost = std::size_t{1} << 30;
  while (!bytes.empty() && !state_->failed()) {
    const std::size_t part = std::min(bytes.size(), kMost);
    // CNG takes the input as non-const but only reads it.
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    state_->status = ::BCryptHashData(state_->hash, data, static_cast<ULONG>(part), 0);
    bytes.remove_prefix(part);
  }
}

Result<Sha256Digest> Sha256Hasher::finish() {
  Sha256Digest digest{};
  if (!state_->failed()) {
    state_->status =
        ::BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  }
  Result<Sha256Digest> result = digest;
  if (state_->failed()) {
    result =
        std::unexpected(IoError::system(static_cast<int>(::RtlNtStatusToDosError(state_->status))));
  }
  // A finished hash cannot take more bytes: the next one is a new hash.
  state_->stop();
  state_->start();
  return result;
}

}  // namespace os

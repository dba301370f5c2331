// The readers of a release's signed list: minisign's public key and signature files and
// sha256sum's list take any bytes; what they accept reads back the same once written out again;
// and against a real key, list and signatures made by minisign, nothing but the signed list, its
// own signatures and the real key verify. The signing time in a trusted comment, and the record of
// the installed release's, read back as they are written.

#include <sodium/utils.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "release/minisign.h"
#include "release/sha256_sums.h"
#include "release/signed_sums.h"
#include "release/signing_time.h"
#include "transaction/release_record.h"

namespace {

using namespace quill::updater;

// Made with `minisign -G -W`, `minisign -S -t "fuzz release"` and the same with `-l`.
constexpr std::string_view kKey =
    "untrusted comment: minisign public key 4D05BC5B7D591D0F\n"
    "RWQPHVl9W7wFTYFmGw4rXi7pKHze/VibQg+gse01gpP8BWH20XXdsQHF\n";
constexpr std::string_view kList =
    "221dd9a75970db077b86f8a4b7a3ea9645dad8c532e27f8cae0fbd940674fa0f  quill\n"
    "031367a228e32b9f20ac4d70a1d79597655340bd8966f8ec741c55a9b02c8a35 *lib/x.so\n";
constexpr std::string_view kSignatures[] = {
    "untrusted comment: signature from minisign secret key\n"
    "RUQPHVl9W7wFTe04mWycmFv8ysgiRJ3DronQs0zEpIA/"
    "oxzV1vw2rUAoTutgeDCIqSP6tqwd7eBlLsTm2kH6U2UWjLeLUpI"
    "wOAo=\n"
    "trusted comment: fuzz release\n"
    "x/uOj3mL/KzA7Qhu96WJZpBJyk479Yk9pxA029rYPu/J2YM3sWqUGrIgR9LhZXAAriQ3l7OSlFz49xMx8OwnAA==\n",
    "untrusted comment: signature from minisign secret key\n"
    "RWQPHVl9W7wFTdNIQzbZOj5+5nPVJtslILkSeUegaAyNBhxsAHXaMsHUGod98FYiGwa95irzVL/vgCQUp6gcqm5v0QJ"
    "3W2tqXgk=\n"
    "trusted comment: fuzz release\n"
    "t2NjbDC/tLCT6PoJdLyMwWvTE0CcDhjljQ6HTat7l65bkJifOQ8FOr7iO60l4D76k/X6dXfr0eCIYOjEasxgBg==\n",
};

void require(bool holds) {
  if (!holds) std::abort();
}

template <class Bytes>
std::string base64(const std::string& head, const Bytes& bytes) {
  std::string raw = head;
  raw.append(bytes.begin(), bytes.end());
  std::string text(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                    raw.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

bool same(const MinisignKey& a, const MinisignKey& b) {
  return a.key_id == b.key_id && a.public_key == b.public_key;
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

std::string written(const MinisignKey& key) {
  return "untrusted comment: k\n" +
         base64("Ed" + std::string(key.key_id.begin(), key.key_id.end()), key.public_key) + "\n";
}

std::string written(const MinisignSignature& s) {
  const std::string head =
      std::string("E") + (s.prehashed ? "D" : "d") + std::string(s.key_id.begin(), s.key_id.end());
  return "untrusted comment: s\n" + base64(head, s.signature) +
         "\ntrusted comment: " + s.trusted_comment + "\n" + base64("", s.global_signature) + "\n";
}

// A list as sha256sum writes it: names with "\\", "\n" or "\r" escaped on a line marked "\\".
std::string written(const Sha256Sums& sums) {
  std::string text;
  for (const auto& [name, digest] : sums) {
    std::string escaped;
    for (const char c : name) {
      if (c == '\\')
        escaped += "\\\\";
      else if (c == '\n')
        escaped += "\\n";
      else if (c == '\r')
        escaped += "\\r";
      else
        escaped += c;
    }
    if (escaped != name) text += "\\";
    text += to_hex(digest) + "  " + escaped + "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto real_key = read_minisign_key(kKey);
  require(real_key.has_value());

  if (auto key = read_minisign_key(bytes)) {
    const auto again = read_minisign_key(written(*key));
    require(again && same(*again, *key));
    if (verify_signed_sums(bytes, kList, kSignatures[0])) require(same(*key, *real_key));
  }
  if (auto signature = read_minisign_signature(bytes)) {
    const auto again = read_minisign_signature(written(*signature));
    require(again && same(*again, *signature));
    if (verify_signed_sums(kKey, kList, bytes)) {
      bool one_of_them = false;
      for (const auto real : kSignatures) {
        one_of_them = one_of_them || same(*signature, *read_minisign_signature(real));
      }
      require(one_of_them);
    }
  }
  if (auto time = read_signing_time(bytes)) {
    require(*time >= 0 && *time <= kLastSigningTime);
    require(bytes.find("timestamp:") != std::string_view::npos);
    require(read_signing_time("timestamp:" + std::to_string(*time)) == *time);
    require(signing_date(*time, true).size() == 23);
  }
  if (auto recorded = parse_record(bytes)) require(record_text(*recorded) == bytes);
  if (auto sums = read_sha256_sums(bytes)) {
    for (const auto& [name, digest] : *sums) require(!name.empty() && !name.starts_with("./"));
    const auto again = read_sha256_sums(written(*sums));
    require(again && *again == *sums);
    for (const auto signature : kSignatures) {
      if (verify_signed_sums(kKey, bytes, signature)) require(bytes == kList);
    }
  }
  return 0;
}

/*
 * Checks os::Sha256Hasher two ways: against known digests written out here, and against
 * libsodium's one-shot SHA-256 for random input. The hasher gets its input in equal pieces, so a
 * mistake in carrying a part-filled block from one update to the next shows as a wrong digest.
 * Digests are compared as hex text, which makes a failure readable. The last test hashes in a
 * child process, because the OpenSSL setting it tries has to be in place before the process
 * begins.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <iostream>
#include <random>
#include <string>
#include <string_view>

#include "os/child_process.h"
#include "os/sha256.h"
#include "os/text.h"
#include "testing/support.h"

namespace {

// Fed `piece` bytes at a time.
os::Sha256Digest hashed(std::string_view bytes, std::size_t piece) {
  os::Sha256Hasher hasher;
  // The last piece may be short, as substr cuts at the end: 56 bytes in pieces of 50 go in as 50
  // and 6. Empty input makes no update at all, so finish alone must give the digest of nothing.
  // For other input `piece` must be above 0 or the loop never ends.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hasher.update(bytes.substr(at, piece));
  }
  auto digest = hasher.finish();
  EXPECT_TRUE(digest) << digest.error().display();
  // After a failed finish the test goes on with a default digest instead of throwing, so the
  // caller's comparison is still reported.
  return digest.value_or(os::Sha256Digest{});
}

// The reference takes all bytes in one call and so shares none of the piecewise handling under
// test.
os::Sha256Digest libsodium_digest(std::string_view bytes) {
  os::Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  return digest;
}

std::string hex(const os::Sha256Digest& digest) {
  std::string text;
  for (const unsigned char byte : digest) {
    // High half first, in lower case like the expected texts: 0xba gives digit 11, "b", then digit
    // 10, "a".
    static constexpr char kDigits[] = "0123456789abcdef";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

// Every way of cutting the input into equal pieces up to two blocks and one byte.
constexpr std::size_t kLargestPiece = 129;

class Sha256Test : public ::testing::Test {
 protected:
  // sodium_init returns 1 when an earlier test in this process has already called it; only a
  // negative result is a failure.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(Sha256Test, NistVectorsInPiecesOfEverySize) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 8) + " (" + std::to_string(c.message.size()) + " bytes)");
    // The reference is itself held to the known digest, since the other tests rely on it alone.
    EXPECT_EQ(hex(libsodium_digest(c.message)), c.digest);
    // The whole message in a single update; max keeps the piece size at 1 for the empty message.
    EXPECT_EQ(hex(hashed(c.message, std::max<std::size_t>(c.message.size(), 1))), c.digest);
    for (std::size_t piece = 1; piece <= kLargestPiece; ++piece) {
      ASSERT_EQ(hex(hashed(c.message, piece)), c.digest) << "pieces of " << piece;
    }
  }
}

TEST_F(Sha256Test, EveryLengthAcrossTheBlockBoundariesAgreesWithLibsodium) {
  // A fixed seed repeats the same input on each run with one standard library; another library's
  // distribution may draw other lengths.
  std::mt19937 random(20240611);
  std::vector<std::size_t> lengths;
  // 0 to 257 bytes, past four blocks of 64. This takes in 55 and 56, where the padding stops
  // fitting into the last block, and 63, 64 and 65.
  for (std::size_t length = 0; length <= 4 * 64 + 1; ++length) lengths.push_back(length);
  for (int i = 0; i < 16; ++i)
    lengths.push_back(std::uniform_int_distribution<std::size_t>(257, 70000)(random));
  for (const std::size_t length : lengths) {
    std::string bytes(length, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(random());
    const os::Sha256Digest expected = libsodium_digest(bytes);
    for (std::size_t piece = 1; piece <= kLargestPiece; ++piece) {
      ASSERT_EQ(hex(hashed(bytes, piece)), hex(expected))
          << length << " bytes in pieces of " << piece;
    }
  }
}

TEST_F(Sha256Test, EachFinishStartsAfreshAndAMovedHasherGoesOn) {
  os::Sha256Hasher hasher;
  hasher.update("ab");
  // Moved in the middle of a message: the two bytes already taken must come along, or "c" would be
  // hashed alone.
  os::Sha256Hasher moved = std::move(hasher);
  moved.update("c");
  EXPECT_EQ(hex(moved.finish().value()), hex(libsodium_digest("abc")));
  // With no update since the last finish, anything left over from "abc" would show here.
  EXPECT_EQ(hex(moved.finish().value()), hex(libsodium_digest("")));
  moved.update("abc");
  EXPECT_EQ(hex(moved.finish().value()), hex(libsodium_digest("abc")));
}

// Says the digest of "abc", or why there is none.
QUILL_TEST_ROLE(hash_abc) {
  os::Sha256Hasher hasher;
  hasher.update("abc");
  const auto digest = hasher.finish();
  std::cout << (digest ? hex(*digest) : digest.error().display()) << std::endl;
  return 0;
}

// The environment may name an OpenSSL configuration that asks for FIPS properties (every
// digest then fails) and loads a module into the process; hashing reads none.
TEST_F(Sha256Test, AnOpensslConfigurationInTheEnvironmentIsNotRead) {
  quill::testing::ScratchDir scratch;
  const auto config = scratch / "hostile.cnf";
  quill::testing::write_file(config,
                             "openssl_conf = openssl_init\n"
                             "[openssl_init]\n"
                             "alg_section = evp_properties\n"
                             "providers = provider_sect\n"
                             "[evp_properties]\n"
                             "default_properties = fips=yes\n"
                             "[provider_sect]\n"
                             "planted = planted_sect\n"
                             "[planted_sect]\n"
                             "module = " +
                                 os::display_text(scratch / "planted-module.so") +
                                 "\nactivate = 1\n");
  // The child inherits this setting. OpenSSL reads its configuration when it initialises, so
  // setting it in a process that has already hashed could come too late to prove anything.
  quill::testing::EnvOverride env;
  env.set("OPENSSL_CONF", config);
  auto child =
      os::Child::start(quill::testing::self_program(), quill::testing::role_args("hash_abc"));
  ASSERT_TRUE(child) << child.error().display();
  const auto said = child->finish();
  ASSERT_TRUE(said) << said.error().display();
  // Cut at the first line end, which is "\r\n" on Windows. Had hashing failed, the reason would
  // stand here in place of the digest.
  EXPECT_EQ(said->out.substr(0, said->out.find_first_of("\r\n")), hex(libsodium_digest("abc")))
      << said->err;
}

}  // namespace

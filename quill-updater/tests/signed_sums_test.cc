/*
 * Checks that a SHA256SUMS list is accepted with its minisign signature and trusted key, and that
 * altered or malformed input is refused with a specific fault and reason. The fixture hands out
 * key, list and signature as text; the tests alter that text in memory and pass it to
 * verify_signed_sums, which gives either a list of names with digests or an error. A verified list
 * then goes to check_listed with a digest from Sha256Hasher. The list reader, the hasher and the
 * key id spelling are also tested on literals, without the fixture. The tests here write no files,
 * so they can run in any order.
 */
#include "release/signed_sums.h"

#include <gtest/gtest.h>
#include <sodium/utils.h>

#include <cctype>
#include <set>
#include <sstream>

#include "release/minisign.h"
#include "release/sha256.h"
#include "signed_fixtures.h"

namespace {

using namespace quill::updater;
using quill::testing::read_file;

// Each accessor reads its file again and returns a fresh string, so a test can spoil its copy
// without touching the fixture or another case.
class SignedSumsTest : public quill::testing::SignedFixtureTest {
 protected:
  std::string key() { return read_file(signed_dir / "key.pub"); }
  std::string sums() { return read_file(signed_dir / "sums" / "SHA256SUMS"); }
  // The name only picks which file is read. verify_signed_sums gets the text alone, so its
  // messages say SHA256SUMS.minisig even for the legacy or other-key signature.
  std::string signature(const char* name = "SHA256SUMS.minisig") {
    return read_file(signed_dir / "sums" / name);
  }
};

// A key file holding `key_line` under a comment.
std::string key_file(const std::string& key_line) { return "untrusted comment: x\n" + key_line; }

// The hash of a file, fed to the hasher in pieces of `piece` bytes.
Sha256Digest hash_file(const std::filesystem::path& file, std::size_t piece) {
  const std::string bytes = read_file(file);
  Sha256Hasher hasher;
  // `piece` must not be zero, or `at` would never advance. substr clamps the last piece to what is
  // left, and an empty file makes no update at all, giving the digest of empty input.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    hasher.update(std::string_view(bytes).substr(at, piece));
  }
  return hasher.finish().value();
}

TEST_F(SignedSumsTest, ListsSignedInEitherFormVerifyAndGiveSha256sumsHashes) {
  for (const char* form : {"SHA256SUMS.minisig", "SHA256SUMS.legacy.minisig"}) {
    SCOPED_TRACE(form);
    const auto list = verify_signed_sums(key(), sums(), signature(form));
    ASSERT_TRUE(list) << list.error().reason;
    EXPECT_EQ(list->size(), 4u);  // lib/x.so is listed twice, as "./lib/x.so" and " *lib/x.so"
    for (const char* name : {"quill", "lib/x.so"}) {
      // The digest must not depend on how the input is split. SHA-256 works in 64-byte blocks, and
      // 5 does not divide 64, so those pieces straddle block ends; the largest size feeds up to 1
      // MiB in a single update.
      for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1} << 20}) {
        EXPECT_TRUE(
            check_listed(*list, name, hash_file(signed_dir / "sums" / "files" / name, piece)))
            << name;
      }
    }
    // sha256sum writes these two names escaped, so finding them here shows that the list holds the
    // real names, with one backslash and an actual newline.
    EXPECT_TRUE(list->contains("back\\slash"));
    EXPECT_TRUE(list->contains("new\nline"));
  }
}

// A copy of `text` with the byte at `at` changed to another that keeps base64 valid.
std::string flipped(std::string text, std::size_t at) {
  // Picking between two letters guarantees a change whatever was there: 'A' becomes 'B', anything
  // else becomes 'A'. at() throws if the position is outside the text.
  text.at(at) = text[at] == 'A' ? 'B' : 'A';
  return text;
}

std::size_t line_start(const std::string& text, int line) {
  std::size_t at = 0;
  for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  return at;
}

TEST_F(SignedSumsTest, ChangedBytesAndOtherKeysAreRefusedWithTheirReason) {
  const std::string list = sums();
  const std::string sig = signature();
  // "\n": the untrusted comment's own prefix ends in "trusted comment: " too.
  const std::string trusted = "\ntrusted comment: ";
  // Offset of the first character of the trusted comment's own text, past the prefix. Overwriting
  // from here leaves the prefix intact, so the file still parses and the refusal has to come from
  // the global signature.
  const std::size_t comment = sig.find(trusted) + trusted.size();
  std::string renamed_comment = sig;
  renamed_comment.replace(comment, 5, "QUILL");
  // The legacy form's comment is covered by the same global signature.
  std::string legacy_comment = signature("SHA256SUMS.legacy.minisig");
  legacy_comment.replace(legacy_comment.find(trusted) + trusted.size(), 9, "TIMESTAMP");
  // The edits are placed so that the intended check is the one that fails. The signature line
  // encodes 2 bytes of algorithm, 8 of key id, then the signature, so the id ends within digit 13;
  // digit 60 falls in byte 45, well inside the signature, and the fault is BadSignature rather
  // than OtherKey. Byte 3 of the list is a hash digit, and 'A' or 'B' is still hex, so the changed
  // list would parse and only the signature can refuse it.
  const struct {
    const char* what;
    std::string key, list, signature;
    ReleaseFault fault;
    std::string reason;
  } cases[] = {
      {"a byte of the list", key(), flipped(list, 3), sig, ReleaseFault::BadSignature,
       "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"a name in the list", key(), flipped(list, list.find("quill")), sig,
       ReleaseFault::BadSignature, "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"the list cut short", key(), list.substr(0, list.size() - 1), sig,
       ReleaseFault::BadSignature, "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"a byte of the signature", key(), list, flipped(sig, line_start(sig, 1) + 60),
       ReleaseFault::BadSignature, "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"a byte of the legacy signature", key(), list,
       flipped(signature("SHA256SUMS.legacy.minisig"),
               line_start(signature("SHA256SUMS.legacy.minisig"), 1) + 60),
       ReleaseFault::BadSignature, "SHA256SUMS does not match its signature SHA256SUMS.minisig"},
      {"the trusted comment", key(), list, renamed_comment, ReleaseFault::ChangedTrustedComment,
       "the trusted comment of SHA256SUMS.minisig does not match its signature"},
      {"the trusted comment of a legacy signature", key(), list, legacy_comment,
       ReleaseFault::ChangedTrustedComment,
       "the trusted comment of SHA256SUMS.minisig does not match its signature"},
      {"a byte of the global signature", key(), list, flipped(sig, line_start(sig, 3) + 10),
       ReleaseFault::ChangedTrustedComment,
       "the trusted comment of SHA256SUMS.minisig does not match its signature"},
      {"signed by another key", key(), list, signature("SHA256SUMS.other.minisig"),
       ReleaseFault::OtherKey, "SHA256SUMS.minisig was made with key "},
      {"the other key trusted", read_file(signed_dir / "other.pub"), list, sig,
       ReleaseFault::OtherKey, "SHA256SUMS.minisig was made with key "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto verified = verify_signed_sums(c.key, c.list, c.signature);
    // Stops the test before error() is read on a success; the cases after a failing one are then
    // not run.
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().fault, c.fault);
    // Compared as a prefix because the OtherKey reasons go on after "made with key ".
    EXPECT_TRUE(verified.error().reason.starts_with(c.reason)) << verified.error().reason;
  }
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating NUL, and sodium_bin2base64 needs room to write it. For
  // the 42 bytes of a key that is 56 digits plus 1, so 57, and dropping the last character leaves
  // the 56.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// Rebuilds the 42 bytes that a key line encodes: 2 of algorithm, 8 of key id, 32 of public key.
// Pass only a key file that parses, since EXPECT records a failure without leaving the function.
std::string key_bytes(const std::string& pub) {
  const auto key = read_minisign_key(pub);
  EXPECT_TRUE(key);
  std::string bytes = "Ed";
  bytes.append(key->key_id.begin(), key->key_id.end());
  bytes.append(key->public_key.begin(), key->public_key.end());
  return bytes;
}

TEST_F(SignedSumsTest, AnotherKeyUnderTheTrustedKeysIdIsRefused) {
  // The key id only names a key: the signature must verify with the trusted key itself.
  std::string forged = key_bytes(read_file(signed_dir / "other.pub"));
  const std::string trusted = key_bytes(key());
  // Bytes 2 to 9 are the key id. With the trusted id over the other public key, the id comparison
  // passes and only the signature check can refuse, hence BadSignature and not OtherKey.
  forged.replace(2, 8, trusted.substr(2, 8));
  const auto with_forged = verify_signed_sums(key_file(base64(forged)), sums(), signature());
  ASSERT_FALSE(with_forged);
  EXPECT_EQ(with_forged.error().fault, ReleaseFault::BadSignature);
  // And the round trip of the real key through the same encoding verifies.
  EXPECT_TRUE(verify_signed_sums(key_file(base64(trusted)), sums(), signature()));
}

TEST_F(SignedSumsTest, MalformedKeysSignaturesAndListsAreNamed) {
  const std::string good_key = key();
  // Keeps the line's own newline, which is why key_file adds none.
  const std::string key_line = good_key.substr(good_key.find('\n') + 1);
  const std::string sig = signature();
  // Only the algorithm letters change and the length stays 42, so the key gets past the length
  // check and is refused for its algorithm.
  const std::string bad_algorithm = base64("Xd" + key_bytes(good_key).substr(2));
  std::string untrusted_trusted = sig;
  // The + 1 skips the newline, and the 8 characters replaced are "trusted " with its space. The
  // line becomes "nontrustcomment: ..." at the same length, so the four-line layout survives and
  // only the prefix is wrong.
  untrusted_trusted.replace(sig.find("\ntrusted comment: ") + 1, 8, "nontrust");
  // Each input is broken in one place so that its own reason is reached. Forty base64 digits
  // decode to 30 bytes, short of the 42 a key needs. The flip at line_start(sig, 2) - 2 hits the
  // last character before the newline: 74 signature bytes end in one '=', and a digit in its place
  // makes the line decode to 75.
  const struct {
    std::string key, signature;
    ReleaseFault fault;
    std::string reason;
  } cases[] = {
      {"", sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: it does not have a comment line and a key"},
      {"untrusted comment: x\n", sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: it does not have a comment line and a key"},
      {key_line, sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: it does not have a comment line and a key"},
      {key_file(key_line.substr(0, 40)), sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: its key line is not base64 of 42 bytes"},
      {key_file(key_line.substr(0, key_line.size() - 3) + "==\n"), sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: its key line"},
      {key_file(bad_algorithm), sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: its algorithm is not Ed25519"},
      {good_key + "more\n", sig, ReleaseFault::MalformedKey,
       "the trusted key is not a minisign public key: it has more than a comment line and a key"},
      {good_key, "", ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: it does not have four lines"},
      {good_key, sig + "fifth line\n", ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: it has more than four lines"},
      {good_key, "x" + sig, ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: its first line is not an untrusted"},
      {good_key, flipped(sig, line_start(sig, 2) - 2), ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: its signature line is not base64"},
      {good_key, untrusted_trusted, ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: its third line is not a trusted comment"},
      {good_key, sig.substr(0, sig.size() - 4) + "\n", ReleaseFault::MalformedSignature,
       "SHA256SUMS.minisig is not a minisign signature: its global signature line is not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto verified = verify_signed_sums(c.key, sums(), c.signature);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().fault, c.fault);
    EXPECT_TRUE(verified.error().reason.starts_with(c.reason)) << verified.error().reason;
  }
  // A list the key did sign, but not in sha256sum's format.
  const auto malformed = verify_signed_sums(good_key, read_file(signed_dir / "sums" / "MALFORMED"),
                                            signature("MALFORMED.minisig"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().fault, ReleaseFault::MalformedList);
  // The signature passes here, so the refusal comes from reading the list; the reason is the list
  // reader's own message after "SHA256SUMS: ".
  EXPECT_EQ(malformed.error().reason, "SHA256SUMS: line 1 is not in sha256sum's format");
}

TEST_F(SignedSumsTest, SignaturesWithWindowsLineEndsVerify) {
  // A signature or key copied through a Windows editor ends its lines with "\r\n".
  const auto crlf = [](std::string text) {
    // The insert pushes the newline to at + 1, so the search resumes at at + 2; from at + 1 it
    // would find the same newline forever. In "a\nb\n" the first hit is 1, the text becomes
    // "a\r\nb\n", and the next hit is 4.
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.insert(at, "\r");
    return text;
  };
  // The list itself keeps its line ends, because the signature covers its exact bytes.
  EXPECT_TRUE(verify_signed_sums(crlf(key()), sums(), crlf(signature())));
}

// Whether `key` and `signature`, as files, verify `message`.
bool takes(std::string_view key, std::string_view signature, std::string_view message) {
  // False means that either file failed to parse or that the signature did not verify. The &&
  // order matters, as both results are dereferenced only once they are known to hold a value.
  const auto read_key = read_minisign_key(key);
  const auto read_signature = read_minisign_signature(signature);
  return read_key && read_signature &&
         verify_minisign(*read_key, *read_signature, message, "message", "signature");
}

// Key and signature files spelt as editors and scripts leave them are taken or refused as
// `minisign -V` takes or refuses each (its verdicts are made with the fixtures). The finisher
// refuses more only where there is text after the lines, which minisign never reads.
TEST_F(SignedSumsTest, KeyAndSignatureFilesAreReadAsMinisignReadsThem) {
  const auto dir = signed_dir / "spellings";
  const std::set<std::string> refused_only_here = {"text-after"};
  const std::string message = read_file(dir / "message");
  const std::string good_key = key();
  const std::string good_signature = read_file(dir / "good.minisig");
  std::istringstream verdicts(read_file(dir / "verdicts"));
  int spellings = 0;
  // Each record is three words: a name, the verdict on it as a key file and the verdict on it as a
  // signature file. The loop ends when a full record cannot be read, and only completed records
  // are counted.
  for (std::string name, key_verdict, signature_verdict;
       verdicts >> name >> key_verdict >> signature_verdict; ++spellings) {
    SCOPED_TRACE(name);
    const auto verdict = [](bool taken) { return std::string(taken ? "ok" : "refused"); };
    // Each spelling is paired with a good counterpart, so a refusal can be put down to that one
    // file.
    const bool key_taken = takes(read_file(dir / (name + ".pub")), good_signature, message);
    const bool signature_taken = takes(good_key, read_file(dir / (name + ".minisig")), message);
    if (refused_only_here.contains(name)) {
      EXPECT_FALSE(key_taken);
      EXPECT_FALSE(signature_taken);
    } else {
      EXPECT_EQ(verdict(key_taken), key_verdict) << "as a key file";
      EXPECT_EQ(verdict(signature_taken), signature_verdict) << "as a signature file";
    }
  }
  // Without a lower bound, an empty verdicts file would run no comparison and still pass.
  EXPECT_GE(spellings, 20);
}

// Lower case, because to_hex output is compared with it directly.
constexpr std::string_view kHash =
    "221dd9a75970db077b86f8a4b7a3ea9645dad8c532e27f8cae0fbd940674fa0f";

std::string line(std::string_view separator, std::string_view name) {
  return std::string(kHash) + std::string(separator) + std::string(name) + "\n";
}

std::string upper_case(std::string text) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Names are compared in the list's iteration order. Empty text reads as a list with no names, and
// a repeated name with the same hash gives one entry. substr(0, 67) keeps 64 hash digits, 2
// separator characters and the one-letter name, which drops the newline. A leading backslash turns
// on unescaping for that line.
TEST(Sha256SumsTest, ReadsSha256sumsFormsAndRefusesOthers) {
  const struct {
    std::string text;
    std::vector<std::string> names;  // empty: refused
  } cases[] = {
      {line("  ", "a") + line(" *", "b/c"), {"a", "b/c"}},
      {line("  ", "./a") + line("  ", "././b"), {"a", "b"}},
      {"\\" + line("  ", "x\\\\y\\nz\\r"), {"x\\y\nz\r"}},
      {line("  ", "a b  c"), {"a b  c"}},
      {line("  ", "a").substr(0, 67) + "\r\n", {"a"}},
      {line("  ", "a").substr(0, 67), {"a"}},
      {"", {}},
      {upper_case(line("  ", "A")), {"A"}},
      {line("  ", "a") + line("  ", "a"), {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto sums = read_sha256_sums(c.text);
    ASSERT_TRUE(sums) << sums.error();
    std::vector<std::string> names;
    for (const auto& [name, digest] : *sums) {
      names.push_back(name);
      EXPECT_EQ(to_hex(digest), kHash);
    }
    EXPECT_EQ(names, c.names);
  }
  // Swaps the first digit, so "221d..." becomes "021d...": still 64 valid hex digits, so the line
  // parses and only the conflict with the earlier entry for the same name is refused.
  const std::string other_hash = "0" + line("  ", "a").substr(1);
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {line(" ", "a"), "line 1 is not in sha256sum's format"},
      {line("\t", "a"), "line 1 is not in sha256sum's format"},
      {line("\t ", "a"), "line 1 is not in sha256sum's format"},
      {line("  ", ""), "line 1 is not in sha256sum's format"},
      {line("  ", "./"), "line 1 is not in sha256sum's format"},
      {line("  ", "a") + "\n", "line 2 is not in sha256sum's format"},
      {line("  ", "a").substr(1), "line 1 is not in sha256sum's format"},
      {"g" + line("  ", "a").substr(1), "line 1 is not in sha256sum's format"},
      {"SHA256 (a) = " + std::string(kHash) + "\n", "line 1 is not in sha256sum's format"},
      {"\\" + line("  ", "a\\tb"), "line 1 is not in sha256sum's format"},
      {"\\" + line("  ", "a\\"), "line 1 is not in sha256sum's format"},
      {line("  ", "a") + other_hash, "a is listed twice with different hashes"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    const auto sums = read_sha256_sums(c.text);
    ASSERT_FALSE(sums);
    EXPECT_EQ(sums.error(), c.error);
  }
}

TEST(Sha256SumsTest, FilesAreCheckedByNameAndHash) {
  const auto sums = read_sha256_sums(line("  ", "lib/x.so"));
  ASSERT_TRUE(sums);
  const Sha256Digest listed = *digest_from_hex(kHash);
  Sha256Digest other = listed;
  // One bit of the last byte, 0x0f to 0x0e, so a comparison that stopped short of all 32 bytes
  // would miss it.
  other[31] ^= 1;
  EXPECT_TRUE(check_listed(*sums, "lib/x.so", listed));
  const auto mismatch = check_listed(*sums, "lib/x.so", other);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().fault, ReleaseFault::Mismatch);
  EXPECT_EQ(mismatch.error().reason, "lib/x.so does not match the signed SHA256SUMS");
  // Given the hash that is listed for another file, so the refusal can only come from the name.
  const auto unlisted = check_listed(*sums, "lib/y.so", listed);
  ASSERT_FALSE(unlisted);
  EXPECT_EQ(unlisted.error().fault, ReleaseFault::Unlisted);
  EXPECT_EQ(unlisted.error().reason, "lib/y.so is not listed in the signed SHA256SUMS");
}

TEST(Sha256HasherTest, KnownDigestsAndAFreshStartAfterEachFinish) {
  Sha256Hasher hasher;
  // Finishing with no update gives the digest of empty input.
  EXPECT_EQ(to_hex(hasher.finish().value()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  hasher.update("ab");
  hasher.update("c");
  EXPECT_EQ(to_hex(hasher.finish().value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The same digest as for "ab" then "c" shows that finish() left nothing behind: leftover state
  // would make this the hash of a longer input.
  hasher.update("abc");
  EXPECT_EQ(to_hex(hasher.finish().value()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The id's bytes are read last to first. In the second case 62 37 17 9c 48 19 f4 00 becomes
// 00F419489C173762, and dropping the leading zeros gives F419489C173762; zeros inside the number
// must stay.
TEST(MinisignKeyIdTest, SpelledAsMinisignsOwnCommentsSpellIt) {
  // Little-endian, upper-case hex, no leading zeros: a user matches it against the .pub file.
  const struct {
    MinisignKeyId id;
    const char* text;
  } cases[] = {
      {{0x83, 0x91, 0xd4, 0x6d, 0x71, 0x30, 0xa7, 0x6a}, "6AA730716DD49183"},
      {{0x62, 0x37, 0x17, 0x9c, 0x48, 0x19, 0xf4, 0x00}, "F419489C173762"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

// The comment of a key the real minisign made names the same id as the finisher's lines.
TEST_F(SignedSumsTest, TheKeyIdIsTheOneInTheKeyFilesComment) {
  const std::string whole = key();
  const auto key_read = read_minisign_key(whole);
  ASSERT_TRUE(key_read) << key_read.error();
  const std::string comment = whole.substr(0, whole.find('\n'));
  // The id is the last word of the comment line, so everything after its final space must equal
  // the text made from the decoded key.
  EXPECT_EQ(comment.substr(comment.rfind(' ') + 1), key_id_text(key_read->key_id));
}

}  // namespace

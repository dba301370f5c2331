// Prints how long the swaps take, each beside the floor of a durable swap in plain system calls
// (durable_floor.h) from the same run, and the floor of a swap that checks each staged copy's
// SHA-256 (verified_floor.h, in C with libcrypto, the finisher's own SHA-256 on Linux): a 512 MiB
// AppImage (and `cp` of the same file on the same disk, and the durable swap followed by
// `openssl dgst -sha256` of the copy) and a release tree of 500 files of 4 KiB. Not a test: run it
// by hand on the disk to measure (`swap_bench [work-dir]`, default: a folder in the current
// directory).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "durable_floor.h"
#include "os/child_process.h"
#include "os/fs.h"
#include "os/process.h"
#include "swap/swap_appimage.h"
#include "swap/swap_tree.h"
#include "verified_floor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// 512 shifted left by 20 bits is 536,870,912 bytes. The printed table spells out "512 MiB" and "4
// KiB" as fixed text, so a change of size here or in the tree's write_bytes calls needs the text
// changed too.
constexpr std::size_t kImageSize = std::size_t{512} << 20;
// An odd count gives median_ms a true middle sample: with 5 rounds it takes index 2 of the sorted
// times.
constexpr int kRounds = 5;
constexpr int kTreeFiles = 500;

// Fills a file with bytes that depend on the seed alone, so a run can be repeated and files of
// different seeds differ. The generator's state carries over from block to block, so a large file
// is not one block repeated. Each byte comes from the top eight bits, because the low bits of such
// a generator repeat after a short period.
void write_bytes(const fs::path& file, std::size_t size, unsigned seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(std::size_t{1} << 20);
  unsigned state = seed;
  // The whole 1 MiB block is generated even for a small file, and the last write is cut to what is
  // left. For 4096 bytes the loop runs once and writes 4096. The loop condition keeps `size -
  // written` above zero.
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (auto& byte : block) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

using Digest = std::array<unsigned char, 32>;

// A file that cannot be hashed is reported on stderr and the bench goes on with whatever the
// digest then holds, zeros if nothing was written to it.
Digest digest_of(const fs::path& file) {
  Digest digest{};
  if (!file_sha256(file.c_str(), digest.data()))
    std::fprintf(stderr, "cannot hash %s\n", file.c_str());
  return digest;
}

// Takes its own copy, so sorting leaves the caller's samples in round order. It needs at least one
// sample; with an even count it gives the upper of the two middle ones.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Uses the steady clock, which a change of the system time does not move. Whatever `step` does
// counts, including its check of the result, so setup belongs outside it.
template <class F>
double time_ms(F&& step) {
  const auto started = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Looks in two fixed folders and not in PATH. The empty path means not found, and callers test for
// it before they start the program.
fs::path find_program(const char* name) {
  for (const char* folder : {"/usr/bin", "/bin"}) {
    if (fs::exists(fs::path(folder) / name)) return fs::path(folder) / name;
  }
  return {};
}

// Writes the high half of each byte first: 0x3c gives index 3, then index 12, so "3c". A digest
// becomes 64 lower-case characters.
std::string hex_of(const Digest& digest) {
  std::string hex;
  for (const unsigned char byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xf];
  }
  return hex;
}

// A publisher's key made with minisign, for the verified swaps; empty without minisign.
struct Publisher {
  // make_publisher also clears this when no key could be made, so ready() covers both a missing
  // program and a failed key generation.
  fs::path minisign;
  fs::path key_dir;

  bool ready() const { return !minisign.empty(); }
  fs::path public_key() const { return key_dir / "key.pub"; }

  // A signed SHA256SUMS in `release` for `names`, whose digests are `digests`, in order.
  bool sign(const fs::path& release, const std::vector<std::string>& names,
            const std::vector<Digest>& digests) const {
    // One line per file in the sha256sum layout: digest, two spaces, name. `digests` must hold an
    // entry for each name, as both are read at the same index. Binary mode keeps the line ends as
    // plain "\n".
    std::ofstream list(release / "SHA256SUMS", std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < names.size(); ++i)
      list << hex_of(digests[i]) << "  " << names[i] << "\n";
    // Closing writes out the buffered lines before minisign reads the file from its own process;
    // otherwise it could sign a list cut short.
    list.close();
    const auto signed_list = os::run_captured(minisign, {"-S", "-s", (key_dir / "key.sec").string(),
                                                         "-m", (release / "SHA256SUMS").string()});
    return signed_list && signed_list->exit_code == 0;
  }
};

// "-W" makes a secret key without a password, so neither this call nor the later signing stops to
// ask for one. The key folder must exist first, as minisign writes both key files into it.
Publisher make_publisher(const fs::path& key_dir) {
  Publisher publisher{find_program("minisign"), key_dir};
  if (!publisher.ready()) return publisher;
  fs::create_directories(key_dir);
  const auto made = os::run_captured(
      publisher.minisign,
      {"-G", "-W", "-p", publisher.public_key().string(), "-s", (key_dir / "key.sec").string()});
  if (!made || made->exit_code != 0) publisher.minisign.clear();
  return publisher;
}

// A verified swap's row, beside its floor and, where measured, the durable swap with `openssl
// dgst` after it; without minisign there is none.
void print_verified(const char* swap, const std::vector<double>& samples, double floor_ms,
                    const std::vector<double>& openssl_samples = {}) {
  // Without a publisher no verified swap was timed. Returning here also keeps median_ms from being
  // called with no samples.
  if (samples.empty()) {
    std::printf("  %s, verified: not measured (no minisign to sign the release)\n", swap);
    return;
  }
  const double ms = median_ms(samples);
  std::printf("  %s, verified %8.1f ms  (%.2fx the verified floor", swap, ms, ms / floor_ms);
  // The second ratio is left out when openssl was not found, and for the tree, whose caller passes
  // no such samples. A swap of 900 ms against a verified floor of 750 ms prints 1.20x.
  if (!openssl_samples.empty()) {
    std::printf(", %.2fx the floor + openssl dgst", ms / median_ms(openssl_samples));
  }
  std::printf("; signed SHA256SUMS)\n");
}

// Sets up and times the image swaps, then the tree swaps, and prints at the end. A step that fails
// is reported on stderr and its time still enters the samples, so the table is meaningful only for
// a run without such messages.
int bench(const fs::path& work) {
  const fs::path image_dir = work / "image";
  fs::create_directories(image_dir);
  const fs::path download = image_dir / "Quill-new.AppImage";
  const fs::path appimage = image_dir / "Quill.AppImage";
  const fs::path cp_target = image_dir / "cp-copy.AppImage";
  const fs::path floor_image = image_dir / "floor.AppImage";
  const fs::path verified_floor_image = image_dir / "verified-floor.AppImage";
  const fs::path openssl_floor_image = image_dir / "openssl-floor.AppImage";
  // The installed images get other seeds than the download, so the first round replaces different
  // content. From the second round on, the floor's target already holds the download's bytes.
  write_bytes(download, kImageSize, 1);
  write_bytes(appimage, kImageSize, 2);
  write_bytes(floor_image, kImageSize, 3);
  write_bytes(verified_floor_image, kImageSize, 3);
  const fs::path cp = find_program("cp");
  const fs::path openssl = find_program("openssl");
  // This target costs another 512 MiB on the disk, so it is written only when there is an openssl
  // to use it.
  if (!openssl.empty()) write_bytes(openssl_floor_image, kImageSize, 3);
  // Hashed once, before the rounds, so this read is in no sample. The verified floor and the
  // signed list both use this digest.
  const Digest download_digest = digest_of(download);
  // The verified swap: the same download, signed in a folder of its own (a second name for the
  // file), into an AppImage folder that holds the publisher's key.
  const Publisher publisher = make_publisher(work / "keys");
  const fs::path signed_dir = work / "signed-image";
  const fs::path verified_dir = work / "verified-image";
  const fs::path verified_image = verified_dir / "Quill.AppImage";
  const fs::path signed_download = signed_dir / download.filename();
  if (publisher.ready()) {
    fs::create_directories(signed_dir);
    fs::create_directories(verified_dir);
    // A hard link needs both names on one file system, which two folders under `work` normally
    // share, and it fails if the new name already exists.
    fs::create_hard_link(download, signed_download);
    write_bytes(verified_image, kImageSize, 4);
    fs::copy_file(publisher.public_key(), verified_dir / "quill-release.pub");
    if (!publisher.sign(signed_dir, {download.filename().string()}, {download_digest}))
      std::fprintf(stderr, "signing failed\n");
  }

  // Rounds alternate, so that the page cache and the disk treat all three alike.
  std::vector<double> swap_samples;
  std::vector<double> floor_samples;
  std::vector<double> verified_floor_samples;
  std::vector<double> openssl_floor_samples;
  std::vector<double> verified_samples;
  std::vector<double> cp_new_samples;
  std::vector<double> cp_over_samples;
  // Both cp rows include the cost of starting the cp process, which the swaps called in this
  // process do not have.
  const auto run_cp = [&] { (void)os::run_captured(cp, {download.string(), cp_target.string()}); };
  for (int round = 0; round < kRounds; ++round) {
    if (!cp.empty()) {
      cp_new_samples.push_back(time_ms(run_cp));   // a new file
      cp_over_samples.push_back(time_ms(run_cp));  // over the file of the same size
      // Removed so that the first cp of the next round creates a new file again.
      fs::remove(cp_target);
    }
    // Each swap has to leave `download` in place, since the later swaps of this round and all
    // following rounds read it again.
    floor_samples.push_back(time_ms([&] {
      if (!durable_floor::durable_file_swap(download, floor_image))
        std::fprintf(stderr, "floor failed\n");
    }));
    verified_floor_samples.push_back(time_ms([&] {
      if (!verified_file_swap(download.c_str(), verified_floor_image.c_str(),
                              download_digest.data()))
        std::fprintf(stderr, "verified floor failed\n");
    }));
    swap_samples.push_back(time_ms([&] {
      if (auto swapped = quill::updater::swap_appimage(download, appimage); !swapped) {
        std::fprintf(stderr, "swap failed: %s\n", swapped.error().display().c_str());
      }
    }));
    if (publisher.ready()) {
      // The same function as the swap above; only the paths differ. This download lies beside its
      // signed SHA256SUMS and this AppImage beside the public key.
      verified_samples.push_back(time_ms([&] {
        if (auto swapped = quill::updater::swap_appimage(signed_download, verified_image);
            !swapped) {
          std::fprintf(stderr, "verified swap failed: %s\n", swapped.error().display().c_str());
        }
      }));
    }
    // Last in the round: the swaps above follow the same steps as before it was measured.
    if (!openssl.empty()) {
      // One sample spans the swap and the separate hashing process, because the row stands for the
      // two done one after the other.
      openssl_floor_samples.push_back(time_ms([&] {
        if (!durable_floor::durable_file_swap(download, openssl_floor_image))
          std::fprintf(stderr, "floor failed\n");
        const auto hashed =
            os::run_captured(openssl, {"dgst", "-sha256", openssl_floor_image.string()});
        if (!hashed || hashed->exit_code != 0) std::fprintf(stderr, "openssl dgst failed\n");
      }));
    }
  }

  const fs::path release = work / "release";
  const fs::path install = work / "install";
  const fs::path floor_install = work / "floor-install";
  const fs::path verified_floor_install = work / "verified-floor-install";
  const fs::path signed_release = work / "signed-release";
  const fs::path verified_install = work / "verified-install";
  for (const auto& folder : {release, install, floor_install, verified_floor_install,
                             signed_release, verified_install}) {
    fs::create_directories(folder);
  }
  std::vector<std::string> names;
  std::vector<const char*> c_names;
  // The digests are kept in two forms: here as one flat run of 32 bytes per name for the C
  // function, and in `name_digests` as whole values for signing. File 3's digest starts at byte 96
  // of the flat form.
  std::vector<unsigned char> tree_digests;
  std::vector<Digest> name_digests;
  for (int i = 0; i < kTreeFiles; ++i) {
    names.push_back("file-" + std::to_string(i) + ".dat");
    // Release files use seeds 0 to 499 and the installed ones 500 to 999, so no installed file
    // starts from a release file's seed: file 0 is 0 against 500.
    write_bytes(release / names.back(), 4096, static_cast<unsigned>(i));
    for (const auto& folder : {install, floor_install, verified_floor_install, verified_install}) {
      write_bytes(folder / names.back(), 4096, static_cast<unsigned>(i + kTreeFiles));
    }
    // Linking keeps the signed release identical to the plain one, so one digest serves both,
    // while SHA256SUMS goes only into the signed folder.
    fs::create_hard_link(release / names.back(), signed_release / names.back());
    const Digest digest = digest_of(release / names.back());
    tree_digests.insert(tree_digests.end(), digest.begin(), digest.end());
    name_digests.push_back(digest);
  }
  if (publisher.ready()) {
    fs::copy_file(publisher.public_key(), verified_install / "quill-release.pub");
    if (!publisher.sign(signed_release, names, name_digests))
      std::fprintf(stderr, "signing failed\n");
  }
  // Collected only once `names` is complete. A push_back that grows the vector moves its strings,
  // and a short name such as "file-0.dat" may be stored inside the string object, so an earlier
  // pointer would dangle.
  for (const auto& name : names) c_names.push_back(name.c_str());
  std::vector<double> tree_samples;
  std::vector<double> tree_floor_samples;
  std::vector<double> tree_verified_floor_samples;
  std::vector<double> tree_verified_samples;
  for (int round = 0; round < kRounds; ++round) {
    tree_floor_samples.push_back(time_ms([&] {
      if (!durable_floor::durable_tree_swap(release, floor_install, names))
        std::fprintf(stderr, "tree floor failed\n");
    }));
    tree_verified_floor_samples.push_back(time_ms([&] {
      if (!verified_tree_swap(release.c_str(), verified_floor_install.c_str(), c_names.data(),
                              tree_digests.data(), c_names.size()))
        std::fprintf(stderr, "verified tree floor failed\n");
    }));
    tree_samples.push_back(time_ms([&] {
      auto report = quill::updater::swap_tree(release, install, std::nullopt);
      // A success with fewer than 500 replaced files counts as a failure, so files may not be
      // skipped in later rounds, when the install already holds the release.
      if (!report || report->replaced.size() != kTreeFiles)
        std::fprintf(stderr, "tree swap failed\n");
    }));
    // Skips only the verified swap; the three steps above are timed in each round either way.
    if (!publisher.ready()) continue;
    tree_verified_samples.push_back(time_ms([&] {
      auto report = quill::updater::swap_tree(signed_release, verified_install, std::nullopt);
      // The signed release also holds SHA256SUMS and its signature, yet the count must still be
      // exactly 500, so those two may not be reported as replaced.
      if (!report || report->replaced.size() != kTreeFiles)
        std::fprintf(stderr, "verified tree swap failed: %s\n",
                     report ? "not every file" : report.error().display().c_str());
    }));
  }

  std::printf("work folder: %s\n", work.c_str());
  std::printf("512 MiB AppImage, median of %d rounds:\n", kRounds);
  const double swap_ms = median_ms(swap_samples);
  const double floor_ms = median_ms(floor_samples);
  std::printf("  swap_appimage  %8.1f ms  (%.2fx the floor)\n", swap_ms, swap_ms / floor_ms);
  std::printf(
      "  floor          %8.1f ms  (copy, flush, rename aside and in, flush the folder,"
      " delete)\n",
      floor_ms);
  const double verified_floor_ms = median_ms(verified_floor_samples);
  print_verified("swap_appimage", verified_samples, verified_floor_ms, openssl_floor_samples);
  std::printf(
      "  verified floor %8.1f ms  (the same, each staged copy's SHA-256 from libcrypto, as"
      " written or from a clone read back, compared before the flush)\n",
      verified_floor_ms);
  if (openssl_floor_samples.empty()) {
    std::printf("  floor + openssl dgst (openssl not found)\n");
  } else {
    std::printf(
        "  floor + openssl dgst %8.1f ms  (the floor, then `openssl dgst -sha256` of the copy)\n",
        median_ms(openssl_floor_samples));
  }
  if (cp.empty()) {
    std::printf("  cp             (not found)\n");
  } else {
    std::printf("  cp, new file   %8.1f ms\n", median_ms(cp_new_samples));
    std::printf("  cp, over file  %8.1f ms\n", median_ms(cp_over_samples));
  }
  std::printf("release tree of %d files of 4 KiB, median of %d rounds:\n", kTreeFiles, kRounds);
  const double tree_ms = median_ms(tree_samples);
  const double tree_floor_ms = median_ms(tree_floor_samples);
  std::printf("  swap_tree      %8.1f ms  (%.2fx the floor)\n", tree_ms, tree_ms / tree_floor_ms);
  std::printf(
      "  floor          %8.1f ms  (stage all, flush all, rename aside and in, flush the"
      " folder once, delete)\n",
      tree_floor_ms);
  const double tree_verified_floor_ms = median_ms(tree_verified_floor_samples);
  print_verified("swap_tree", tree_verified_samples, tree_verified_floor_ms);
  std::printf(
      "  verified floor %8.1f ms  (the same, each staged copy's SHA-256 from libcrypto"
      " compared)\n",
      tree_verified_floor_ms);
  return 0;
}

}  // namespace

// The process id in the default name keeps two runs started in one folder apart.
int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1])
               : fs::current_path() / ("swap-bench." + std::to_string(os::current_pid()));
  const int status = bench(work);
  std::error_code ignored;
  // Removes the work folder with everything in it, also when it was named as the argument. The
  // overload with an error code does not throw, so a failed removal leaves the bench's status as
  // it is.
  fs::remove_all(work, ignored);
  return status;
}

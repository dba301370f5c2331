// Prints how long the swaps take, each beside the floor of a durable swap in plain system calls
// (durable_floor.h) from the same run, and the floor of a swap that checks each staged copy's
// SHA-256 (verified_floor.h, in C with libsodium): a 512 MiB AppImage (and `cp` of the same file
// on the same disk) and a release tree of 500 files of 4 KiB. Not a test: run it by hand on the
// disk to measure (`swap_bench [work-dir]`, default: a folder in the current directory).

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
#include "swap_appimage.h"
#include "swap_tree.h"
#include "verified_floor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageSize = std::size_t{512} << 20;
constexpr int kRounds = 5;
constexpr int kTreeFiles = 500;

void write_bytes(const fs::path& file, std::size_t size, unsigned seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> block(std::size_t{1} << 20);
  unsigned state = seed;
  for (std::size_t written = 0; written < size; written += block.size()) {
    for (auto& byte : block) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
  }
}

using Digest = std::array<unsigned char, 32>;

Digest digest_of(const fs::path& file) {
  Digest digest{};
  if (!file_sha256(file.c_str(), digest.data()))
    std::fprintf(stderr, "cannot hash %s\n", file.c_str());
  return digest;
}

double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class F>
double time_ms(F&& step) {
  const auto started = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

fs::path find_cp() {
  for (const char* candidate : {"/usr/bin/cp", "/bin/cp"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

int bench(const fs::path& work) {
  const fs::path image_dir = work / "image";
  fs::create_directories(image_dir);
  const fs::path download = image_dir / "Quill-new.AppImage";
  const fs::path appimage = image_dir / "Quill.AppImage";
  const fs::path cp_target = image_dir / "cp-copy.AppImage";
  const fs::path floor_image = image_dir / "floor.AppImage";
  const fs::path verified_floor_image = image_dir / "verified-floor.AppImage";
  write_bytes(download, kImageSize, 1);
  write_bytes(appimage, kImageSize, 2);
  write_bytes(floor_image, kImageSize, 3);
  write_bytes(verified_floor_image, kImageSize, 3);
  const fs::path cp = find_cp();
  const Digest download_digest = digest_of(download);

  // Rounds alternate, so that the page cache and the disk treat all three alike.
  std::vector<double> swap_samples;
  std::vector<double> floor_samples;
  std::vector<double> verified_floor_samples;
  std::vector<double> cp_new_samples;
  std::vector<double> cp_over_samples;
  const auto run_cp = [&] { (void)os::run_captured(cp, {download.string(), cp_target.string()}); };
  for (int round = 0; round < kRounds; ++round) {
    if (!cp.empty()) {
      cp_new_samples.push_back(time_ms(run_cp));   // a new file
      cp_over_samples.push_back(time_ms(run_cp));  // over the file of the same size
      fs::remove(cp_target);
    }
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
  }

  const fs::path release = work / "release";
  const fs::path install = work / "install";
  const fs::path floor_install = work / "floor-install";
  const fs::path verified_floor_install = work / "verified-floor-install";
  for (const auto& folder : {release, install, floor_install, verified_floor_install}) {
    fs::create_directories(folder);
  }
  std::vector<std::string> names;
  std::vector<const char*> c_names;
  std::vector<unsigned char> tree_digests;
  for (int i = 0; i < kTreeFiles; ++i) {
    names.push_back("file-" + std::to_string(i) + ".dat");
    write_bytes(release / names.back(), 4096, static_cast<unsigned>(i));
    for (const auto& folder : {install, floor_install, verified_floor_install}) {
      write_bytes(folder / names.back(), 4096, static_cast<unsigned>(i + kTreeFiles));
    }
    const Digest digest = digest_of(release / names.back());
    tree_digests.insert(tree_digests.end(), digest.begin(), digest.end());
  }
  for (const auto& name : names) c_names.push_back(name.c_str());
  std::vector<double> tree_samples;
  std::vector<double> tree_floor_samples;
  std::vector<double> tree_verified_floor_samples;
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
      if (!report || report->replaced.size() != kTreeFiles)
        std::fprintf(stderr, "tree swap failed\n");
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
  std::printf(
      "  verified floor %8.1f ms  (the same, each staged copy read back and its SHA-256"
      " compared before the flush)\n",
      median_ms(verified_floor_samples));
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
  std::printf(
      "  verified floor %8.1f ms  (the same, each staged copy read back and its SHA-256"
      " compared)\n",
      median_ms(tree_verified_floor_samples));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1])
               : fs::current_path() / ("swap-bench." + std::to_string(os::current_pid()));
  const int status = bench(work);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return status;
}

// The cost of installing an update, side by side with what it is measured against:
//   - signature verification (decoding, BLAKE2b-512 prehash, Ed25519) against libsodium's raw
//     BLAKE2b-512 over the same bytes: the goal is at least 0.9 of its throughput, which holds
//     only if the verifier reads the package in place;
//   - unpack-and-swap (install_package, flushed) against `bsdtar -xzf` of the same file into the
//     same file system followed by `sync -f`: the goal is at most 1.2 times its time;
//   - the peak memory of a process that holds the package and installs it: the goal is at most
//     the package size plus 64 MiB;
//   - download and verify: the package streamed from a local HTTPS server (update_server.py)
//     into a file and its signature checked, in a process of its own for its time and peak
//     memory; with --against, another build's update_bench does the same in the same runs, and
//     the goal is at most 1.1 times its time.
// The package is a gzip tar of about 200 MB in about 2,000 files of incompressible data, signed
// by the real minisign. Medians of --runs runs (at least 5); the machine is shared, so only the
// ratios mean anything.
//
//   update_bench [--runs N] [--size-mb M] [--files F] [--dir FOLDER] [--against UPDATE_BENCH]

#include <sodium.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "files.h"
#include "temp_dir.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/signature.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kMiB = 1024.0 * 1024.0;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "update_bench: %s\n", message.c_str());
  std::exit(1);
}

// Runs a program (searched in PATH) with no input and its output dropped; dies unless it ends
// with status 0.
void run(const std::vector<std::string>& argv) {
  int status = 0;
  try {
    zelvar::ChildProcess command(argv, {.output = zelvar::Output::Null});
    status = command.wait();
  } catch (const std::system_error& error) {
    die(error.what());
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die(argv[0] + " failed");
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::vector<std::uint8_t> bytes(fs::file_size(path));
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

double seconds(const std::function<void()>& work) {
  auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A bundle tree of `files` files of random bytes, `total` bytes in all, with bin/zelvar.
void make_tree(const fs::path& top, size_t total, size_t files) {
  std::vector<unsigned char> block(total / files);
  for (size_t i = 0; i < files; ++i) {
    auto folder = top / "share" / ("part" + std::to_string(i / 50));
    fs::create_directories(folder);
    randombytes_buf(block.data(), block.size());
    std::ofstream(folder / ("file" + std::to_string(i) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(block.data()),
               static_cast<std::streamsize>(block.size()));
  }
  fs::create_directories(top / "bin");
  std::ofstream(top / "bin" / "zelvar") << "#!/bin/sh\necho bench\n";
  fs::permissions(top / "bin" / "zelvar", fs::perms(0755));
}

// The peak resident memory of this process so far, from the kernel's high-water mark.
double peak_resident_mib() {
  std::istringstream status(zelvar::read_file("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:"))
      return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Child mode: hold the package, verify it and install it, then print the peak memory in MiB.
int measure_install(const fs::path& package, const fs::path& signature, const fs::path& pubkey,
                    const fs::path& bundle) {
  auto bytes = read_bytes(package);
  auto signature_text = zelvar::read_file(signature);
  auto pubkey_text = zelvar::read_file(pubkey);
  auto verified = zelvar::verify_package(
      bytes, {.signature = signature_text, .pubkey = pubkey_text, .offered_version = "1.0.2"});
  if (!verified)
    die(verified.error().message);
  auto installed = zelvar::install_package(bytes, bundle, bundle.parent_path().parent_path());
  if (!installed)
    die(installed.error().message);
  std::printf("%.1f\n", peak_resident_mib());
  return 0;
}

// Runs one measuring child and gives what it printed; a child that fails ends the benchmark
// with `failure`.
std::string measuring_output(const std::vector<std::string>& command, const std::string& failure) {
  try {
    zelvar::ChildProcess measuring(command, {.output = zelvar::Output::Pipe});
    int status = measuring.wait();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die(failure);
    return measuring.output();
  } catch (const std::system_error& error) {
    die(error.what());
  }
}

double spawn_measure_install(const std::string& self, const fs::path& package,
                             const fs::path& signature, const fs::path& pubkey,
                             const fs::path& bundle) {
  auto output = measuring_output({self, "--measure-install", package.string(), signature.string(),
                                  pubkey.string(), bundle.string()},
                                 "the measuring process failed");
  return std::strtod(output.c_str(), nullptr);
}

// Child mode: download the package from `url`, trusting `certificate` besides the system's,
// into a file in `folder`, hashing it as it arrives and checking its signature; prints the
// seconds it took and the peak memory in MiB.
int measure_download(const std::string& url, const fs::path& certificate, const fs::path& signature,
                     const fs::path& pubkey, const fs::path& folder) {
  zelvar::UpdateDescriptor update{.version = "1.0.2",
                                  .download_url = url,
                                  .signature = zelvar::read_file(signature),
                                  .user_agent = "Zelvar/bench",
                                  .transfer = {.ca_file = certificate.string()},
                                  .pubkey = zelvar::read_file(pubkey)};
  double time = seconds([&] {
    auto package = zelvar::download_package(update, folder);
    if (!package)
      die(package.error().message);
  });
  std::printf("%.4f %.1f\n", time, peak_resident_mib());
  return 0;
}

struct DownloadFigures {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `program --measure-download ...` and reads back its figures.
DownloadFigures spawn_measure_download(const std::string& program, const std::string& url,
                                       const fs::path& work) {
  auto output = measuring_output(
      {program, "--measure-download", url, (work / "server.pem").string(),
       (work / "signature.b64").string(), (work / "pubkey.b64").string(), work.string()},
      program + ": the download failed");
  DownloadFigures figures;
  std::istringstream(output) >> figures.seconds >> figures.peak_mib;
  return figures;
}

// The local update server over TLS, serving the package; it ends with its input, which this
// holds until it goes.
class PackageServer {
 public:
  PackageServer(const fs::path& work, const fs::path& package) {
    run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", (work / "server.key").string(), "-out", (work / "server.pem").string()});
    std::ofstream(work / "routes.json")
        << "{\"/p.tar.gz\": {\"status\": 200, \"body_file\": \"" << package.string() << "\"}}";
    std::string script = std::string(ZELVAR_SOURCE_DIR) + "/tests/app/updates/update_server.py";
    try {
      process_.emplace(
          std::vector<std::string>{"/usr/bin/python3", script, "--routes",
                                   (work / "routes.json").string(), "--log", "/dev/null", "--cert",
                                   (work / "server.pem").string(), "--key",
                                   (work / "server.key").string()},
          zelvar::ChildOptions{.input = zelvar::Input::Pipe, .output = zelvar::Output::Pipe});
    } catch (const std::system_error& error) {
      die(error.what());
    }
    auto port = process_->next_line();
    if (!port)
      die("the update server did not start");
    url_ = "https://127.0.0.1:" + *port + "/p.tar.gz";
  }
  const std::string& url() const { return url_; }

 private:
  std::optional<zelvar::ChildProcess> process_;
  std::string url_;
};

int run_benchmark(int argc, char** argv) {
  if (sodium_init() < 0)
    die("libsodium cannot start");
  if (argc == 6 && std::string(argv[1]) == "--measure-install")
    return measure_install(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 7 && std::string(argv[1]) == "--measure-download")
    return measure_download(argv[2], argv[3], argv[4], argv[5], argv[6]);

  int runs = 5;
  size_t size_mb = 200;
  size_t files = 2000;
  fs::path base = fs::temp_directory_path();
  std::string against;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--runs")
      runs = std::max(5, std::atoi(argv[i + 1]));
    else if (option == "--size-mb")
      size_mb = static_cast<size_t>(std::atol(argv[i + 1]));
    else if (option == "--files")
      files = static_cast<size_t>(std::atol(argv[i + 1]));
    else if (option == "--dir")
      base = argv[i + 1];
    else if (option == "--against")
      against = argv[i + 1];
    else
      die("unknown option " + option);
  }

  zelvar::TempDir folder("zelvar-update-bench", base);
  const fs::path& work = folder.path();
  std::printf("working in %s (one file system for all steps)\n", work.c_str());

  std::printf("making a %zu MB package of %zu files...\n", size_mb, files);
  std::fflush(stdout);
  make_tree(work / "source" / "Zelvar-1.0.2", size_mb * 1000 * 1000, files);
  auto package = work / "Zelvar-1.0.2.tar.gz";
  run({"tar", "-czf", package.string(), "-C", (work / "source").string(), "Zelvar-1.0.2"});
  fs::remove_all(work / "source");
  run({"minisign", "-G", "-W", "-f", "-p", (work / "key.pub").string(), "-s",
       (work / "key.sec").string()});
  run({"minisign", "-S", "-s", (work / "key.sec").string(), "-m", package.string(), "-x",
       (work / "package.minisig").string(), "-t", "version:1.0.2"});
  auto signature = zelvar::base64_encode(zelvar::read_file(work / "package.minisig"));
  auto pubkey = zelvar::base64_encode(zelvar::read_file(work / "key.pub"));
  std::ofstream(work / "signature.b64") << signature;
  std::ofstream(work / "pubkey.b64") << pubkey;

  auto bytes = read_bytes(package);
  double package_mib = static_cast<double>(bytes.size()) / kMiB;

  auto bundle = work / "apps" / "Zelvar";
  fs::create_directories(bundle / "bin");
  std::ofstream(bundle / "bin" / "zelvar") << "old";
  auto baseline_target = work / "bsdtar-target";

  PackageServer server(work, package);
  std::vector<double> hash_times, verify_times, install_times, bsdtar_times, removal_times, peaks;
  std::vector<double> download_times, download_peaks, against_times, against_peaks;
  for (int run_index = 0; run_index < runs; ++run_index) {
    std::printf("run %d of %d\n", run_index + 1, runs);
    std::fflush(stdout);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    hash_times.push_back(seconds([&] {
      crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    }));
    verify_times.push_back(seconds([&] {
      auto verified = zelvar::verify_package(
          bytes, {.signature = signature, .pubkey = pubkey, .offered_version = "1.0.2"});
      if (!verified)
        die(verified.error().message);
    }));

    // The same work for both: gunzip, untar 2,000 files, flush them to disk; the install also
    // swaps the bundle in. The bundle it replaces is removed by the next start, in the
    // background; that removal is timed on its own.
    fs::remove_all(baseline_target);
    fs::create_directories(baseline_target);
    run({"sync", "-f", work.string()});
    bsdtar_times.push_back(seconds([&] {
      run({"bsdtar", "-xzf", package.string(), "-C", baseline_target.string()});
      run({"sync", "-f", baseline_target.string()});
    }));
    run({"sync", "-f", work.string()});
    install_times.push_back(seconds([&] {
      auto installed = zelvar::install_package(bytes, bundle, bundle.parent_path().parent_path());
      if (!installed)
        die(installed.error().message);
    }));
    removal_times.push_back(
        seconds([&] { zelvar::remove_install_leftovers(zelvar::find_install_leftovers(bundle)); }));
    peaks.push_back(spawn_measure_install(argv[0], package, work / "signature.b64",
                                          work / "pubkey.b64", bundle));
    zelvar::remove_install_leftovers(zelvar::find_install_leftovers(bundle));

    // Download and verify, this build and the other one in turns.
    auto download = spawn_measure_download(argv[0], server.url(), work);
    download_times.push_back(download.seconds);
    download_peaks.push_back(download.peak_mib);
    if (!against.empty()) {
      auto other = spawn_measure_download(against, server.url(), work);
      against_times.push_back(other.seconds);
      against_peaks.push_back(other.peak_mib);
    }
  }

  double hash = median(hash_times);
  double verify = median(verify_times);
  double bsdtar = median(bsdtar_times);
  double install = median(install_times);
  double peak = median(peaks);
  std::printf("\npackage: %.1f MiB in %zu files, %d runs, medians\n", package_mib, files, runs);
  std::printf("%-34s %8.3f s  %7.1f MiB/s\n", "BLAKE2b-512, raw libsodium", hash,
              package_mib / hash);
  std::printf("%-34s %8.3f s  %7.1f MiB/s  throughput ratio %.2f (goal >= 0.90)\n",
              "signature verification", verify, package_mib / verify, hash / verify);
  std::printf("%-34s %8.3f s\n", "bsdtar -xzf + sync -f", bsdtar);
  std::printf("%-34s %8.3f s  time ratio %.2f (goal <= 1.20)\n", "install (unpack, flush, swap)",
              install, install / bsdtar);
  std::printf("%-34s %8.3f s  (at the next start, in the background)\n",
              "removal of the previous bundle", median(removal_times));
  std::printf("%-34s %8.1f MiB = package + %.1f MiB (goal <= package + 64 MiB)\n",
              "peak memory of verify + install", peak, peak - package_mib);
  double download_time = median(download_times);
  std::printf("%-34s %8.3f s  %7.1f MiB/s  peak memory %.1f MiB\n", "download + verify over HTTPS",
              download_time, package_mib / download_time, median(download_peaks));
  if (!against.empty()) {
    double against_time = median(against_times);
    std::printf("%-34s %8.3f s  %7.1f MiB/s  peak memory %.1f MiB\n", "the same, --against build",
                against_time, package_mib / against_time, median(against_peaks));
    std::printf("%-34s %8.2f (goal <= 1.10)\n", "download time ratio, this / against",
                download_time / against_time);
  }

  return 0;
}

}  // namespace

// A file system error (a full disk, a folder that cannot be made) ends the run with its text.
int main(int argc, char** argv) {
  try {
    return run_benchmark(argc, argv);
  } catch (const std::exception& error) {
    die(error.what());
  }
}

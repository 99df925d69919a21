#include "updates/install.h"

#include <archive.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "toolkit/unique_fd.h"
#include "updates/package_file.h"
#include "updates/trial.h"
#include "updates/unpack.h"

namespace zelvar {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBundleName = "Zelvar";

std::string system_error_text(int error) {
  return std::strerror(error);
}

toolkit::Result<void> check_new_bundle(const fs::path& folder) {
  struct stat status {};
  auto executable = folder / "bin" / "zelvar";
  if (stat(executable.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & S_IXUSR) == 0) {
    return toolkit::fail("the package holds no executable bin/zelvar");
  }
  return {};
}

// `flush` gets the folder's descriptor: syncfs for a whole new tree, fsync for one folder.
toolkit::Result<void> flush_folder(const fs::path& folder, const std::function<int(int)>& flush) {
  toolkit::UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return toolkit::fail("cannot open " + folder.string() + ": " + system_error_text(errno));
  if (flush(fd.get()) != 0)
    return toolkit::fail("cannot flush " + folder.string() +
                         " to disk: " + system_error_text(errno));
  return {};
}

void remove_folder(const fs::path& folder) {
  std::error_code error;
  // What cannot be removed now is a leftover that the next start removes.
  (void)fs::remove_all(folder, error);
}

}  // namespace

const InstallSystemCalls& real_install_system_calls() {
  static const InstallSystemCalls calls{
      .exchange =
          [](const fs::path& a, const fs::path& b) {
            return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
          },
      .flush_folder = [](int fd) { return fsync(fd); },
  };
  return calls;
}

std::string managed_by_system_text(const std::string& executable) {
  return "Zelvar installé dans " +
         (executable.empty() ? std::string("un emplacement inconnu") : executable) +
         " se met à jour par le gestionnaire de paquets du système, pas de lui-même";
}

toolkit::Result<fs::path> bundle_of(const std::string& executable) {
  fs::path path(executable);
  auto bin = path.parent_path();
  auto bundle = bin.parent_path();
  if (executable.empty() || path.filename() != "zelvar" || bin.filename() != "bin" ||
      bundle.filename() != kBundleName || bundle.parent_path() == bundle) {
    // Shown to the user inside the update messages: a copy installed for every user (the
    // Debian package's /usr/bin/zelvar) is the system package manager's to update.
    return toolkit::fail(managed_by_system_text(executable));
  }
  return bundle;
}

namespace {

toolkit::Result<void> install(const OpenPackage& package, const fs::path& bundle,
                              const fs::path& lock_folder, const Installation* installation,
                              const InstallSystemCalls& calls) {
  struct stat bundle_status {};
  if (stat(bundle.c_str(), &bundle_status) != 0 || !S_ISDIR(bundle_status.st_mode))
    return toolkit::fail("cannot find the installed application at " + bundle.string());
  auto lock = lock_bundle(bundle, lock_folder);
  TOOLKIT_TRY(lock);

  std::string pattern = (bundle.parent_path() / (install_leftover_prefix() + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    return toolkit::fail("failed to create temporary directory");
  fs::path staging(pattern);

  auto prepared = unpack_into(package, staging);
  if (prepared)
    prepared = check_new_bundle(staging);
  // The temporary folder is private until now; the new bundle gets the old one's permissions.
  if (prepared && chmod(staging.c_str(), bundle_status.st_mode & 07777) != 0)
    prepared = toolkit::fail("cannot set the permissions of " + staging.string() + ": " +
                             system_error_text(errno));
  // Everything of the new bundle reaches the disk before it takes the bundle's place.
  if (prepared)
    prepared = flush_folder(staging, [](int fd) { return syncfs(fd); });
  if (!prepared) {
    remove_folder(staging);
    return prepared;
  }

  if (calls.exchange(staging, bundle) != 0) {
    remove_folder(staging);
    return toolkit::fail("Failed to move the new app into place");
  }
  // From here the bundle path holds the new version and `staging` the old one, until the
  // exchange is on disk. The old one stays there, named in the trial record, until the new
  // version has shown that it starts.
  toolkit::Result<void> recorded;
  if (installation) {
    recorded = write_trial(bundle, {.state = UpdateTrial::State::Trying,
                                    .version = installation->version,
                                    .previous_version = installation->previous_version,
                                    .previous_folder = staging.filename().string()});
  }
  if (recorded)
    recorded = flush_folder(bundle.parent_path(), calls.flush_folder);
  if (!recorded) {
    if (calls.exchange(staging, bundle) != 0)
      return toolkit::fail(
          "failed to install the update and to restore the previous app, which was left at " +
          staging.string());
    if (installation)
      remove_trial(bundle);
    remove_folder(staging);
    return recorded;
  }
  // Without a trial record the previous bundle is a plain leftover: removing a whole bundle
  // can take seconds (each unlink may wait for the disk), and the restart should not wait.
  // The next start removes it in the background.
  return {};
}

}  // namespace

toolkit::Result<void> install_package(std::span<const std::uint8_t> package, const fs::path& bundle,
                                      const fs::path& lock_folder,
                                      const InstallSystemCalls& calls) {
  return install(
      [package](archive* reader) {
        return archive_read_open_memory(reader, package.data(), package.size());
      },
      bundle, lock_folder, nullptr, calls);
}

toolkit::Result<void> install_package_file(const PackageFile& package, const fs::path& bundle,
                                           const fs::path& lock_folder,
                                           const Installation& installation,
                                           const InstallSystemCalls& calls) {
  return install(
      [&package](archive* reader) {
        if (lseek(package.fd(), 0, SEEK_SET) != 0) {
          archive_set_error(reader, errno, "cannot read the package: %s", std::strerror(errno));
          return ARCHIVE_FATAL;
        }
        return archive_read_open_fd(reader, package.fd(), 1 << 16);
      },
      bundle, lock_folder, &installation, calls);
}

std::string install_leftover_prefix() {
  return std::string(".") + kBundleName + "-update-";
}

toolkit::Result<FileLock> lock_bundle(const fs::path& bundle, const fs::path& lock_folder,
                                      std::optional<std::chrono::milliseconds> limit) {
  // Named by a hash of the path (FNV-1a, the same in every version of the program), so that
  // every process that reaches the bundle by any path takes the same file.
  std::error_code error;
  auto canonical = fs::weakly_canonical(bundle, error);
  std::uint64_t hash = 14695981039346656037ULL;
  for (unsigned char c : (error ? bundle : canonical).string()) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return lock_file(lock_folder / fmt::format("bundle-{:016x}.lock", hash), limit);
}

std::vector<fs::path> find_install_leftovers(const fs::path& bundle) {
  std::vector<fs::path> leftovers;
  std::error_code error;
  auto prefix = install_leftover_prefix();
  for (fs::directory_iterator it(bundle.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with(prefix))
      leftovers.push_back(it->path());
  }
  return leftovers;
}

void remove_install_leftovers(const std::vector<fs::path>& leftovers) {
  for (auto& leftover : leftovers)
    remove_folder(leftover);
}

}  // namespace zelvar

#include "updates/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "toolkit/unique_fd.h"
#include "updates/package_file.h"
#include "updates/trial.h"

namespace zelvar {

namespace {

namespace fs = std::filesystem;

constexpr const char* kBundleName = "Zelvar";

struct ReadArchiveFree {
  void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};
struct WriteArchiveFree {
  void operator()(archive* handle) const noexcept { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

std::string system_error_text(int error) {
  return std::strerror(error);
}

// An archive path without its leading "./" and empty components, split at "/".
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> components;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".")
      components.emplace_back(part);
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// A link may climb only from where it sits, with all of its ".." first, and never above the
// bundle: then following it, and any link it reaches, stays inside the new bundle.
bool link_stays_inside(size_t depth, std::string_view target) {
  if (target.empty() || target.front() == '/')
    return false;
  bool descending = false;
  for (auto& part : path_components(target)) {
    if (part == "..") {
      if (descending || depth == 0)
        return false;
      --depth;
    } else {
      descending = true;
    }
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, size_t from) {
  std::string joined;
  for (size_t i = from; i < parts.size(); ++i) {
    if (!joined.empty())
      joined += '/';
    joined += parts[i];
  }
  return joined;
}

// Checks one entry and rewrites its path from "<top>/<rest>" to "<rest>", relative to the
// unpacking folder. Returns an empty path for the top folder itself.
toolkit::Result<std::string> place_entry(archive_entry* entry, std::optional<std::string>& top) {
  const char* raw = archive_entry_pathname(entry);
  std::string name = raw ? raw : "";
  if (name.starts_with("/"))
    return toolkit::fail("the package holds an absolute path: " + name);
  auto parts = path_components(name);
  for (auto& part : parts) {
    if (part == "..")
      return toolkit::fail("the package holds a path that leaves its folder: " + name);
  }
  if (parts.empty())
    return std::string();
  if (!top)
    top = parts.front();
  if (parts.front() != *top || (parts.size() == 1 && archive_entry_filetype(entry) != AE_IFDIR))
    return toolkit::fail("the package must hold one top folder, but also holds " + name);

  if (archive_entry_hardlink(entry) != nullptr)
    return toolkit::fail("the package holds a hard link: " + name);
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      break;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      if (!link_stays_inside(parts.size() - 2, target ? target : ""))
        return toolkit::fail("the package holds a link that points outside it: " + name + " -> " +
                             (target ? target : ""));
      break;
    }
    default:
      return toolkit::fail("the package holds a device node, FIFO or socket: " + name);
  }
  return join(parts, 1);
}

toolkit::Result<void> copy_data(archive* reader, archive* disk) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF)
      return {};
    if (read < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(reader));
    if (archive_write_data_block(disk, block, size, offset) < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(disk));
  }
}

// Opens the package for reading: from memory, or from a file descriptor.
using OpenPackage = std::function<int(archive*)>;

// Unpacks into the current directory, which must be the fresh temporary folder.
toolkit::Result<void> unpack_here(const OpenPackage& open_package) {
  ReadArchive reader(archive_read_new());
  WriteArchive disk(archive_write_disk_new());
  if (!reader || !disk)
    return toolkit::fail("cannot start unpacking the package");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // No ownership, ACLs or extended attributes are restored, and permissions go through the
  // umask, so a package cannot make set-user-id files or world-writable ones.
  archive_write_disk_set_options(
      disk.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                      ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
  if (open_package(reader.get()) != ARCHIVE_OK)
    return toolkit::fail(archive_error_string(reader.get()));

  std::optional<std::string> top;
  for (;;) {
    archive_entry* entry = nullptr;
    int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF)
      break;
    if (next < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(reader.get()));
    auto placed = place_entry(entry, top);
    TOOLKIT_TRY(placed);
    if (placed->empty())
      continue;
    archive_entry_set_pathname(entry, placed->c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(disk.get(), entry) < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(disk.get()));
    if (auto copied = copy_data(reader.get(), disk.get()); !copied)
      return copied;
    if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(disk.get()));
  }
  if (archive_write_close(disk.get()) < ARCHIVE_WARN)
    return toolkit::fail(archive_error_string(disk.get()));
  if (!top)
    return toolkit::fail("the package is empty");
  return {};
}

// The secure extraction flags work on paths relative to the working directory, which belongs to
// the whole process; a thread of its own with a private working directory unpacks instead, so
// that no other thread sees it change.
toolkit::Result<void> unpack_into(const OpenPackage& package, const fs::path& folder) {
  toolkit::Result<void> result;
  std::thread worker([&] {
    if (unshare(CLONE_FS) != 0 || chdir(folder.c_str()) != 0) {
      result = toolkit::fail("cannot enter " + folder.string() + ": " + system_error_text(errno));
      return;
    }
    result = unpack_here(package);
  });
  worker.join();
  return result;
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

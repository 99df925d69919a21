#include "updates/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvar {

namespace {

namespace fs = std::filesystem;

struct ReadArchiveFree {
  void operator()(archive* handle) const noexcept { archive_read_free(handle); }
};
struct WriteArchiveFree {
  void operator()(archive* handle) const noexcept { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveFree>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveFree>;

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
    TOOLKIT_TRY(copy_data(reader.get(), disk.get()));
    if (archive_write_finish_entry(disk.get()) < ARCHIVE_WARN)
      return toolkit::fail(archive_error_string(disk.get()));
  }
  if (archive_write_close(disk.get()) < ARCHIVE_WARN)
    return toolkit::fail(archive_error_string(disk.get()));
  if (!top)
    return toolkit::fail("the package is empty");
  return {};
}

}  // namespace

// The secure extraction flags work on paths relative to the working directory, which belongs to
// the whole process; a thread of its own with a private working directory unpacks instead, so
// that no other thread sees it change.
toolkit::Result<void> unpack_into(const OpenPackage& open_package, const fs::path& folder) {
  toolkit::Result<void> result;
  std::thread worker([&] {
    if (unshare(CLONE_FS) != 0 || chdir(folder.c_str()) != 0) {
      result = toolkit::fail("cannot enter " + folder.string() + ": " + std::strerror(errno));
      return;
    }
    result = unpack_here(open_package);
  });
  worker.join();
  return result;
}

}  // namespace zelvar

/*
 * Reads small files whole and writes them so that the target name never shows half-written
 * content. A write goes to a uniquely named temporary file beside the target, is synced and
 * closed, and only then takes the target's name; the folder sync and the FileChanged notice come
 * last. Failures travel back as a status with text built from errno, so errno has to be captured
 * before another call can overwrite it. A process killed midway can leave a temporary file behind,
 * which the cleanup function finds by its name pattern.
 */
#include "platform/preferences/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/log.h"
#include "platform/preferences/persist.h"

namespace platform::file_io {
namespace {

#ifdef __EMSCRIPTEN__
constexpr bool kHardLinks = false;
#else
// Selects how CreateOnly puts the file in place: by link() here, or by a check followed by a
// rename where links are unavailable.
constexpr bool kHardLinks = true;
#endif

std::string Reason(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Closes the descriptor when it goes out of scope unless released.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Closes now and reports close()'s result, which can carry a delayed write error.
  int Close() {
    int result = ::close(fd_);
    // Forgotten even when close() fails, so the destructor cannot close the same number again
    // after it has been reused for another file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// write() may accept only part of the data, so the view shrinks by what was taken: of 10 bytes
// with 4 written, the next call gets the remaining 6. Empty input succeeds without a call.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Makes a rename or link inside `folder` survive a power cut. Best effort: some file systems
// cannot sync a folder, and the file's content is already safe by then.
void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

ReadResult ReadWholeFile(const std::filesystem::path& file) {
  ReadResult result;
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) {
      result.status = ReadStatus::Missing;
    } else {
      result.error = "cannot open " + file.string() + ": " + Reason(error_number);
    }
    return result;
  }
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the type check applies to the very
  // file that is read below.
  if (::fstat(fd.get(), &info) != 0) {
    result.error = "cannot stat " + file.string() + ": " + Reason(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.error = file.string() + " is not a regular file";
    return result;
  }
  std::string bytes;
  std::vector<char> chunk(16 * 1024);
  // Reads until read() returns 0 instead of relying on the size from fstat, so a file whose length
  // changes meanwhile is still read to its end.
  for (;;) {
    ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      result.error = "cannot read " + file.string() + ": " + Reason(errno);
      return result;
    }
    if (count == 0) break;
    bytes.append(chunk.data(), static_cast<size_t>(count));
  }
  result.status = ReadStatus::Ok;
  result.bytes = std::move(bytes);
  return result;
}

WriteResult WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                WriteMode mode) {
  WriteResult result;
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent path, which create_directories and open would not accept
  // as the current folder.
  if (folder.empty()) folder = ".";

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    result.error = "cannot create folder " + folder.string() + ": " + ec.message();
    return result;
  }

  // mkstemp overwrites the six X characters in place, so the string must be writable, and it then
  // holds the real name. Staying in the target's folder keeps both names on one file system, which
  // rename and link require.
  std::string temp_name = (folder / (file.filename().string() + ".tmp-XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temp_name.data()));
  if (fd.get() < 0) {
    result.error = "cannot create a temporary file in " + folder.string() + ": " + Reason(errno);
    return result;
  }

  // Takes views so that nothing runs between the failed call and the read of errno.
  auto fail = [&](std::string_view what, std::string_view target) {
    int error_number = errno;
    ::unlink(temp_name.c_str());
    result.error = std::string(what).append(target).append(": ").append(Reason(error_number));
    return result;
  };

  if (!WriteAll(fd.get(), bytes)) return fail("cannot write ", temp_name);
  // Must come before the rename or link; otherwise a power cut could leave the final name pointing
  // at content that never reached the disk.
  if (::fsync(fd.get()) != 0) return fail("cannot sync ", temp_name);
  if (fd.Close() != 0) return fail("cannot close ", temp_name);

  if (mode == WriteMode::Replace) {
    if (::rename(temp_name.c_str(), file.c_str()) != 0) {
      return fail("cannot rename the new file over ", file.native());
    }
  } else if (kHardLinks) {
    // link() refuses an existing name in one step, whereas rename() would silently replace it. On
    // success the file briefly has two names, and removing the temporary one leaves the target.
    if (::link(temp_name.c_str(), file.c_str()) != 0) {
      int error_number = errno;
      ::unlink(temp_name.c_str());
      if (error_number == EEXIST) {
        result.status = WriteStatus::AlreadyExists;
        return result;
      }
      result.error = "cannot create " + file.string() + ": " + Reason(error_number);
      return result;
    }
    ::unlink(temp_name.c_str());
  } else {
    // The page's in-memory files have no hard links; its one thread makes the check and the
    // rename one step.
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0) {
      ::unlink(temp_name.c_str());
      result.status = WriteStatus::AlreadyExists;
      return result;
    }
    if (::rename(temp_name.c_str(), file.c_str()) != 0) return fail("cannot create ", file.native());
  }

  SyncFolder(folder);
  FileChanged(file);
  result.status = WriteStatus::Ok;
  return result;
}

int RemoveLeftoverTemporaries(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string prefix = file.filename().string() + ".tmp-";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  int removed = 0;
  // A folder that cannot be opened, such as one not created yet, sets ec, so the loop is skipped
  // and the result is 0.
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "preferences.json" the prefix has 21 characters, so only names of exactly 27 that start
    // with it match; the file itself and longer names are left alone.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    // Kept apart from ec so that one entry whose type cannot be read is skipped without ending the
    // scan.
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    if (::unlink(it->path().c_str()) == 0) {
      ++removed;
    } else {
      LogWarning("Cannot remove the leftover temporary file " + it->path().string() + ": " + Reason(errno));
    }
  }
  return removed;
}

}  // namespace platform::file_io

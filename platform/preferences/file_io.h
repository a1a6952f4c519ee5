// Whole-file reads and crash-safe writes for the small files of the platform layer
// (preferences, device id). Internal to platform/: game code uses PreferenceStore instead.
// Errors come back as text that names the path and the system's reason, ready to log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::file_io {

enum class ReadStatus { Ok, Missing, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;  // the content when Ok
  std::string error;  // the reason when Failed
};

// Reads the whole regular file. Missing also covers a path through a non-folder, since no
// file can be there either.
ReadResult ReadWholeFile(const std::filesystem::path& file);

enum class WriteMode {
  Replace,     // the new content replaces any old file
  CreateOnly,  // an existing file is left as it is and AlreadyExists is returned
};

enum class WriteStatus { Ok, AlreadyExists, Failed };

struct WriteResult {
  WriteStatus status = WriteStatus::Failed;
  std::string error;  // the reason when Failed
};

// Writes `bytes` to a temporary file in the same folder (created if missing), syncs it, then
// renames (Replace) or hard-links (CreateOnly) it into place, so a reader or a crash sees either
// the old file or the whole new one. The temporary file never outlives the call. The new file
// is readable by its owner only.
WriteResult WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                WriteMode mode);

// Removes the temporary files that writes of `file` left behind when the process was killed
// between creating and renaming them ("<name>.tmp-" and six characters, next to `file`).
// Call when the file's owner starts, before it writes. Returns how many were removed;
// failures are logged and skipped.
int RemoveLeftoverTemporaries(const std::filesystem::path& file);

}  // namespace platform::file_io

// Keeping written files past the program's end. On the desktop a file is kept once it is
// written and synced, and FileChanged does nothing. In the page the data folder lives in
// memory (Emscripten's file system) with the browser's IndexedDB behind it: FileChanged writes
// the changed (or removed) file there at once, in the same task, so a save survives a reload or
// a closed tab; a copy of the whole folder follows in the background for anything else that
// changed beside it. Internal to platform/. Threading: main thread.
#pragma once

#include <filesystem>

namespace platform {

#ifdef __EMSCRIPTEN__
void FileChanged(const std::filesystem::path& file);
#else
inline void FileChanged(const std::filesystem::path&) {}
#endif

}  // namespace platform

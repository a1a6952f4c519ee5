// Keeping written files past the program's end. On the desktop a file is kept once it is
// written and synced, and FilesChanged does nothing. In the page the data folder lives in
// memory (Emscripten's file system) with the browser's IndexedDB behind it: FilesChanged copies
// every change there at once, so a save survives a reload or a closed tab. Copies run one at a
// time in the background; a change made during a copy starts one more after it.
// Internal to platform/. Threading: main thread.
#pragma once

namespace platform {

#ifdef __EMSCRIPTEN__
void FilesChanged();
#else
inline void FilesChanged() {}
#endif

}  // namespace platform

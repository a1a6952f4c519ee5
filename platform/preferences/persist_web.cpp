#include <emscripten/emscripten.h>

#include "platform/preferences/persist.h"

namespace platform {

// The writing itself is the page's Module.tanksStorage.save (app/web/storage.js), which also
// mounted the folder and read it back before the program started.
EM_JS(void, tanks_file_changed, (const char* path), {
  if (Module.tanksStorage) Module.tanksStorage.save(UTF8ToString(path));
});

void FileChanged(const std::filesystem::path& file) { tanks_file_changed(file.c_str()); }

}  // namespace platform

#include <emscripten/emscripten.h>

#include "platform/preferences/persist.h"

namespace platform {

// The copy itself is the page's Module.tanksStorage.save (app/web/storage.js), which also
// mounted the folder and read it back before the program started.
EM_JS(void, tanks_files_changed, (), {
  if (Module.tanksStorage) Module.tanksStorage.save();
});

void FilesChanged() { tanks_files_changed(); }

}  // namespace platform

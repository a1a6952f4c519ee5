# The libraries of the browser build, under the same target names the desktop build finds on
# this machine, so every folder's CMakeLists links them the same way:
# - SDL2, Bullet, Recast/Detour, Dear ImGui, ENet, SQLite and libcrypto: built for WebAssembly
#   from Debian's source packages by scripts/web-libs, which lists them in TANKS_WEB_LIBRARIES;
# - GLM, nlohmann-json, CLI11, fmt and spdlog: header-only, from this machine's -dev packages (only
#   their folders are put on the path, never /usr/include itself, whose C library headers are
#   not the browser's);
# - OpenAL, WebGL 2, fetch and IndexedDB: Emscripten's own.
# The game reports malformed files and answers through exceptions it catches (JSON parsing).
add_compile_options(-fexceptions)
add_link_options(-fexceptions)
# Standard headers that Emscripten 3.1.6's C++ library lacks (see the files there).
include_directories(SYSTEM "${CMAKE_SOURCE_DIR}/cmake/web-compat")
add_compile_options(-Wno-deprecated-experimental-coroutine)

if(NOT TANKS_WEB_LIBRARIES OR NOT EXISTS "${TANKS_WEB_LIBRARIES}")
  message(FATAL_ERROR "The browser build needs TANKS_WEB_LIBRARIES (the libraries.cmake scripts/web-libs writes); build it with `make web`.")
endif()
include("${TANKS_WEB_LIBRARIES}")

function(_tanks_web_library target prefix include)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} INTERFACE "${prefix}/include${include}")
  set(libraries "")
  foreach(name IN LISTS ARGN)
    list(APPEND libraries "${prefix}/lib/lib${name}.a")
  endforeach()
  target_link_libraries(${target} INTERFACE ${libraries})
endfunction()

_tanks_web_library(SDL2::SDL2 "${TANKS_WEB_SDL2}" "/SDL2" SDL2)
_tanks_web_library(tanks_web_bullet "${TANKS_WEB_BULLET}" "/bullet" BulletDynamics BulletCollision LinearMath)
_tanks_web_library(tanks_web_recast "${TANKS_WEB_RECAST}" "/recastnavigation" DetourCrowd Detour Recast)
_tanks_web_library(PkgConfig::IMGUI "${TANKS_WEB_IMGUI}" "/imgui" imgui)
target_link_libraries(PkgConfig::IMGUI INTERFACE SDL2::SDL2)
_tanks_web_library(PkgConfig::ENET "${TANKS_WEB_ENET}" "" enet)
_tanks_web_library(SQLite::SQLite3 "${TANKS_WEB_SQLITE}" "" sqlite3)
_tanks_web_library(OpenSSL::Crypto "${TANKS_WEB_OPENSSL}" "" crypto)

# What the desktop's find modules would have said.
set(BULLET_INCLUDE_DIRS "${TANKS_WEB_BULLET}/include/bullet")
set(BULLET_LIBRARIES tanks_web_bullet)
set(RECAST_INCLUDE_DIR "${TANKS_WEB_RECAST}/include/recastnavigation")
set(RECAST_LIBRARY tanks_web_recast)
set(DETOUR_LIBRARY tanks_web_recast)
set(DETOUR_CROWD_LIBRARY tanks_web_recast)

# Header-only libraries of this machine, each through a folder holding only its own headers.
set(_host_headers "${CMAKE_BINARY_DIR}/host-headers")
foreach(folder glm nlohmann fmt spdlog CLI)
  if(NOT EXISTS "/usr/include/${folder}")
    message(FATAL_ERROR "The browser build needs /usr/include/${folder} (scripts/setup installs it).")
  endif()
  file(MAKE_DIRECTORY "${_host_headers}")
  file(CREATE_LINK "/usr/include/${folder}" "${_host_headers}/${folder}" SYMBOLIC)
endforeach()
add_library(glm::glm INTERFACE IMPORTED GLOBAL)
target_include_directories(glm::glm INTERFACE "${_host_headers}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE "${_host_headers}")
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 INTERFACE "${_host_headers}")
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
target_include_directories(fmt::fmt INTERFACE "${_host_headers}")
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY=1)
add_library(spdlog::spdlog INTERFACE IMPORTED GLOBAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
# No threads in the page: spdlog's loggers need no locks.
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_NO_THREAD_ID SPDLOG_NO_TLS)

add_library(OpenAL::OpenAL INTERFACE IMPORTED GLOBAL)
target_link_options(OpenAL::OpenAL INTERFACE -lopenal)
# The page's one thread: std::thread is never started there (see platform/thread_support.h).
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)

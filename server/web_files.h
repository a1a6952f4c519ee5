// The game's page, served by tanks-server beside its API (same origin, so the page reaches the
// API and the world clock without any cross-origin set-up).
//
// With the setting web_root naming a folder (the browser build), requests for "/game/<file>"
// answer that file and "/" and "/game" redirect to "/game/"; every other path is left to the
// API untouched. Without the setting nothing is served. Only GET is answered.
//   - Content types by extension, among them application/wasm, so browsers compile the
//     program while it downloads, and application/manifest+json for the app manifest.
//   - Compression chosen by Accept-Encoding: a pre-compressed "<file>.br" or "<file>.gz" beside
//     the file when one is there and not older, else gzip made here once per file version.
//   - Validation: ETag (from the content, one per encoding) and Last-Modified, answered 304.
//   - Caching: "no-cache" (always revalidated) for pages, the service worker "sw.js" and any
//     file asked without a version; "max-age" of a year, immutable, for a request carrying a
//     build version in its query ("?v=..."), whose address changes with every build.
// Files are read into memory once per version (a changed size or modification time reloads
// them), within a bound on the bytes kept.
// Threading: Handle may run on any server thread, any number at once.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/http_server.h"

namespace server {

class WebFiles {
 public:
  static constexpr const char* kPrefix = "/game/";
  // `root` must be an existing folder (it is made canonical here); empty serves nothing.
  explicit WebFiles(const std::string& root);
  bool Enabled() const { return !root_.empty(); }
  // Answers the page's paths into `answer` and returns true; false for every other path.
  bool Handle(const HttpRequest& request, HttpResponse& answer);

 private:
  struct Entry;
  std::shared_ptr<const Entry> Load(const std::filesystem::path& file);

  std::filesystem::path root_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> cache_;
  size_t cachedBytes_ = 0;
};

}  // namespace server

/*
 * Serves the files below one folder to browsers, from memory where they fit. Handle sorts out the
 * path and conditions of a request, and Load supplies an entry holding the plain body with its
 * compressed variants, checked against the file's current state on each request, so a rebuilt file
 * is picked up without a restart. Entries do not change once cached and are shared by pointer, so
 * an answer in progress keeps its entry while another thread replaces it or empties the cache. The
 * lock covers only the cache map and its byte count.
 */
#include "server/web_files.h"

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string_view>

#include "server/gzip.h"
#include "server/secrets.h"
#include "server/web_path.h"

namespace server {

namespace {

// Bounds on what is kept in memory: the browser build is a few megabytes; a folder holding
// far more is served straight from disk.
constexpr size_t kMaxCachedFile = 64u << 20;
// Has to stay at least as large as kMaxCachedFile, so that an entry allowed into the cache fits
// once the cache has been emptied.
constexpr size_t kMaxCachedTotal = 256u << 20;

// `compressible` controls both whether Load looks for or makes compressed variants and whether
// Handle sends Vary.
struct FileType {
  const char* extension;
  const char* contentType;
  bool compressible;
};

// Extensions are written in lower case with their dot, the form TypeOf compares with.
constexpr FileType kTypes[] = {
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".json", "application/json", true},
    {".webmanifest", "application/manifest+json", true},
    {".wasm", "application/wasm", true},
    {".data", "application/octet-stream", true},
    {".svg", "image/svg+xml", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".png", "image/png", false},
    {".jpg", "image/jpeg", false},
    {".ico", "image/x-icon", true},
    {".gz", "application/gzip", false},
    {".br", "application/octet-stream", false},
};

// Only the last extension counts: "game.js.gz" is served as a gzip file, not as JavaScript. The
// result refers to static data and stays valid.
const FileType& TypeOf(const std::filesystem::path& file) {
  static constexpr FileType kOther{"", "application/octet-stream", false};
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const FileType& t : kTypes)
    if (ext == t.extension) return t;
  return kOther;
}

std::string HttpDate(time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::optional<time_t> ParseHttpDate(const std::string& text) {
  std::tm tm{};
  // The whole text must match: an empty string or trailing characters give none, and Handle then
  // ignores the condition.
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  return timegm(&tm);
}

// What tells one version of a file from the next. A build may rewrite a file within the same
// second and at the same size (a version stamp of fixed length): the nanoseconds and the inode
// still differ.
struct Stat {
  time_t mtime = 0;
  long mtimeNanoseconds = 0;
  off_t size = 0;
  ino_t inode = 0;
  bool SameVersion(const Stat& o) const {
    return mtime == o.mtime && mtimeNanoseconds == o.mtimeNanoseconds && size == o.size && inode == o.inode;
  }
};

std::optional<Stat> StatOf(const std::filesystem::path& file) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while folders and devices are
  // refused.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stat{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size, st.st_ino};
}

std::optional<std::string> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // Only the input stream is asked. Copying an empty file sets the fail bit on `s`, yet it is a
  // valid empty body.
  if (in.bad()) return std::nullopt;
  return std::move(s).str();
}

// The q value a list such as "gzip;q=0.8, br" gives `coding`; "*" stands for any coding.
double Quality(const std::string& acceptEncoding, std::string_view coding) {
  // -1 means not mentioned. An explicit entry beats the wildcard, so "br;q=0, *" gives br 0 and
  // gzip 1; an empty header gives 0 for both.
  double any = -1, named = -1;
  std::stringstream list(acceptEncoding);
  std::string item;
  while (std::getline(list, item, ',')) {
    size_t semi = item.find(';');
    std::string name = item.substr(0, semi);
    // For an item of blanks the first erase removes everything, and in the second npos + 1 wraps
    // to 0, so the name ends up empty.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    double q = 1;
    if (semi != std::string::npos) {
      size_t eq = item.find("q=", semi);
      if (eq != std::string::npos) q = std::atof(item.c_str() + eq + 2);
    }
    if (name == coding) named = q;
    if (name == "*") any = q;
  }
  return named >= 0 ? named : std::max(any, 0.0);
}

// Weak comparison, as If-None-Match asks: W/"x" matches "x".
bool EtagListHas(const std::string& list, const std::string& etag) {
  if (list.find('*') != std::string::npos) return true;
  std::stringstream s(list);
  std::string item;
  // Splitting at commas cannot cut a tag that would match, since the tags Load builds hold only
  // hexadecimal digits, a short suffix and quotes.
  while (std::getline(s, item, ',')) {
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (item.rfind("W/", 0) == 0) item.erase(0, 2);
    if (item == etag) return true;
  }
  return false;
}

// Needs a non-empty value: "a=1&v=27" counts, while "v=" and "rev=2" do not.
bool QueryHasVersion(const std::string& query) {
  std::stringstream s(query);
  std::string item;
  while (std::getline(s, item, '&'))
    if (item.size() > 2 && item.rfind("v=", 0) == 0) return true;
  return false;
}

HttpResponse Text(int status, const std::string& text) {
  HttpResponse r(status, text + "\n");
  r.contentType = "text/plain; charset=utf-8";
  return r;
}

}  // namespace

struct WebFiles::Entry {
  Stat stat;
  std::string contentType;
  bool compressible = false;
  std::string lastModified;
  // Each coding has its own ETag, because a tag names exact bytes and the compressed bytes differ
  // from the plain ones.
  struct Variant {
    std::string coding;  // "", "gzip" or "br"
    std::string body;
    std::string etag;
  };
  Variant identity;
  std::optional<Variant> gzip, brotli;
  size_t Bytes() const {
    return identity.body.size() + (gzip ? gzip->body.size() : 0) + (brotli ? brotli->body.size() : 0);
  }
};

// A missing folder, or a path that is not a folder, leaves root_ empty, just as an empty setting
// does.
WebFiles::WebFiles(const std::string& root) {
  if (root.empty()) return;
  std::error_code ec;
  root_ = std::filesystem::canonical(root, ec);
  if (ec || !std::filesystem::is_directory(root_)) root_.clear();
}

std::shared_ptr<const WebFiles::Entry> WebFiles::Load(const std::filesystem::path& file) {
  // Taken before the file is read: if the file is rewritten in between, the entry carries the
  // older state, the next request sees a mismatch and loads it again.
  auto st = StatOf(file);
  if (!st) return nullptr;
  {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(file.string());
    if (it != cache_.end() && it->second->stat.SameVersion(*st)) return it->second;
  }
  // Read and compress outside the lock: two threads may both do it once, which is harmless.
  auto body = ReadFile(file);
  if (!body) return nullptr;
  auto entry = std::make_shared<Entry>();
  const FileType& type = TypeOf(file);
  entry->stat = *st;
  entry->contentType = type.contentType;
  entry->compressible = type.compressible;
  entry->lastModified = HttpDate(st->mtime);
  // The tag comes from the content, so a file rewritten with the same bytes keeps its ETag and
  // browsers still get a 304.
  std::string tag = Sha256Hex(*body).substr(0, 32);
  entry->identity = {"", std::move(*body), "\"" + tag + "\""};
  if (type.compressible) {
    // A sibling compressed by the build is used only while it is as new as the file itself.
    auto sibling = [&](const char* suffix) -> std::optional<std::string> {
      std::filesystem::path p = file;
      // += appends to the file name itself, giving "game.js.br"; the / operator would start a new
      // path component.
      p += suffix;
      auto s = StatOf(p);
      if (!s || s->mtime < st->mtime) return std::nullopt;
      return ReadFile(p);
    };
    if (auto br = sibling(".br")) entry->brotli = Entry::Variant{"br", std::move(*br), "\"" + tag + "-br\""};
    auto gz = sibling(".gz");
    // Brotli comes only from a file beside the original, but gzip can be made here. Bodies below
    // 256 bytes are not compressed on the fly, and a gzip result that is not smaller is dropped.
    if (!gz && entry->identity.body.size() >= 256) gz = Gzip(entry->identity.body);
    if (gz && gz->size() < entry->identity.body.size())
      entry->gzip = Entry::Variant{"gzip", std::move(*gz), "\"" + tag + "-gz\""};
  }
  size_t bytes = entry->Bytes();
  // A larger entry is still returned to the caller; it is just loaded again for the next request.
  if (bytes <= kMaxCachedFile) {
    std::lock_guard lock(mutex_);
    // The whole cache is dropped instead of single entries: with 250 MiB held, a new 10 MiB entry
    // leaves only itself.
    if (cachedBytes_ + bytes > kMaxCachedTotal) {
      cache_.clear();
      cachedBytes_ = 0;
    }
    auto& slot = cache_[file.string()];
    // The slot may hold an older version, or the same one loaded by another thread; its bytes are
    // subtracted first so they are not counted twice.
    if (slot) cachedBytes_ -= slot->Bytes();
    slot = entry;
    cachedBytes_ += bytes;
  }
  return entry;
}

// False means the path is not handled here and `answer` is untouched; true means `answer` is
// complete, errors included.
bool WebFiles::Handle(const HttpRequest& request, HttpResponse& answer) {
  if (!Enabled()) return false;
  size_t q = request.target.find('?');
  std::string path = request.target.substr(0, q);
  std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  const std::string prefix = kPrefix;
  // Tested before the prefix check below, which the prefix without its last character would fail.
  if (path == "/" || path == prefix.substr(0, prefix.size() - 1)) {
    answer = Text(302, "the game is at " + prefix);
    answer.headers.emplace_back("Location", prefix);
    return true;
  }
  if (path.rfind(prefix, 0) != 0) return false;
  if (request.method != "GET") {
    answer = Text(405, "use GET");
    answer.headers.emplace_back("Allow", "GET");
    return true;
  }
  auto file = ResolveWebFile(root_, std::string_view(path).substr(prefix.size()));
  auto entry = file ? Load(*file) : nullptr;
  if (!entry) {
    answer = Text(404, "not found");
    return true;
  }

  const std::string accept = request.Header("accept-encoding");
  const Entry::Variant* variant = &entry->identity;
  // Brotli wins whenever the client accepts it at all; the q values are not compared, so "gzip,
  // br;q=0.1" still gets br. The pointer stays valid because `entry` is held until the end.
  if (entry->brotli && Quality(accept, "br") > 0) variant = &*entry->brotli;
  else if (entry->gzip && Quality(accept, "gzip") > 0) variant = &*entry->gzip;

  const std::string name = file->filename().string();
  // Pages and sw.js are revalidated even with a version in the query, since they are how a browser
  // learns of a new build. Other versioned files may be kept for 31536000 seconds, which is 365
  // days.
  bool page = entry->contentType.rfind("text/html", 0) == 0 || name == "sw.js";
  std::string cacheControl =
      !page && QueryHasVersion(query) ? "public, max-age=31536000, immutable" : "no-cache";

  bool notModified = false;
  std::string ifNoneMatch = request.Header("if-none-match");
  // If-Modified-Since counts only without If-None-Match, as HTTP requires; the tag is the more
  // exact test, because the date has whole seconds only.
  if (!ifNoneMatch.empty()) {
    notModified = EtagListHas(ifNoneMatch, variant->etag);
  } else if (auto since = ParseHttpDate(request.Header("if-modified-since"))) {
    notModified = entry->stat.mtime <= *since;
  }

  answer = HttpResponse(notModified ? 304 : 200, notModified ? "" : variant->body);
  answer.contentType = entry->contentType;
  answer.headers = {{"Cache-Control", cacheControl},
                    {"ETag", variant->etag},
                    {"Last-Modified", entry->lastModified},
                    {"X-Content-Type-Options", "nosniff"}};
  // Sent with the plain body too, so a shared cache does not hand one client's coding to another
  // that cannot read it.
  if (entry->compressible) answer.headers.emplace_back("Vary", "Accept-Encoding");
  if (!variant->coding.empty()) answer.headers.emplace_back("Content-Encoding", variant->coding);
  return true;
}

}  // namespace server

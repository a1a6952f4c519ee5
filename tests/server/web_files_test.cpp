// tanks-server serving the game's page: a real process on 127.0.0.1 with web_root set to a
// small folder, asked byte for byte over a raw socket so that the headers and the encoded
// bodies are seen as a browser gets them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "server_process.h"

using namespace servertest;

namespace {

// Holds one HTTP answer as received. Status 0 means that no complete header block arrived, because
// the connection failed or the answer ended early, so it cannot match any status a test expects.
struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // An absent header and an empty one both read as "". The tables below use "" to say that a
  // header should not be there.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Sends the target exactly as given and returns the body without decoding it, which the path and
// compression tests need. The request asks the server to close the connection, so the end of the
// body is simply the end of the stream.
Answer Fetch(int port, const std::string& target,
             std::vector<std::pair<std::string, std::string>> headers = {},
             const std::string& method = "GET") {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Answer out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return out;
  }
  // Limits each wait for data to ten seconds. A server that keeps the connection open ends the
  // loop below with an error instead of hanging the test.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // Requests other than GET announce an empty body, so the server does not wait for one.
  req += method == "GET" ? "\r\n" : "Content-Length: 0\r\n\r\n";
  // MSG_NOSIGNAL turns a connection the server has already closed into an error return; otherwise
  // SIGPIPE would end the whole test program.
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string all;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t end = all.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters, so anything shorter has no status to read. The code starts at
  // offset 9, right after "HTTP/1.1 ".
  if (all.size() < 12 || end == std::string::npos) return out;
  out.status = std::atoi(all.c_str() + 9);
  size_t line = all.find("\r\n") + 2;
  // Walks the lines after the status line. The last header's line break is the start of the
  // blank-line marker, so `next` lands on `end` and the step of 2 moves past it and stops the
  // loop.
  while (line < end) {
    size_t next = all.find("\r\n", line);
    std::string h = all.substr(line, next - line);
    size_t colon = h.find(':');
    std::string name = h.substr(0, colon);
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char may hold.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
    line = next + 2;
  }
  out.body = all.substr(end + 4);
  return out;
}

std::string Gunzip(const std::string& data) {
  z_stream z{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip wrapper, so a bare zlib
  // stream is refused.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int status;
  // Unpacks 16384 bytes at a time until inflate reports something other than Z_OK. Only a properly
  // finished stream returns its text; a truncated or damaged one gives "" and fails the comparison
  // with the plain body.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    status = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (status == Z_OK);
  inflateEnd(&z);
  return status == Z_STREAM_END ? out : "";
}

void Write(const std::string& file, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before a following request asks for it. Existing content is replaced.
  std::ofstream(file, std::ios::binary) << text;
}

// Sets a file's modification time `secondsAgo` into the past.
void Age(const std::string& file, int secondsAgo) {
  utimbuf t{};
  t.actime = t.modtime = time(nullptr) - secondsAgo;
  utime(file.c_str(), &t);
}

// A page folder "web" inside the temporary folder, and a secret beside it that no request
// may reach.
class WebRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() + "/web";
    // Long and repetitive, so that compression clearly makes it smaller; the manifest below is the
    // opposite case.
    script_ = "// the program\n" + std::string(4000, 'x') + "\n";
    Write(root_ + "/index.html", "<!doctype html><title>Tanks</title>");
    Write(root_ + "/tanks.js", script_);
    // The length 8 is given explicitly because the literal starts with a zero byte; without it the
    // string would end there and be empty.
    Write(root_ + "/tanks.wasm", std::string("\0asm\1\0\0\0", 8) + std::string(2000, '\0'));
    Write(root_ + "/tanks.data", std::string(3000, 'd'));
    Write(root_ + "/sw.js", "self.addEventListener('fetch', () => {});" + std::string(300, ' '));
    Write(root_ + "/manifest.webmanifest", R"({"name": "Tanks"})");
    Write(root_ + "/icons/icon-192.png", "\x89PNG" + std::string(1000, 'p'));
    Write(root_ + "/.hidden", "HIDDEN");
    Write(dir_.path() + "/secret.txt", "SECRET");
    // A link whose own path is inside the web root while its target is outside, so checking the
    // requested path alone would not catch it.
    std::filesystem::create_symlink(dir_.path() + "/secret.txt", root_ + "/link-out.txt");
  }
  ServerProcess Start() {
    return ServerProcess(dir_.path(), {{"web_root", root_}, {"storage", "sqlite:" + dir_.path() + "/db"}});
  }
  TempDir dir_;
  std::string root_, script_;
};

TEST_F(WebRootTest, FilesComeWithTheirTypeAndCachingAndTheApiStaysAsItWas) {
  ServerProcess server = Start();
  // A `v` parameter earns the long, immutable caching wherever it stands in the query. The page
  // itself and sw.js stay on "no-cache" even with it, so that a browser asks again and learns of a
  // new build.
  struct Case {
    const char* target;
    const char* contentType;
    const char* cacheControl;
  };
  const Case cases[] = {
      {"/game/", "text/html; charset=utf-8", "no-cache"},
      {"/game/index.html?v=3", "text/html; charset=utf-8", "no-cache"},
      {"/game/tanks.js", "text/javascript; charset=utf-8", "no-cache"},
      {"/game/tanks.js?v=0a1b2c", "text/javascript; charset=utf-8", "public, max-age=31536000, immutable"},
      {"/game/tanks.wasm?v=0a1b2c", "application/wasm", "public, max-age=31536000, immutable"},
      {"/game/tanks.data?x=1&v=0a1b2c", "application/octet-stream", "public, max-age=31536000, immutable"},
      {"/game/sw.js?v=0a1b2c", "text/javascript; charset=utf-8", "no-cache"},
      {"/game/manifest.webmanifest", "application/manifest+json", "no-cache"},
      {"/game/icons/icon-192.png", "image/png", "no-cache"},
  };
  for (const Case& c : cases) {
    Answer a = Fetch(server.port(), c.target);
    EXPECT_EQ(a.status, 200) << c.target;
    EXPECT_EQ(a.Header("content-type"), c.contentType) << c.target;
    EXPECT_EQ(a.Header("cache-control"), c.cacheControl) << c.target;
    EXPECT_EQ(a.Header("x-content-type-options"), "nosniff") << c.target;
  }
  EXPECT_EQ(Fetch(server.port(), "/game/tanks.js").body, script_);

  // All three lead to the page's folder, and the query is not carried over into the location.
  for (const char* target : {"/", "/game", "/?x=1"}) {
    Answer a = Fetch(server.port(), target);
    EXPECT_EQ(a.status, 302) << target;
    EXPECT_EQ(a.Header("location"), "/game/") << target;
  }
  EXPECT_EQ(Fetch(server.port(), "/health").status, 200);
  Answer clock = Fetch(server.port(), "/api/timezone/EST");
  EXPECT_EQ(clock.status, 200);
  EXPECT_NE(clock.body.find("datetime"), std::string::npos);
  EXPECT_EQ(Fetch(server.port(), "/db/options/versionAndroidKR").status, 200);
  EXPECT_EQ(Fetch(server.port(), "/game/missing.js").status, 404);
  // A folder without an index page answers like a missing file and does not list its content.
  EXPECT_EQ(Fetch(server.port(), "/game/icons").status, 404);
  Answer post = Fetch(server.port(), "/game/index.html", {}, "POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.Header("allow"), "GET");
}

TEST_F(WebRootTest, NoRequestPathLeavesTheWebRoot) {
  ServerProcess server = Start();
  // The same few destinations spelled in many ways: plain and percent-encoded dots in both letter
  // cases, encoded slashes and backslashes, absolute paths, a link, hidden names, a zero byte,
  // broken escapes and a doubly encoded form.
  const char* targets[] = {
      "/game/../secret.txt",           "/game/%2e%2e/secret.txt",
      "/game/%2E%2E%2Fsecret.txt",     "/game/..%2fsecret.txt",
      "/game/icons/..%2f..%2fsecret.txt", "/game/icons/../../secret.txt",
      "/game/.%2e/secret.txt",         "/game/%2e%2e%5csecret.txt",
      "/game/..\\secret.txt",          "/game//etc/passwd",
      "/game/%2fetc%2fpasswd",         "/game/%2F..%2Fsecret.txt",
      "/game/link-out.txt",            "/game/.hidden",
      "/game/%2ehidden",               "/game/index.html%00.png",
      "/game/%",                       "/game/%zz/index.html",
      "/game/%252e%252e/secret.txt",
  };
  for (const char* target : targets) {
    Answer a = Fetch(server.port(), target);
    // Either status will do, since a broken escape may be refused as a bad request. The body is
    // searched as well, because a refusal must not carry the file's content either.
    EXPECT_TRUE(a.status == 404 || a.status == 400) << target << " answered " << a.status;
    EXPECT_EQ(a.body.find("SECRET"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("HIDDEN"), std::string::npos) << target;
    EXPECT_EQ(a.body.find("root:"), std::string::npos) << target;
  }
  // The checks refuse what leaves the root, not what merely looks unusual inside it.
  std::filesystem::create_symlink(root_ + "/tanks.js", root_ + "/link-in.js");
  // The link added above stays inside the root, so it is served like the file it points to.
  EXPECT_EQ(Fetch(server.port(), "/game/link-in.js").body, script_);
  // %6E is the letter n, so this names tanks.js and shows that harmless escapes are decoded.
  EXPECT_EQ(Fetch(server.port(), "/game/ta%6Eks.js").body, script_);
}

TEST_F(WebRootTest, CompressionFollowsAcceptEncoding) {
  // A pre-compressed brotli form beside the program; a stale one beside the data.
  Write(root_ + "/tanks.js.br", "BROTLI-BYTES");
  Write(root_ + "/tanks.data.br", "STALE");
  // An hour older than tanks.data, so the compressed form no longer counts as current. The table
  // expects gzip for this file even though br is accepted.
  Age(root_ + "/tanks.data.br", 3600);
  ServerProcess server = Start();
  // An empty contentEncoding means that the header must be absent. The rows cover the server's
  // preference for br, a q value of 0 as a refusal, and "*" as accepting anything.
  struct Case {
    const char* target;
    const char* acceptEncoding;  // nullptr: no header
    const char* contentEncoding;
  };
  const Case cases[] = {
      {"/game/tanks.js", "gzip, deflate, br", "br"},
      {"/game/tanks.js", "gzip", "gzip"},
      {"/game/tanks.js", "br;q=0, gzip;q=0.5", "gzip"},
      {"/game/tanks.js", "gzip;q=0", ""},
      {"/game/tanks.js", "*", "br"},
      {"/game/tanks.js", "identity", ""},
      {"/game/tanks.js", nullptr, ""},
      {"/game/tanks.data", "br, gzip", "gzip"},
      {"/game/tanks.wasm", "gzip", "gzip"},
      {"/game/icons/icon-192.png", "gzip, br", ""},
      {"/game/manifest.webmanifest", "gzip", ""},  // too small to gain anything
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> h;
    if (c.acceptEncoding) h.emplace_back("Accept-Encoding", c.acceptEncoding);
    Answer a = Fetch(server.port(), c.target, h);
    std::string label = std::string(c.target) + " " + (c.acceptEncoding ? c.acceptEncoding : "-");
    ASSERT_EQ(a.status, 200) << label;
    EXPECT_EQ(a.Header("content-encoding"), c.contentEncoding) << label;
    // Fetched again without the header to have the uncompressed bytes to compare with.
    Answer plain = Fetch(server.port(), c.target);
    std::string coding = c.contentEncoding;
    if (coding == "gzip") {
      EXPECT_EQ(Gunzip(a.body), plain.body) << label;
      EXPECT_LT(a.body.size(), plain.body.size()) << label;
    } else if (coding == "br") {
      // The marker text is not real brotli, so receiving it unchanged shows that the stored file
      // was sent and nothing was compressed on the fly.
      EXPECT_EQ(a.body, "BROTLI-BYTES") << label;
    } else {
      EXPECT_EQ(a.body, plain.body) << label;
    }
    // Vary tells caches that the answer depends on Accept-Encoding. It is expected even when this
    // answer was not compressed, as for the manifest, but not for the image, which has a single
    // form.
    bool image = std::string(c.target).find(".png") != std::string::npos;
    EXPECT_EQ(a.Header("vary"), image ? "" : "Accept-Encoding") << label;
  }
}

TEST_F(WebRootTest, ValidatorsAnswerNotModifiedUntilTheFileChanges) {
  // Ten minutes in the past, so the rewrite further down gets a clearly different modification
  // time.
  Age(root_ + "/tanks.js", 600);
  ServerProcess server = Start();
  Answer first = Fetch(server.port(), "/game/tanks.js");
  std::string etag = first.Header("etag"), modified = first.Header("last-modified");
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());
  Answer zipped = Fetch(server.port(), "/game/tanks.js", {{"Accept-Encoding", "gzip"}});
  EXPECT_NE(zipped.Header("etag"), etag) << "each encoding has its own tag";

  // A tag matches with a weak prefix, inside a list or as "*". The gzip tag matches only when gzip
  // is accepted too, because it belongs to that encoding. A date that cannot be parsed is ignored
  // and the file is sent in full.
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {{{"If-None-Match", etag}}, 304},
      {{{"If-None-Match", "W/" + etag}}, 304},
      {{{"If-None-Match", "\"other\", " + etag}}, 304},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"other\""}}, 200},
      {{{"If-None-Match", zipped.Header("etag")}}, 200},
      {{{"If-None-Match", zipped.Header("etag")}, {"Accept-Encoding", "gzip"}}, 304},
      {{{"If-Modified-Since", modified}}, 304},
      {{{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", "yesterday"}}, 200},
      // The tag decides when both are sent.
      {{{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, 200},
  };
  for (const Case& c : cases) {
    Answer a = Fetch(server.port(), "/game/tanks.js", c.headers);
    std::string label = c.headers[0].first + ": " + c.headers[0].second;
    EXPECT_EQ(a.status, c.status) << label;
    // A 304 has no body, but it repeats the tag and the caching rule so that the stored copy can
    // be refreshed.
    if (c.status == 304) {
      EXPECT_EQ(a.body, "") << label;
      EXPECT_FALSE(a.Header("etag").empty()) << label;
      EXPECT_EQ(a.Header("cache-control"), "no-cache") << label;
    }
  }

  // A new build of the same file: new content, new tag, and the old tag no longer holds.
  Write(root_ + "/tanks.js", "// the next build\n");
  // Sends the tag from before the rewrite, as a browser with the old copy would, and has to get
  // the new content.
  Answer changed = Fetch(server.port(), "/game/tanks.js", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "// the next build\n");
  EXPECT_NE(changed.Header("etag"), etag);
  // Rewritten again at once with the same size (a build version stamp of fixed length).
  Write(root_ + "/tanks.js", "// the last build\n");
  // The two builds have the same length and may be written within the same second. Memory of the
  // file kept by size and whole-second time would still return the previous text.
  EXPECT_EQ(Fetch(server.port(), "/game/tanks.js").body, "// the last build\n");
}

TEST(WebRoot, NothingIsServedWithoutTheSettingAndAMissingFolderStopsTheStart) {
  TempDir dir;
  Write(dir.path() + "/index.html", "<!doctype html>");
  {
    // The page lies in the server's own folder, but web_root is not set. Even "/" is then 404 and
    // not a redirect to a page that does not exist.
    ServerProcess server(dir.path(), {{"storage", "sqlite:" + dir.path() + "/db"}});
    EXPECT_EQ(Fetch(server.port(), "/game/index.html").status, 404);
    EXPECT_EQ(Fetch(server.port(), "/").status, 404);
  }
  // A web_root that does not exist must stop the server at start. The ServerProcess constructor
  // reports that as a runtime_error, so the throw stands for the failed start.
  EXPECT_THROW(ServerProcess(dir.path(), {{"web_root", dir.path() + "/nowhere"},
                                          {"storage", "sqlite:" + dir.path() + "/db"}}),
               std::runtime_error);
}

}  // namespace

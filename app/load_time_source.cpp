/*
 * Answers the time request on a loopback port chosen at bind time, from a thread that blocks in
 * the listen call. The address is published last, so a failed bind leaves it empty.
 */
#include "app/load_time_source.h"

#include <chrono>
#include <httplib.h>
#include <thread>

#include "server/world_time.h"

namespace tanks {

struct LoadTimeSource::Server {
  httplib::Server http;
  std::thread thread;
};

LoadTimeSource::LoadTimeSource() : server_(std::make_unique<Server>()) {
  server_->http.Get("/api/timezone/EST", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(server::WorldTimeJson(std::chrono::system_clock::now()), "application/json");
  });
  const int port = server_->http.bind_to_any_port("127.0.0.1");
  if (port <= 0) return;
  server_->thread = std::thread([this] { server_->http.listen_after_bind(); });
  url_ = "http://127.0.0.1:" + std::to_string(port) + "/api/timezone/EST";
}

LoadTimeSource::~LoadTimeSource() {
  // No thread was started if binding failed; otherwise stop() ends the listen call so join() can
  // return.
  if (server_->thread.joinable()) {
    server_->http.stop();
    server_->thread.join();
  }
}

}  // namespace tanks

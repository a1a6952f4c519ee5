// LoadTimeSource: the world clock the load harness serves its own processes on 127.0.0.1, so a
// measured match asks no outside service and a working clock logs no error lines. It answers
// GET /api/timezone/EST as tanks-server does, on a thread of its own, until destroyed.
#pragma once

#include <memory>
#include <string>

namespace tanks {

class LoadTimeSource {
 public:
  LoadTimeSource();
  ~LoadTimeSource();
  // The address to hand the game (TANKS_TIME_SOURCES); empty when no port could be bound.
  const std::string& url() const { return url_; }

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  std::string url_;
};

}  // namespace tanks

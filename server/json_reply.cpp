#include "server/json_reply.h"

namespace server {

// Answers may quote what the caller sent (a query key, a name); bytes that are not UTF-8
// become U+FFFD instead of an exception that would turn a refusal into a fault.
HttpResponse Json(int status, const nlohmann::json& body) {
  return {status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

HttpResponse Error(int status, const std::string& message) { return Json(status, {{"error", message}}); }

HttpResponse StorageFault() { return Error(503, "the matchmaker's storage is unavailable; try again"); }

std::optional<nlohmann::json> BodyObject(const std::string& body, HttpResponse& refusal) {
  // With exceptions off, bad text gives a discarded value instead of throwing.
  nlohmann::json j = body.empty() ? nlohmann::json::object() : nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    refusal = Error(400, "malformed JSON: the body must be one JSON object");
    return std::nullopt;
  }
  return j;
}

}  // namespace server

/*
 * Builds the JSON replies and turns a request body into an object, or into a finished 400 reply
 * for the caller to return.
 */
#include "server/json_reply.h"

namespace server {

HttpResponse Json(int status, const nlohmann::json& body) { return {status, body.dump()}; }

HttpResponse Error(int status, const std::string& message) { return Json(status, {{"error", message}}); }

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

// JSON answers and request bodies shared by tanks-server's handlers (accounts, database,
// matchmaker): one form for every answer and every refusal of a malformed body.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "server/http_server.h"

namespace server {

HttpResponse Json(int status, const nlohmann::json& body);
// {"error": message} with `status`.
HttpResponse Error(int status, const std::string& message);
// The 503 the matchmaker and the fleet send when their match store cannot answer.
HttpResponse StorageFault();
// The request body as a JSON object (an empty body is an empty object), or the 400 refusal
// in `refusal`.
std::optional<nlohmann::json> BodyObject(const std::string& body, HttpResponse& refusal);

}  // namespace server

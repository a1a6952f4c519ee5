/*
 * Wraps an nlohmann::json tree behind typed reads that give none instead of throwing. Parse fills
 * the tree, and each getter looks its field up through Find, then checks the stored type before
 * copying the value out.
 */
#include "platform/json.h"

#include <nlohmann/json.hpp>

namespace platform {

struct JsonDocument::Impl {
  nlohmann::json root;

  // A leading '/' selects pointer lookup, which also reaches into a top-level array ("/0"); other
  // names need an object at the top. A key that itself starts with '/' must be written as a
  // pointer, "/~1x" for "/x". The result points into root, so it holds only until the next Parse.
  const nlohmann::json* Find(std::string_view field) const {
    if (!field.empty() && field.front() == '/') {
      try {
        nlohmann::json::json_pointer pointer{std::string(field)};
        if (!root.contains(pointer)) return nullptr;
        return &root.at(pointer);
      } catch (const nlohmann::json::exception&) {
        return nullptr;  // malformed pointer or a step through a non-container
      }
    }
    if (!root.is_object()) return nullptr;
    auto it = root.find(field);
    return it == root.end() ? nullptr : &*it;
  }
};

JsonDocument::JsonDocument() : impl_(std::make_unique<Impl>()) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;

bool JsonDocument::Parse(std::string_view text, std::string* error) {
  impl_->root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (impl_->root.is_discarded()) {
    // Swaps the discarded marker for a plain null, so later reads find no fields.
    impl_->root = nullptr;
    if (error) *error = "not JSON";
    return false;
  }
  return true;
}

bool JsonDocument::IsObject() const { return impl_->root.is_object(); }

bool JsonDocument::Has(std::string_view field) const { return impl_->Find(field) != nullptr; }

std::optional<std::string> JsonDocument::GetString(std::string_view field) const {
  const nlohmann::json* v = impl_->Find(field);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Integers are converted too; beyond 2^53 the double may be rounded.
std::optional<double> JsonDocument::GetNumber(std::string_view field) const {
  const nlohmann::json* v = impl_->Find(field);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// The stored type decides, not the value: 3 is read, while 3.0 is parsed as floating point and
// gives none.
std::optional<long long> JsonDocument::GetInteger(std::string_view field) const {
  const nlohmann::json* v = impl_->Find(field);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<long long>();
  if (v->is_number_unsigned() && v->get<unsigned long long>() <= 9223372036854775807ull) {
    return static_cast<long long>(v->get<unsigned long long>());
  }
  return std::nullopt;
}

std::optional<bool> JsonDocument::GetBool(std::string_view field) const {
  const nlohmann::json* v = impl_->Find(field);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace platform

// JSON reader: lets game code read fields of a JSON text (an HTTP body, a settings file)
// without a JSON library type in its headers.
//
// A JsonDocument owns its parsed tree; values are copied out. Fields are named by a key of the
// top-level object, or by a JSON pointer ("/a/b/0") for nested ones. A field that is missing
// or of another type reads as none, never as a default or a throw.
// Threading: a document is a plain value; use one from one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class JsonDocument {
 public:
  JsonDocument();
  ~JsonDocument();
  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;

  // Replaces the document with `text`. False, with the reason in `error` when given, for text
  // that is not JSON; the document is then empty (null).
  bool Parse(std::string_view text, std::string* error = nullptr);
  bool IsObject() const;
  bool Has(std::string_view field) const;
  std::optional<std::string> GetString(std::string_view field) const;
  // Any JSON number.
  std::optional<double> GetNumber(std::string_view field) const;
  // A JSON integer that fits 64 bits (a number with a fraction is none).
  std::optional<long long> GetInteger(std::string_view field) const;
  std::optional<bool> GetBool(std::string_view field) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform

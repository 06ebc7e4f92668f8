/*
 * Parses JSON text with a limit on nesting, in two passes. json_too_deep first runs a SAX parse
 * that builds no values, so text that is too deep is refused before json::parse builds a tree from
 * it. Both kinds of failure come back as a text in the expected, not as an exception.
 */
#include "core/formats/json_read.h"

namespace kestrava {
namespace {

using nlohmann::json;

// Counts open containers and stops the parse at the first one too many.
class DepthWatch : public nlohmann::json_sax<json> {
 public:
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  // Malformed text ends the pass with too_deep still false, so the error is left for json::parse
  // to report.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  size_t depth_ = 0;
  bool open() {
    // Exactly kMaxJsonDepth open containers pass; the next one makes the handler return false,
    // which stops the parse with too_deep left set.
    too_deep = ++depth_ > kMaxJsonDepth;
    return !too_deep;
  }
  bool close() {
    --depth_;
    return true;
  }
};

}  // namespace

std::string json_too_deep_text() { return "values nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"; }

bool json_too_deep(std::string_view text) {
  DepthWatch watch;
  // The final false turns off the check for text after the value; json::parse makes that check
  // later.
  json::sax_parse(text, &watch, json::input_format_t::json, false);
  return watch.too_deep;
}

std::expected<json, std::string> parse_json_bounded(std::string_view text) {
  if (json_too_deep(text)) return std::unexpected(json_too_deep_text());
  try {
    return json::parse(text);
  } catch (const json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace kestrava

/*
 * Builds error values, stacks outer messages on them, and turns errno values and error codes into
 * text.
 */
#include "core/base/user_error.h"

#include <cstring>

namespace kestrava {

UserError UserError::over(std::string outer) const {
  UserError wrapped{std::move(outer), {}};
  wrapped.causes.reserve(causes.size() + 1);
  // The old message becomes the first cause, ahead of its own causes. "b" with cause "c", placed
  // under "a", reads "a: b: c".
  wrapped.causes.push_back(message);
  wrapped.causes.insert(wrapped.causes.end(), causes.begin(), causes.end());
  return wrapped;
}

std::string UserError::text() const {
  std::string out = message;
  for (const auto& cause : causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

UserError user_error(std::string message) { return UserError{std::move(message), {}}; }

UserError user_error(std::string message, std::string cause) {
  return UserError{std::move(message), {std::move(cause)}};
}

std::string system_message(int errnum) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  // Copies the text into a string before the local buffer goes away.
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

std::string system_message(const std::error_code& code) {
  // In these two categories the value is an errno number on Linux; other categories must supply
  // their own text.
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return system_message(code.value());
  return code.message();
}

UserError system_error(int errnum) { return user_error(system_message(errnum)); }
UserError system_error(const std::error_code& code) { return user_error(system_message(code)); }

}  // namespace kestrava

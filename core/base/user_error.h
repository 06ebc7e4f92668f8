// The one error value of the program: a message for the user plus the chain of
// underlying causes, outermost first. Every fallible operation answers
// Result<T>; no exception crosses a module boundary.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrava {

struct UserError {
  std::string message;
  std::vector<std::string> causes;  // outermost first

  // This error placed beneath a new outer message.
  UserError over(std::string outer) const;
  // The one-line text the page shows: message, then ": " and each cause.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, UserError>;

// An error with one message and no cause.
UserError user_error(std::string message);
// An error with one message over one cause.
UserError user_error(std::string message, std::string cause);
inline std::unexpected<UserError> fail(std::string message) {
  return std::unexpected(user_error(std::move(message)));
}
inline std::unexpected<UserError> fail(UserError error) {
  return std::unexpected(std::move(error));
}

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string system_message(int errnum);
std::string system_message(const std::error_code& code);
UserError system_error(int errnum);
UserError system_error(const std::error_code& code);

}  // namespace kestrava

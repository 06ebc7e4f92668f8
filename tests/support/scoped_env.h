// Sets or clears an environment variable for one test, restoring it after.
// The environment is the process's: tests that use it run one at a time in
// their program (ctest runs each test in a process of its own).
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

namespace kestrava::testing {

class ScopedEnv {
 public:
  // value nullptr clears the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace kestrava::testing

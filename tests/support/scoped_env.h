// Sets or unsets an environment variable for a scope and puts back what was
// there (or unsets it) when the scope ends, also when a test fails early.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace torvan::test {

#ifdef _WIN32
// The C runtime's environment, which getenv reads; an empty value unsets.
inline void setenv(const char* name, const char* value, int) { ::_putenv_s(name, value); }
inline void unsetenv(const char* name) { ::_putenv_s(name, ""); }
#endif

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    setenv(name_.c_str(), value.c_str(), 1);
  }
  // Unsets the variable for the scope.
  ScopedEnv(std::string name, std::nullopt_t) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // The value before, if the variable was set.
  const std::optional<std::string>& Old() const { return old_; }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace torvan::test

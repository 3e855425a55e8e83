// Errors as values. An Error is a cheap immutable handle: empty means success.
// Wrapping keeps the cause, so callers can test for a particular error (by
// identity) or a particular kind of error (by type) through any wrapping.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace torvan {

class Error;

// The body of an error. Typed errors derive from it and add their fields.
class ErrorBody {
 public:
  virtual ~ErrorBody() = default;
  virtual std::string Message() const = 0;
  // The wrapped error, or an empty Error.
  virtual Error Cause() const;
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBody> body) : body_(std::move(body)) {}

  // True when this is a failure.
  explicit operator bool() const { return body_ != nullptr; }
  bool Ok() const { return body_ == nullptr; }

  // The whole text, causes included; empty for success.
  std::string Message() const { return body_ ? body_->Message() : std::string(); }
  Error Cause() const;
  const ErrorBody* Body() const { return body_.get(); }

  // Identity: two errors are the same when they share a body.
  friend bool operator==(const Error& a, const Error& b) { return a.body_ == b.body_; }

 private:
  std::shared_ptr<const ErrorBody> body_;
};

// A plain error with a fixed text.
Error NewError(std::string message);

// "context: cause", keeping the cause. Wrap of success is success.
Error Wrap(const Error& cause, const std::string& context);

// An error whose whole text is `message` and which keeps `cause` for Is/As.
// Used where the text around the cause is not "context: " (for example
// "could not reach Torvan: %w" built by the caller).
Error WrapWithText(const Error& cause, std::string message);

// True when `target` is `err` or any error in its cause chain (by identity).
bool Is(const Error& err, const Error& target);

// The first error of type T in the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    if (auto* t = dynamic_cast<const T*>(e.Body())) return t;
  }
  return nullptr;
}

// Make an error of a typed body: MakeError<APIError>(args...).
template <class T, class... Args>
Error MakeError(Args&&... args) {
  return Error(std::make_shared<const T>(std::forward<Args>(args)...));
}

// Turns a caught exception into an Error with the library's text.
Error FromException(const std::exception& e, const std::string& context = {});

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}  // NOLINT: implicit by design

  bool Ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return Ok(); }

  T& Value() & { return std::get<T>(v_); }
  const T& Value() const& { return std::get<T>(v_); }
  T&& Value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &std::get<T>(v_); }
  const T* operator->() const { return &std::get<T>(v_); }
  T& operator*() & { return std::get<T>(v_); }
  const T& operator*() const& { return std::get<T>(v_); }

  // The error; empty when there is a value.
  Error Err() const { return Ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace torvan

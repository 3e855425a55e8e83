/*
 * Builds and walks chains of immutable error bodies: a wrapper holds its finished text and a
 * handle to its cause, which Is follows link by link.
 */
#include "core/base/error.h"

namespace torvan {
namespace {

class TextError final : public ErrorBody {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrappedError final : public ErrorBody {
 public:
  WrappedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  Error Cause() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

// A body without a cause ends the chain, which stops the loops in Is and As.
Error ErrorBody::Cause() const { return {}; }

Error Error::Cause() const { return body_ ? body_->Cause() : Error(); }

Error NewError(std::string message) { return MakeError<TextError>(std::move(message)); }

Error Wrap(const Error& cause, const std::string& context) {
  if (!cause) return {};
  // The text is joined here, so "refused" wrapped with "connect" reads "connect: refused" without
  // visiting the cause again.
  return MakeError<WrappedError>(context + ": " + cause.Message(), cause);
}

Error WrapWithText(const Error& cause, std::string message) {
  if (!cause) return {};
  return MakeError<WrappedError>(std::move(message), cause);
}

bool Is(const Error& err, const Error& target) {
  // An empty target stands for success, so only an empty err matches it.
  if (!target) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e == target) return true;
  }
  return false;
}

Error FromException(const std::exception& e, const std::string& context) {
  return NewError(context.empty() ? std::string(e.what()) : context + ": " + e.what());
}

}  // namespace torvan

#pragma once
// The outcome types of operations that can fail for a reason worth telling: the reason is a
// text for a trace record or an operator's error message (never a secret).

#include <optional>
#include <string>
#include <utility>

namespace base {

// A value or an error message. Ignoring one is a compile error: a failure must be handled or
// passed on.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  static Result failure(std::string message) {
    Result r;
    r.m_error = std::move(message);
    return r;
  }
  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *m_value; }
  const T& value() const& { return *m_value; }
  T&& value() && { return std::move(*m_value); }
  const std::string& error() const { return m_error; }

 private:
  Result() = default;
  std::optional<T> m_value;
  std::string m_error;
};

// Success or an error message; as Result, it must not be ignored.
class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string message) {
    Status s;
    s.m_failed = true;
    s.m_error = std::move(message);
    return s;
  }
  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return m_error; }

 private:
  bool m_failed = false;
  std::string m_error;
};

}  // namespace base

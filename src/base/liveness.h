#pragma once
// Tells a closure that runs later whether the object it was made for still exists. The owner
// keeps a Liveness member and hands tokens to closures it posts to the UI thread; the closure
// asks its token before it touches the owner. Owner, destruction and checks belong to one
// thread (the UI thread); a token may be copied and destroyed on any thread.

#include <memory>
#include <utility>

namespace base {

class LivenessToken {
 public:
  LivenessToken() = default;
  bool alive() const { return m_alive && *m_alive; }

  // fn wrapped so that it does nothing once the owner is gone.
  template <class Fn>
  auto guard(Fn fn) const {
    return [token = *this, fn = std::move(fn)](auto&&... args) mutable {
      if (token.alive()) fn(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  friend class Liveness;
  explicit LivenessToken(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
  std::shared_ptr<const bool> m_alive;
};

class Liveness {
 public:
  Liveness() : m_alive(std::make_shared<bool>(true)) {}
  ~Liveness() { *m_alive = false; }
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  LivenessToken token() const { return LivenessToken(m_alive); }

 private:
  std::shared_ptr<bool> m_alive;
};

}  // namespace base

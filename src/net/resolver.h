#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/address.h"

namespace korbo::net {

/// The answer for one name: its addresses (port 0) or, when there are none,
/// the resolver's own text ("Name or service not known"), and whether the
/// name service said the name does not exist (rather than failing to answer).
struct Lookup {
  std::vector<Endpoint> endpoints;
  std::string failure;
  bool notFound = false;
};

/// Looks `host` up and blocks until the answer. The seam of Resolver.
using LookupFunc = std::function<Lookup(const std::string& host)>;

/// The system resolver (getaddrinfo), so hosts files, search domains and
/// mDNS keep working. Blocks as long as the name service takes.
Lookup SystemLookup(const std::string& host);

/// Name lookups on a small, bounded set of threads. The system call cannot be
/// cancelled, so a name server that hangs holds a thread until it answers:
/// with at most `maxThreads` lookups at once and one lookup per name at a time
/// (shared by every request for that name), threads stay bounded however long
/// it hangs, and they end once there is nothing left to look up.
///
/// Thread-safe. Destroying a Resolver does not wait for lookups under way;
/// their threads end on their own and call nothing of a request that is gone.
class Resolver {
 public:
  static constexpr size_t kMaxThreads = 16;

  explicit Resolver(LookupFunc lookup = SystemLookup, size_t maxThreads = kMaxThreads);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  struct State;
  using Done = std::function<void(const Lookup&)>;

  /// One caller's interest in a lookup. Destroying it (or Forget) makes sure
  /// its callback is not called from then on; a callback already under way
  /// on a lookup thread may still be running.
  class Request {
   public:
    Request() = default;
    Request(Request&& o) noexcept;
    Request& operator=(Request&& o) noexcept;
    ~Request();
    void Forget();

   private:
    friend class Resolver;
    Request(std::weak_ptr<State> s, std::string host, uint64_t id);
    std::weak_ptr<State> state_;
    std::string host_;
    uint64_t id_ = 0;
  };

  /// Looks `host` up, or joins a lookup of it already under way, and calls
  /// `done` with the answer on a lookup thread (at once on the calling
  /// thread when no lookup thread can be started: then with a failure).
  /// Never blocks on the lookup itself.
  [[nodiscard]] Request Start(const std::string& host, Done done);

  /// Lookup threads alive now.
  size_t Threads() const;

  /// The program's resolver over the system's name service. Never destroyed:
  /// a lookup may outlive everything else.
  static Resolver& Default();

 private:
  std::shared_ptr<State> state_;
};

}  // namespace korbo::net

#include "fiber/fiber.h"

#ifdef __linux__

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#if !defined(__x86_64__)
#include <ucontext.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <deque>
#include <map>
#include <system_error>
#include <thread>

#include "base/thread_name.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORBO_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KORBO_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORBO_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KORBO_FIBER_TSAN 1
#endif
#ifdef KORBO_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef KORBO_FIBER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace korbo::fiber {

namespace {

// Where a suspended stack resumes. On x86-64 a switch saves the callee-saved
// registers on the stack it leaves and swaps stack pointers: no system call,
// unlike swapcontext, which also saves and restores the signal mask.
#if defined(__x86_64__)
struct Context {
  void* sp = nullptr;
};

extern "C" void korbo_fiber_switch(void** save, void* load);
asm(R"(
  .text
  .p2align 4
  .globl korbo_fiber_switch
  .hidden korbo_fiber_switch
  .type korbo_fiber_switch, @function
korbo_fiber_switch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $16, %rsp
  stmxcsr 8(%rsp)
  fnstcw (%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  fldcw (%rsp)
  ldmxcsr 8(%rsp)
  addq $16, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size korbo_fiber_switch, .-korbo_fiber_switch
)");

// A context that starts `entry` on the stack [stack, stack + size).
void makeContext(Context& c, char* stack, size_t size, void (*entry)()) {
  auto top = reinterpret_cast<uintptr_t>(stack + size) & ~uintptr_t{15};
  auto* slot = reinterpret_cast<uint64_t*>(top);
  slot[-1] = 0;                                  // entry's return address: none
  slot[-2] = reinterpret_cast<uint64_t>(entry);  // where the first switch returns to
  for (int i = 3; i <= 8; ++i) slot[-i] = 0;     // rbp, rbx, r12 ... r15
  auto* fpu = reinterpret_cast<uint32_t*>(slot - 10);
  fpu[0] = 0x037F;  // x87 control word, as at process start
  fpu[1] = 0;
  fpu[2] = 0x1F80;  // MXCSR, as at process start
  fpu[3] = 0;
  c.sp = slot - 10;
}

void switchContext(Context& from, Context& to) { korbo_fiber_switch(&from.sp, to.sp); }
#else
struct Context {
  ucontext_t uc{};
};

void makeContext(Context& c, char* stack, size_t size, void (*entry)()) {
  ::getcontext(&c.uc);
  c.uc.uc_stack.ss_sp = stack;
  c.uc.uc_stack.ss_size = size;
  c.uc.uc_link = nullptr;
  ::makecontext(&c.uc, entry, 0);
}

void switchContext(Context& from, Context& to) { ::swapcontext(&from.uc, &to.uc); }
#endif

}  // namespace

struct FdWatch::Desc {
  int fd = -1;
  Fiber* waiter[2] = {nullptr, nullptr};  // reading, writing
  bool ready[2] = {false, false};         // an edge that no wait has taken yet
  // Nothing readable since a read found the socket empty. True from the
  // start: registering reports data that is already there as an edge.
  bool drained = true;
  bool faulted = false;                   // hang-up or error seen
};

// Everything but `sched`, `self` and the stack is touched only on the
// scheduler's thread.
struct Fiber {
  Scheduler* sched = nullptr;
  std::shared_ptr<Fiber> self;  // the scheduler's reference while it lives
  std::function<void()> fn;
  Context ctx;
  char* mapping = nullptr;  // guard page, then the stack
  size_t mappingSize = 0;
  char* stack = nullptr;
  size_t stackSize = 0;
  bool finished = false;

  uint64_t ticket = 0;  // the newest PrepareWait
  bool waiting = false;
  Woke woke = Woke::kWoken;
  bool hasTimer = false;
  std::multimap<Clock::time_point, Fiber*>::iterator timer;
  FdWatch::Desc* desc = nullptr;
  int role = 0;

#ifdef KORBO_FIBER_ASAN
  void* asanFakeStack = nullptr;
#endif
#ifdef KORBO_FIBER_TSAN
  void* tsanFiber = nullptr;
#endif
};

namespace {

thread_local Scheduler* tScheduler = nullptr;
thread_local Fiber* tCurrent = nullptr;

base::Error sysError(const char* what, int errnum) {
  return base::Errorf("{}: {}", what, std::system_category().message(errnum));
}

int pollTimeout(Clock::time_point deadline, Clock::time_point now) {
  if (deadline <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

// One OS thread, its run queue, timers and epoll poller. Fibers never move
// to another scheduler.
class Scheduler : public std::enable_shared_from_this<Scheduler> {
 public:
  static base::Result<std::shared_ptr<Scheduler>> Start() {
    std::shared_ptr<Scheduler> s(new Scheduler());
    s->epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (s->epoll_ < 0) return sysError("fiber scheduler: epoll", errno);
    s->wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake_ < 0) return sysError("fiber scheduler: eventfd", errno);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;  // the wake-up descriptor
    if (::epoll_ctl(s->epoll_, EPOLL_CTL_ADD, s->wake_, &ev) != 0) {
      return sysError("fiber scheduler: epoll_ctl", errno);
    }
    try {
      s->thread_ = std::thread([raw = s.get()] {
        base::NameThisThread("korbo-fiber");
        raw->loop();
      });
    } catch (const std::system_error& e) {
      return sysError("fiber scheduler: start thread", e.code().value());
    }
    return s;
  }

  ~Scheduler() {
    Stop();
    for (auto& item : inbox_) {
      delete item.desc;
      if (item.mapping != nullptr) ::munmap(item.mapping, item.mappingSize);
    }
    for (auto& [m, size] : freeStacks_) ::munmap(m, size);
    if (wake_ >= 0) ::close(wake_);
    if (epoll_ >= 0) ::close(epoll_);
  }

  // Waits for every fiber to end, then for the thread.
  void Stop() {
    if (!thread_.joinable()) return;
    (void)post(Item{.kind = Item::kStop});
    thread_.join();
  }

  base::Error spawn(std::function<void()> fn, size_t stackSize) {
    const size_t page = pageSize();
    stackSize = (std::max<size_t>(stackSize, 16 * 1024) + page - 1) / page * page;
    const size_t mappingSize = stackSize + page;
    char* mapping = takeStack(mappingSize);
    if (mapping == nullptr) {
      const int e = errno;
      return sysError("start fiber: stack", e);
    }
    if (!post(Item{.kind = Item::kSpawn,
                   .fn = std::move(fn),
                   .mapping = mapping,
                   .mappingSize = mappingSize})) {
      giveBackStack(mapping, mappingSize);
      return base::Errorf("start fiber: the scheduler has stopped");
    }
    return {};
  }

  void wakeFrom(std::shared_ptr<Fiber> f, uint64_t ticket) {
    (void)post(Item{.kind = Item::kWake, .fiber = std::move(f), .ticket = ticket});
  }

  // Frees a watch's state on this thread, where no event batch can still
  // point at it.
  void releaseDesc(FdWatch::Desc* d) {
    if (tScheduler == this || !post(Item{.kind = Item::kFreeDesc, .desc = d})) delete d;
  }

  int epollFd() const { return epoll_; }

  // Parks the current fiber `f` until woken, ready (when `d` is set) or
  // `deadline`.
  Woke suspend(Fiber* f, uint64_t ticket, FdWatch::Desc* d, int role, Clock::time_point deadline) {
    if (ticket != f->ticket) return Woke::kWoken;  // not the newest wait: nothing to wait for
    if (deadline != Clock::time_point::max() && deadline <= Clock::now()) return Woke::kTimedOut;
    f->waiting = true;
    if (d != nullptr) {
      d->waiter[role] = f;
      f->desc = d;
      f->role = role;
    }
    if (deadline != Clock::time_point::max()) {
      f->timer = timers_.emplace(deadline, f);
      f->hasTimer = true;
    }
    toScheduler(f, false);
    return f->woke;
  }

 private:
  struct Item {
    enum Kind { kSpawn, kWake, kFreeDesc, kStop } kind;
    std::shared_ptr<Fiber> fiber;
    uint64_t ticket = 0;
    FdWatch::Desc* desc = nullptr;
    // kSpawn: the fiber's function and its stack, guard page first.
    std::function<void()> fn;
    char* mapping = nullptr;
    size_t mappingSize = 0;
  };

  static size_t pageSize() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
  }

  // The fiber is made here, on its own thread, which also frees it: threads
  // that spawn many fibers then do not contend for one heap lock with this
  // one.
  void start(Item& item) {
    auto f = std::make_shared<Fiber>();
    f->sched = this;
    f->fn = std::move(item.fn);
    f->mapping = item.mapping;
    f->mappingSize = item.mappingSize;
    f->stack = f->mapping + pageSize();
    f->stackSize = f->mappingSize - pageSize();
    makeContext(f->ctx, f->stack, f->stackSize, &Scheduler::entry);
#ifdef KORBO_FIBER_TSAN
    f->tsanFiber = __tsan_create_fiber(0);
#endif
    ++live_;
    f->self = f;
    runq_.push_back(f.get());
  }

  Scheduler() = default;

  // Stacks of ended fibers are kept for the next ones, up to a limit: a new
  // mapping costs three system calls, page faults as it is first touched,
  // and a TLB shoot-down across the process when it is unmapped.
  static constexpr size_t kCachedStacks = 512;

  // A mapping of `size` bytes whose first page is a guard page; nullptr with
  // errno set.
  char* takeStack(size_t size) {
    {
      std::lock_guard lock(stackMu_);
      for (size_t i = freeStacks_.size(); i-- > 0;) {
        if (freeStacks_[i].second != size) continue;
        char* m = freeStacks_[i].first;
        freeStacks_.erase(freeStacks_.begin() + static_cast<std::ptrdiff_t>(i));
        return m;
      }
    }
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    if (::mprotect(m, pageSize(), PROT_NONE) != 0) {
      const int e = errno;
      ::munmap(m, size);
      errno = e;
      return nullptr;
    }
    return static_cast<char*>(m);
  }

  void giveBackStack(char* m, size_t size) {
    {
      std::lock_guard lock(stackMu_);
      if (freeStacks_.size() < kCachedStacks) {
        freeStacks_.emplace_back(m, size);
        return;
      }
    }
    ::munmap(m, size);
  }

  // Queues `item` for the thread; false when its loop has ended.
  bool post(Item item) {
    bool signal;
    {
      std::lock_guard lock(mu_);
      if (exited_) return false;
      signal = pushLocked(std::move(item));
    }
    if (signal) {
      const uint64_t one = 1;
      ssize_t rc;
      do {
        rc = ::write(wake_, &one, sizeof one);
      } while (rc < 0 && errno == EINTR);
    }
    return true;
  }

  // Queues `item`; true when the thread sleeps in epoll_wait and must be woken.
  bool pushLocked(Item item) {
    inbox_.push_back(std::move(item));
    if (!sleeping_ || signalled_) return false;
    signalled_ = true;
    return true;
  }

  static void entry() {
    Fiber* f = tCurrent;
    Scheduler* s = f->sched;
#ifdef KORBO_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &s->asanStackBottom_, &s->asanStackSize_);
#endif
    f->fn();
    f->fn = nullptr;  // its captures end here, on the fiber's own stack
    f->finished = true;
    s->toScheduler(f, true);
  }

  // From fiber `f` back to the loop; returns when `f` is resumed.
  void toScheduler(Fiber* f, bool exiting) {
#ifdef KORBO_FIBER_ASAN
    __sanitizer_start_switch_fiber(exiting ? nullptr : &f->asanFakeStack, asanStackBottom_,
                                   asanStackSize_);
#else
    (void)exiting;
#endif
#ifdef KORBO_FIBER_TSAN
    __tsan_switch_to_fiber(tsanThread_, 0);
#endif
    switchContext(f->ctx, main_);
#ifdef KORBO_FIBER_ASAN
    __sanitizer_finish_switch_fiber(f->asanFakeStack, &asanStackBottom_, &asanStackSize_);
#endif
  }

  void resume(Fiber* f) {
    tCurrent = f;
#ifdef KORBO_FIBER_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, f->stack, f->stackSize);
#endif
#ifdef KORBO_FIBER_TSAN
    __tsan_switch_to_fiber(f->tsanFiber, 0);
#endif
    switchContext(main_, f->ctx);
#ifdef KORBO_FIBER_ASAN
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    tCurrent = nullptr;
    if (f->finished) {
#ifdef KORBO_FIBER_TSAN
      __tsan_destroy_fiber(f->tsanFiber);
#endif
      giveBackStack(f->mapping, f->mappingSize);
      f->mapping = f->stack = nullptr;
      --live_;
      auto last = std::move(f->self);  // may free f
    }
  }

  void wake(Fiber* f, Woke why) {
    if (!f->waiting) return;
    f->waiting = false;
    f->woke = why;
    if (f->hasTimer) {
      timers_.erase(f->timer);
      f->hasTimer = false;
    }
    if (f->desc != nullptr) {
      f->desc->waiter[f->role] = nullptr;
      f->desc = nullptr;
    }
    runq_.push_back(f);
  }

  void onEvent(FdWatch::Desc* d, uint32_t ev) {
    const bool readable = (ev & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    const bool writable = (ev & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0;
    if ((ev & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) d->faulted = true;
    if (readable) d->drained = false;
    for (int role = 0; role < 2; ++role) {
      if (!(role == 0 ? readable : writable)) continue;
      if (d->waiter[role] != nullptr) {
        wake(d->waiter[role], Woke::kReady);
      } else {
        d->ready[role] = true;
      }
    }
  }

  void loop() {
    tScheduler = this;
#ifdef KORBO_FIBER_TSAN
    tsanThread_ = __tsan_get_current_fiber();
#endif
    std::vector<Item> items;
    epoll_event events[256];
    bool stopping = false;
    for (;;) {
      while (!runq_.empty()) {
        Fiber* f = runq_.front();
        runq_.pop_front();
        resume(f);
      }
      if (stopping && live_ == 0) break;
      int timeout = timers_.empty() ? -1 : pollTimeout(timers_.begin()->first, Clock::now());
      {
        std::lock_guard lock(mu_);
        if (!inbox_.empty()) {
          timeout = 0;
        } else {
          sleeping_ = true;
        }
      }
      const int n = ::epoll_wait(epoll_, events, 256, timeout);
      {
        std::lock_guard lock(mu_);
        sleeping_ = false;
        items.swap(inbox_);
      }
      for (int i = 0; i < n; ++i) {
        auto* d = static_cast<FdWatch::Desc*>(events[i].data.ptr);
        if (d == nullptr) {
          uint64_t count;
          while (::read(wake_, &count, sizeof count) > 0) {
          }
          std::lock_guard lock(mu_);
          signalled_ = false;
          continue;
        }
        onEvent(d, events[i].events);
      }
      for (auto& item : items) {
        switch (item.kind) {
          case Item::kSpawn:
            start(item);
            break;
          case Item::kWake:
            if (item.fiber->ticket == item.ticket) wake(item.fiber.get(), Woke::kWoken);
            break;
          case Item::kFreeDesc:
            delete item.desc;
            break;
          case Item::kStop:
            stopping = true;
            break;
        }
      }
      items.clear();
      const auto now = Clock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        wake(timers_.begin()->second, Woke::kTimedOut);
      }
    }
    std::lock_guard lock(mu_);
    exited_ = true;
  }

  int epoll_ = -1;
  int wake_ = -1;
  std::thread thread_;

  // The thread's own state.
  Context main_;
  std::deque<Fiber*> runq_;
  std::multimap<Clock::time_point, Fiber*> timers_;
  size_t live_ = 0;
#ifdef KORBO_FIBER_ASAN
  const void* asanStackBottom_ = nullptr;
  size_t asanStackSize_ = 0;
#endif
#ifdef KORBO_FIBER_TSAN
  void* tsanThread_ = nullptr;
#endif

  std::mutex stackMu_;
  std::vector<std::pair<char*, size_t>> freeStacks_;

  std::mutex mu_;
  std::vector<Item> inbox_;
  bool sleeping_ = false;
  bool signalled_ = false;  // a wake-up is written and not yet read
  bool exited_ = false;
};

bool OnFiber() { return tCurrent != nullptr; }

void Waiter::Wake() const {
  if (fiber_) fiber_->sched->wakeFrom(fiber_, ticket_);
}

Waiter PrepareWait() {
  Fiber* f = tCurrent;
  Waiter w;
  if (f == nullptr) return w;
  w.fiber_ = f->self;
  w.ticket_ = ++f->ticket;
  return w;
}

Woke Suspend(const Waiter& w, Clock::time_point deadline) {
  Fiber* f = w.fiber_.get();
  if (f == nullptr || f != tCurrent) return Woke::kWoken;
  return f->sched->suspend(f, w.ticket_, nullptr, 0, deadline);
}

std::unique_ptr<FdWatch> FdWatch::Open(int fd) {
  Scheduler* s = tScheduler;
  if (s == nullptr || tCurrent == nullptr) {
    errno = EPERM;
    return nullptr;
  }
  auto* d = new Desc;
  d->fd = fd;
  epoll_event ev{};
  // Edge-triggered: a wait always follows a call that would block, so every
  // readiness it waits for is a new edge.
  ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.ptr = d;
  if (::epoll_ctl(s->epollFd(), EPOLL_CTL_ADD, fd, &ev) != 0) {
    const int e = errno;
    delete d;
    errno = e;
    return nullptr;
  }
  return std::unique_ptr<FdWatch>(new FdWatch(s->shared_from_this(), d));
}

FdWatch::~FdWatch() {
  // Before the descriptor closes: a copy of it elsewhere (a child between
  // fork and exec) would otherwise keep the registration alive.
  ::epoll_ctl(sched_->epollFd(), EPOLL_CTL_DEL, desc_->fd, nullptr);
  sched_->releaseDesc(desc_);
}

bool FdWatch::OnCurrentScheduler() const { return tScheduler == sched_.get(); }

Woke FdWatch::Wait(const Waiter& w, bool write, Clock::time_point deadline) {
  Fiber* f = w.fiber_.get();
  if (f == nullptr || f != tCurrent || tScheduler != sched_.get()) return Woke::kWoken;
  const int role = write ? 1 : 0;
  if (desc_->ready[role]) {
    desc_->ready[role] = false;
    return Woke::kReady;
  }
  return sched_->suspend(f, w.ticket_, desc_, role, deadline);
}

void FdWatch::MarkDrained() {
  if (desc_->faulted) return;
  desc_->drained = true;
  // Any edge taken before that read was for what it read.
  desc_->ready[0] = false;
}

bool FdWatch::Drained() const { return desc_->drained; }

bool FdWatch::Faulted() const { return desc_->faulted; }

base::Error SpawnHere(std::function<void()> fn, size_t stackSize) {
  if (tScheduler == nullptr || tCurrent == nullptr) return base::Errorf("start fiber: not on a fiber");
  return tScheduler->spawn(std::move(fn), stackSize);
}

Pool::Pool(size_t threads) {
  if (threads == 0) {
    threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  }
  want_ = threads;
}

Pool::~Pool() {
  for (auto& s : scheds_) s->Stop();
}

base::Error Pool::Spawn(std::function<void()> fn, size_t stackSize) {
  std::shared_ptr<Scheduler> s;
  {
    std::lock_guard lock(mu_);
    const size_t i = next_++ % want_;
    if (i >= scheds_.size()) {
      auto started = Scheduler::Start();
      if (started.err) {
        if (scheds_.empty()) return started.err;
        s = scheds_[i % scheds_.size()];  // run on the threads there are
      } else {
        scheds_.push_back(started.value);
        s = started.value;
      }
    } else {
      s = scheds_[i];
    }
  }
  return s->spawn(std::move(fn), stackSize);
}

}  // namespace korbo::fiber

#else  // no epoll: no fibers; every wait blocks its own thread

namespace korbo::fiber {

class Scheduler {};

bool OnFiber() { return false; }
void Waiter::Wake() const {}
Waiter PrepareWait() { return {}; }
Woke Suspend(const Waiter&, Clock::time_point) { return Woke::kWoken; }

std::unique_ptr<FdWatch> FdWatch::Open(int) {
  errno = EPERM;
  return nullptr;
}
FdWatch::~FdWatch() = default;
bool FdWatch::OnCurrentScheduler() const { return false; }
Woke FdWatch::Wait(const Waiter&, bool, Clock::time_point) { return Woke::kWoken; }
void FdWatch::MarkDrained() {}
bool FdWatch::Drained() const { return false; }
bool FdWatch::Faulted() const { return false; }

Pool::Pool(size_t threads) : want_(threads) {}
Pool::~Pool() = default;
base::Error SpawnHere(std::function<void()>, size_t) {
  return base::Errorf("start fiber: fibers need Linux");
}

base::Error Pool::Spawn(std::function<void()>, size_t) {
  return base::Errorf("start fiber: fibers need Linux");
}

}  // namespace korbo::fiber

#endif

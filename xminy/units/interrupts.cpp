// Invariant: the handler of an interrupt only reads what was made ready for
// it before it could run (every string it uses is made before the flag that
// lets it see the string is set) and only calls what a handler may call:
// unlink, write (through write_fully, which makes no other call),
// sigaction, pthread_sigmask, alarm, raise, _exit. It never returns.
//
// The threads a tool starts block the interrupts, so the handler runs on the
// thread that writes the listing and sees the listing's buffer between two
// lines. The writer of the output may be another thread: the output is
// marked begun before its first write cuts it, so that an interrupt never
// leaves a cut file behind.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>

#include "xminy/units/syscalls.h"
#include "xminy/units/table.h"

namespace xminy::units {
namespace detail {
namespace {

// A file removed by an interrupt, and the words that say so. `armed` is set
// after both strings are made, and cleared before they are changed.
struct removal {
  std::atomic<bool> armed{false};
  std::string path;
  std::string words;
};

constexpr std::size_t file_slots = 4;
std::array<removal, max_unit + 1> unit_removals;
std::array<bool, max_unit + 1> removal_wanted{};
std::array<removal, file_slots> file_removals;

std::atomic<bool> installed{false};
std::string program_for_handler;

// What of the listing (unit 6) an interrupt may still write: the first
// `ready` bytes of `buf`, whole lines, unless a flush is under way (the
// handler cannot know how much of that went out, and writes none of it
// rather than some twice).
std::atomic<const unsigned char*> listing_buf{nullptr};
std::atomic<int> listing_fd{-1};
std::atomic<std::size_t> listing_ready{0};
std::atomic<bool> listing_flushing{false};

static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<const unsigned char*>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the handler reads these without a lock");

// SIGPIPE too: a listing piped into a reader that stops early (| head)
// ends the run like any other end from outside, its output removed.
constexpr int caught[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The sentence is put together in a fixed buffer: a handler allocates
// nothing.
struct sentence {
  char text[8192];
  std::size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof text) text[len++] = *s++;
  }
  void add(const std::string& s) { add(s.c_str()); }
  void add_number(int n) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0 && k < 12);
    while (k > 0 && len < sizeof text) text[len++] = digits[--k];
  }
};

// Ends the process by `sig` itself, so that a shell loop or a parent sees
// an interrupt (status 128 + n) and not a failure of its own.
// `handler` for `sig`, which is unblocked in the calling thread (inside a
// handler the signals it came with are blocked).
void handle_unblocked(int sig, void (*handler)(int)) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  ::sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t just{};
  ::sigemptyset(&just);
  ::sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
}

[[noreturn]] void end_by(int sig) {
  handle_unblocked(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

// The listing or standard error may be a pipe that nobody reads any more
// (a pager the same Ctrl-C stopped): the handler gives its writes a few
// seconds, then ends without them.
volatile std::sig_atomic_t ending_by = 0;
constexpr unsigned write_seconds = 3;
void on_stuck(int) { end_by(ending_by); }

const char* signal_name(int sig) {
  return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGPIPE ? "SIGPIPE" : "SIGHUP";
}

void on_interrupt(int sig) {
  // The output first: nothing that follows may keep it from going.
  sentence s;
  s.add(program_for_handler);
  s.add(": interrupted by ");
  s.add(signal_name(sig));
  auto remove = [&s](removal& r) {
    if (!r.armed.load(std::memory_order_acquire)) return;
    if (::unlink(r.path.c_str()) == 0 || errno == ENOENT) {
      s.add("; ");
      s.add(r.words);
    }
  };
  for (removal& r : unit_removals) remove(r);
  for (removal& r : file_removals) remove(r);

  // The listing so far, then the sentence beside it.
  ending_by = sig;
  handle_unblocked(SIGALRM, on_stuck);
  ::alarm(write_seconds);
  const unsigned char* buf = listing_buf.load();
  const int fd = listing_fd.load();
  const std::size_t ready = listing_ready.load();
  if (buf && fd >= 0 && ready > 0 && !listing_flushing.load()) (void)write_whole_lines(fd, buf, ready);
  s.add("; ended with status ");
  s.add_number(128 + sig);
  s.add("\n");
  (void)write_fully(STDERR_FILENO, reinterpret_cast<const unsigned char*>(s.text), s.len);
  end_by(sig);
}

void arm(removal& r, std::string path, std::string words) {
  r.armed.store(false, std::memory_order_release);
  r.path = std::move(path);
  r.words = std::move(words);
  r.armed.store(true, std::memory_order_release);
}

}  // namespace

void output_begins(int u, const unit_file& uf) {
  // A staged output writes its temporary, which is marked already; the file
  // itself is never removed.
  if (!removal_wanted[u] || !uf.regular || !uf.staged.empty() || unit_removals[u].armed.load()) return;
  arm(unit_removals[u], uf.name, "\"" + uf.name + "\", which this run had begun to write, was removed");
}

void remove_marked_files() {
  for (removal& r : file_removals)
    if (r.armed.exchange(false)) (void)::unlink(r.path.c_str());
}

void output_released(int u) { unit_removals[u].armed.store(false, std::memory_order_release); }

void listing_lines_ready(const unit_file& uf) {
  // The buffer and the descriptor stay the same line after line: stored
  // again only when they change (each store a fence, at every line).
  if (listing_buf.load(std::memory_order_relaxed) != uf.buf.get()) listing_buf.store(uf.buf.get());
  if (listing_fd.load(std::memory_order_relaxed) != uf.fd) listing_fd.store(uf.fd);
  listing_ready.store(uf.m == mode::writing ? uf.wlen : 0);
}

void listing_flush_begins() { listing_flushing.store(true); }

void listing_flush_ends() {
  listing_ready.store(0);
  listing_flushing.store(false);
}

}  // namespace detail

using namespace detail;

void end_on_interrupts() {
  program_for_handler = program_name();
  if (installed.exchange(true)) return;
  // Past a file size limit (ulimit -f) a write fails with EFBIG and the run
  // ends in words, naming the file, instead of being killed without a word.
  ::signal(SIGXFSZ, SIG_IGN);
  for (const int sig : caught) {
    struct sigaction old{};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, a batch system
    struct sigaction sa{};
    sa.sa_handler = on_interrupt;
    ::sigemptyset(&sa.sa_mask);
    for (const int other : caught) ::sigaddset(&sa.sa_mask, other);
    // No SA_RESTART: the handler never returns, and a call it interrupts
    // must come back to the code that runs it (a sanitizer defers a signal
    // to the end of the call it came in).
    sa.sa_flags = 0;
    ::sigaction(sig, &sa, nullptr);
  }
}

void remove_if_interrupted(int u) {
  slot(u);
  removal_wanted[u] = true;
  if (entry(u).connected && entry(u).written) output_begins(u, entry(u));
}

int remove_file_if_interrupted(std::string_view path, std::string_view words) {
  for (std::size_t k = 0; k < file_slots; ++k)
    if (!file_removals[k].armed.load()) {
      arm(file_removals[k], std::string(path), std::string(words));
      return static_cast<int>(k);
    }
  return -1;
}

void keep_file_if_interrupted(int slot_number) {
  if (slot_number >= 0 && slot_number < static_cast<int>(file_slots))
    file_removals[slot_number].armed.store(false, std::memory_order_release);
}

interrupts_blocked::interrupts_blocked() {
  sigset_t set{};
  ::sigemptyset(&set);
  for (const int sig : caught) ::sigaddset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

interrupts_blocked::~interrupts_blocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace xminy::units

// Invariant: these are the only places that end the process, and each of
// them flushes the units first (a normal stop also closes them, a failure
// releases them), so that the listing always shows how far a run came.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "xminy/units/table.h"

namespace xminy::units {
namespace {

bool in_fatal = false;
end_hook the_end_hook = nullptr;
show_hook the_show_hook = nullptr;
// The program's name for diagnostics, until job start sets it from argument
// 0: the C library's own short name of the program.
std::string program = program_invocation_short_name;

}  // namespace

namespace detail {

void before_showing() {
  if (the_show_hook) the_show_hook();
}

void end_process(int status) {
  if (status != 0) remove_marked_files();
  if (the_end_hook) the_end_hook(status);
  if (status < 0) {
    // An abort through the termination line is a decision, not a crash: it
    // still ends by SIGABRT (scripts test for 134), but leaves no core file
    // behind (a job array of refused runs would fill a quota with them).
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    std::abort();
  }
  std::exit(status);
}

}  // namespace detail

using namespace detail;

void set_program_name(std::string_view argv0) {
  const auto slash = argv0.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (!base.empty()) program.assign(base);
}

const std::string& program_name() { return program; }

void stop() {
  before_showing();
  for (int u = 1; u <= max_unit; ++u) close_unit(u);
  end_process(0);
}

void end_as(int status) { end_process(status); }

void abort_run() {
  before_showing();
  std::fflush(stdout);  // an abort would drop the program's own lines
  for (int u = 1; u <= max_unit; ++u) {
    unit_file& uf = slot(u);
    if (!uf.connected) continue;
    (void)flush_pending(uf);
    if (!uf.standard) (void)release(uf);
  }
  end_process(-1);
}

namespace {

[[noreturn]] void end_fatally(int u);

// Before a failure's sentence: what the other units hold goes out first,
// so that the listing, up to the line of the failure, comes before the
// words that explain it; a second failure on the way is ignored.
void write_out_others(int u) {
  for (int other = 1; other <= max_unit; ++other) {
    unit_file& uf = entry(other);
    if (other != u && uf.connected) (void)flush_pending(uf);
  }
}

}  // namespace

void write_out_before_abort() {
  before_showing();
  slot(stdout_unit);
  write_out_others(0);
}

void fatal(int u, std::string_view what, int err) {
  before_showing();
  write_out_others(u);
  const bool known = u >= 1 && u <= max_unit && entry(u).connected;
  const std::string unit = u == 0 ? "" : " unit " + std::to_string(u) + (known ? " (" + file_name(u) + ")" : "") + ":";
  std::fprintf(stderr, "%s:%s %.*s: %s; ended with status 127\n", program.c_str(), unit.c_str(),
               static_cast<int>(what.size()), what.data(), describe(err).c_str());
  end_fatally(u);
}

void fatal_words(std::string_view sentence) {
  before_showing();
  write_out_others(0);
  std::fprintf(stderr, "%s: %.*s; ended with status 127\n", program.c_str(), static_cast<int>(sentence.size()),
               sentence.data());
  end_fatally(0);
}

int run_tool(void (*body)(int, char**), int argc, char** argv) {
  try {
    body(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal_words("the memory the run needs could not be had (a limit such as ulimit -v, or a machine whose memory is "
                "full)");
  }
  return 0;
}

namespace {

void end_fatally(int u) {
  // Whatever the other units hold still goes out, so that the listing
  // shows how far the run came; a second failure on the way is ignored.
  if (!in_fatal) {
    in_fatal = true;
    for (int other = 1; other <= max_unit; ++other) {
      unit_file& uf = entry(other);
      if (other == u || !uf.connected) continue;
      (void)flush_pending(uf);
      if (!uf.standard) (void)release(uf);
    }
  }
  end_process(127);
}

}  // namespace

void tell(std::string_view sentence) {
  // The listing so far goes out first (a failure to write it is fatal),
  // so that a terminal or a file holding both shows them in their order.
  before_showing();
  if (entry(stdout_unit).connected) flush_or_die(stdout_unit);
  std::fprintf(stderr, "%s: %.*s\n", program.c_str(), static_cast<int>(sentence.size()), sentence.data());
}

void refuse_command_line(std::string_view words) {
  write_out_before_abort();
  std::fprintf(stderr, "%s: %.*s\n", program.c_str(), static_cast<int>(words.size()), words.data());
  end_process(2);
}

void refuse_with_usage(std::string_view usage) {
  write_out_before_abort();
  std::fprintf(stderr, "%.*s\n", static_cast<int>(usage.size()), usage.data());
  end_process(2);
}

void set_end_hook(end_hook hook) { the_end_hook = hook; }

void set_show_hook(show_hook hook) { the_show_hook = hook; }

}  // namespace xminy::units

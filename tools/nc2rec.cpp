// nc2rec: netCDF as a record file.
//
//   nc2rec [--density N] [--name NCVAR=NAME ...] [--like REC] IN.nc OUT.rec
//
// A file written by rec2nc comes back as the record file it was made from:
// every record in its place with its label words; at densities 0 and 1 byte
// for byte, at packed densities packed again from the values rec2nc kept.
// Any other netCDF file becomes "GRID" fields (from_netcdf.h, mapping.h).
//
// The output is written under a temporary name beside it and renamed into
// place at the end: a refused or failed run leaves the previous output as it
// was and nothing partial.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "xminy/bridge/common.h"
#include "xminy/bridge/from_netcdf.h"
#include "xminy/units/units.h"

using namespace xminy;

namespace {

constexpr const char* tool = "NC2REC";
constexpr int out_unit = 1;

constexpr const char* usage =
    "usage: nc2rec [--density N] [--name NCVAR=NAME ...] [--like REC] [--max-expansion N] [--invariant]\n"
    "              [--ymon SERIES.nc | --yday SERIES.nc | --yseas SERIES.nc] [--summary] IN.nc OUT.rec\n"
    "Writes the netCDF file IN.nc as a record file. A file written by rec2nc comes\n"
    "back as the record file it was made from; any other file becomes GRID fields,\n"
    "one per (lat, lon) slice of every numeric variable, time step outermost, then\n"
    "variable, then level; rows south to north, from longitude 0 eastward.\n"
    "  --density N          packing density of the fields written (0 by default; at\n"
    "                       most 4 is written, a higher one is lowered to 4 with a\n"
    "                       warning); a field with missing values needs 0 or 1\n"
    "  --name NCVAR=NAME    the record name (1 to 4 characters) of the variable NCVAR\n"
    "  --max-expansion N    a netCDF-4 variable may declare at most N times the\n"
    "                       file's size (100000; more means chunks never written)\n"
    "  --like REC           each time step in the order of names and levels of the\n"
    "                       record file REC's first time step (a file this one will\n"
    "                       be subtracted from, or subtract); both must hold the\n"
    "                       same names and levels\n"
    "  --invariant          also the variables without time in a file whose others\n"
    "                       have it (orography, a land mask): once, among the first\n"
    "                       time step's fields; left out otherwise\n"
    "  --ymon SERIES.nc     IN.nc is a climatology of one field per month (cdo\n"
    "  --yday SERIES.nc     ymonmean), per day of the year (ydaymean) or per season\n"
    "  --yseas SERIES.nc    (yseasmean): it is written once for every time step of\n"
    "                       SERIES.nc, that step's month, day or season in its own\n"
    "                       calendar, so that xminy pairs it with the series one to\n"
    "                       one (cdo's ymonsub, ydaysub, yseassub)\n"
    "  --summary            the listing shows the first and the last record's label\n"
    "                       lines only, beside the count\n"
    "The listing shows every record written. See nc2rec(1).";

// ---- netCDF-4 read in a child process of its own
//
// The HDF5 library under netCDF-4 can crash or spin without end on a
// damaged file (a heap or a B-tree that points at itself). Such a file is
// read by a child of this process, bounded in CPU time and memory, which
// does the whole run (listing included) and puts the output in place; this
// process waits, and where the child was killed says so in words and ends
// as a refused file ends, nothing written. Classic files, which nc2rec
// checks itself before the library reads them, are read here as before.

// An HDF5 file (netCDF-4) has its signature at byte 0 or, after a user
// block, at 512, 1024, 2048, ...: where the HDF5 library looks for it.
bool is_hdf5(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  bool hdf5 = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    for (off_t at = 0; !hdf5 && at + 8 <= st.st_size; at = at == 0 ? 512 : 2 * at) {
      unsigned char head[8] = {};
      std::size_t got = 0;
      while (got < sizeof head) {
        const ssize_t r = ::pread(fd, head + got, sizeof head - got, at + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      hdf5 = got == sizeof head && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
      if (at > (off_t{1} << 40)) break;
    }
  }
  ::close(fd);
  return hdf5;
}

// The CPU time the library may take on a file of `bytes`: a minute, and two
// seconds a megabyte (decompressing is far faster); XMINY_NC_SECONDS sets it.
rlim_t cpu_seconds(std::int64_t bytes) {
  if (const char* v = std::getenv("XMINY_NC_SECONDS")) {
    char* end = nullptr;
    const long long s = std::strtoll(v, &end, 10);
    if (*v && *end == '\0' && s > 0) return static_cast<rlim_t>(s);
  }
  return 60 + static_cast<rlim_t>(std::max<std::int64_t>(bytes, 0) / (1 << 20)) * 2;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool bound_memory = false;  // the sanitizers reserve more address space than any bound
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool bound_memory = false;
#else
constexpr bool bound_memory = true;
#endif
#else
constexpr bool bound_memory = true;
#endif

// The child's bounds: its CPU time, and its address space (half the
// machine's memory, at least 4 GiB).
void bound_child(rlim_t seconds) {
  const rlimit cpu{seconds, seconds + 5};
  ::setrlimit(RLIMIT_CPU, &cpu);
  if (bound_memory) {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    const rlim_t half = pages > 0 && page > 0 ? static_cast<rlim_t>(pages) * static_cast<rlim_t>(page) / 2 : 0;
    const rlim_t most = std::max<rlim_t>(half, rlim_t{4} << 30);
    const rlimit as{most, most};
    ::setrlimit(RLIMIT_AS, &as);
  }
}

// Waits for the child `pid`, at most `wall` seconds; its wait status, or -1
// when the time ran out (the child is then killed).
int wait_bounded(pid_t pid, rlim_t wall) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wall);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return status;
    }
    if (got < 0 && errno != EINTR) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (pidfd >= 0) ::close(pidfd);
      return -1;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      ::usleep(10000);
    }
  }
}

// This process after the child that read `in` ended with `status`: as the
// child ended, or, where the library was killed, in words.
[[noreturn]] void end_after_child(int status, const std::string& in, rlim_t seconds, bridge::staged_output& out) {
  if (status != -1 && WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) out.committed_elsewhere();
    units::end_as(WEXITSTATUS(status));
  }
  const int sig = status == -1 ? SIGKILL : WTERMSIG(status);
  // The child's own ends: the family's abort (it said why), an interrupt or
  // a reader that stopped (this process ends by it too, and says so).
  if (status != -1 && sig == SIGABRT) units::end_as(-1);
  if (status != -1 && (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE)) {
    ::raise(sig);
    units::end_as(128 + sig);
  }
  const std::string how =
      status == -1 || sig == SIGXCPU
          ? "went on for " + std::to_string(seconds) + " s of CPU time without finishing (XMINY_NC_SECONDS sets the "
                                                       "bound)"
          : std::string("ended with ") + ::strsignal(sig);
  bridge::fail(tool, -1,
               "\"" + in + "\" could not be read: the netCDF library, reading it in a process of its own, " + how +
                   ", as it does on a damaged netCDF-4 (HDF5) file; nothing was written");
}

}  // namespace

static void whole_run(int argc, char** argv) {
  bridge::start(tool, usage, argc, argv);

  std::vector<std::string> positional;
  bridge::nc2rec_options opt;
  std::string series;
  int series_by = bridge::by_month;
  bridge::command_line args(tool, usage, argc, argv);
  std::string v;
  while (args.next()) {
    if (args.option("density", v)) {
      char* end = nullptr;
      const long d = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || d < 0 || d > 32) args.refuse("--density takes a density from 0 to 32, not " + v);
      opt.density = static_cast<int>(d);
      opt.override_density = true;
    } else if (args.option("name", v)) {
      const auto eq = v.find('=');
      if (eq == std::string::npos || eq == 0)
        args.refuse("--name takes NCVAR=NAME, the record name of a netCDF variable, not " + v);
      if (!opt.names.emplace(v.substr(0, eq), v.substr(eq + 1)).second)
        args.refuse("--name names " + v.substr(0, eq) + " twice");
    } else if (args.option("max-expansion", v)) {
      char* end = nullptr;
      const long long n = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n < 1)
        args.refuse("--max-expansion takes a whole number of 1 or more, not " + v);
      opt.max_expansion = n;
    } else if (args.option("like", v)) {
      opt.like = v;
    } else if (args.flag("invariant")) {
      opt.invariant = true;
    } else if (args.flag("summary")) {
      bridge::list_summary_only();
    } else if (const int by = args.option("ymon", v)   ? bridge::by_month
                              : args.option("yday", v)  ? bridge::by_day
                              : args.option("yseas", v) ? bridge::by_season
                                                        : -1;
               by >= 0) {
      if (!series.empty()) args.refuse("--ymon, --yday and --yseas each name the series: give one of them once");
      if (v.empty()) args.refuse("--ymon, --yday and --yseas take the series' netCDF file");
      series = v;
      series_by = by;
    } else {
      args.positional(positional);
    }
  }
  if (positional.size() != 2)
    args.refuse("nc2rec takes an input netCDF file and an output record file");
  const std::string& in_path = positional[0];
  bridge::staged_output out(positional[1]);
  if (bridge::same_file(in_path, out.path()))
    bridge::fail(tool, -4, "the output \"" + out.path() + "\" is the input file; nothing was written");

  // Pairs by position mean the same only when both files list their
  // fields in one order: the template's first time step gives it.
  if (!opt.like.empty()) opt.like_places = bridge::first_step_of(opt.like, out_unit);
  if (const std::string why = bridge::classic_header_problem(in_path); !why.empty())
    bridge::fail(tool, -1, "\"" + in_path + "\" cannot be read as netCDF: " + why + "; nothing was written");
  if (is_hdf5(in_path)) {
    // The temporary is this process's to remove, whatever becomes of the
    // child that fills it.
    if (!out.stream()) (void)out.temporary();
    struct stat in_st{};
    const rlim_t seconds = cpu_seconds(::stat(in_path.c_str(), &in_st) == 0 ? in_st.st_size : 0);
    // Nothing waits in a buffer that both processes would write out.
    std::fflush(stdout);
    units::flush_unit(units::stdout_unit);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) units::fatal(0, "a process to read \"" + in_path + "\" could not be started", errno);
    if (pid > 0) end_after_child(wait_bounded(pid, 2 * seconds + 10), in_path, seconds, out);
    // The child: it goes with this process, and leaves interrupts to it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(128 + SIGKILL);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
    ::signal(SIGPIPE, SIG_DFL);
    bound_child(seconds);
  }
  int nc = -1;
  std::size_t block = std::size_t{4} << 20;  // large blocks for the classic format's own buffering
  if (const int status = nc__open(in_path.c_str(), NC_NOWRITE, &block, &nc); status != NC_NOERR)
    bridge::fail(tool, -1, "\"" + in_path + "\" cannot be read as netCDF: " + bridge::open_failure(in_path, status) +
                               "; nothing was written");
  if (!series.empty()) {
    // The series' dates, read once: its file is closed before the
    // climatology's records are written.
    if (const std::string why = bridge::classic_header_problem(series); !why.empty())
      bridge::fail(tool, -1, "\"" + series + "\" cannot be read as netCDF: " + why + "; nothing was written");
    int snc = -1;
    if (const int status = nc_open(series.c_str(), NC_NOWRITE, &snc); status != NC_NOERR)
      bridge::fail(tool, -1, "the series \"" + series + "\" cannot be read as netCDF: " +
                                 bridge::open_failure(series, status) + "; nothing was written");
    bridge::lay_on_series(snc, series, nc, in_path, series_by, opt);
    nc_close(snc);
  }
  struct stat st{};
  const std::int64_t file_bytes = ::stat(in_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
  const std::int64_t written = bridge::netcdf_to_records(nc, in_path, file_bytes, opt, out_unit, [&] {
    // A pipe or a device is the user's choice: written as it goes.
    if (const int err = units::open_unit(out_unit, out.stream() ? out.path() : out.temporary(),
                                         units::form::unformatted, false))
      units::fatal(0, "the output \"" + out.path() + "\" could not be opened", err);
    units::show_as(out_unit, out.path());
    // The output is put in place only once it is closed whole: its records
    // go to the file in blocks, not one write each.
    units::gather_records(out_unit);
  });
  nc_close(nc);
  units::close_unit(out_unit);
  bridge::finish(tool, written, "WRITTEN", out);
}

int main(int argc, char** argv) { return xminy::units::run_tool(whole_run, argc, argv); }

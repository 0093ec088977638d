#include <string>

#include "xminy/jobctl/jclpnt.h"
#include "xminy/jobctl/startup.h"
#include "xminy/run/endings.h"
#include "xminy/run/xit.h"
#include "xminy/units/units.h"

namespace xminy::jobctl {
namespace detail {
namespace {

void write(std::string_view text) { units::write_line(units::stdout_unit, text); }

// The line did not fit: it is printed whole (512 characters) with a warning,
// and the run goes on.
void warn_truncated(const std::string& line) {
  write("0** " + line);
  write("");
  write("*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
}

}  // namespace

// The reconstructed command line: the program path, then the arguments as
// job start holds them, in parentheses and separated by commas:
//   "0** path(a,b,c)"               listing on standard output
//   " ** path(a,b,output=list) **"  listing bound to a file
// A separator or parenthesis that would fall beyond character 512 has no
// place on the line; the line is then treated as truncated.
void echo_command_line(int nargs) {
  std::string line(program_path().substr(0, linlen));
  line.resize(linlen, ' ');
  std::size_t n = trimmed_length(line);
  const auto& arg = jclpnta.arg;
  for (int j = 1; j <= nargs; ++j) {
    if (j == 1) {
      if (n == linlen) return warn_truncated(line);
      line[n++] = '(';
    }
    const std::size_t m = trimmed_length(arg[j]);
    if (m == arglen) {
      write("");
      write("*** WARNING: FILE NAME ");
      write("    " + arg[j]);
      write("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
      run::note_failure(0, "\"" + arg[j].substr(0, 60) + "...\"");
      run::xit("JCLPNT", -7);
    }
    if (n + m > linlen) {
      line.replace(n, linlen - n, arg[j], 0, linlen - n);
      return warn_truncated(line);
    }
    line.replace(n, m, arg[j], 0, m);
    n += m;
    if (n == linlen) return warn_truncated(line);
    line[n++] = j == nargs ? ')' : ',';
  }
  if (jclpntr.stdout_)
    write("0** " + line.substr(0, n));
  else
    write(" ** " + line.substr(0, n) + " **");
}

}  // namespace detail
}  // namespace xminy::jobctl

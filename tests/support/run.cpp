#include "support/run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixture {

scratch_dir::scratch_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "xminy-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  path_ = root_ + "/work";
  std::filesystem::create_directory(path_);
}

void scratch_dir::share() const {
  using std::filesystem::perms;
  std::filesystem::permissions(root_, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                          perms::others_exec);
  std::filesystem::permissions(path_, perms::all);
}

scratch_dir::~scratch_dir() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

run_result run(const std::string& program, const std::string& dir, const std::string& argv0,
               const std::vector<std::string>& args, const std::vector<std::string>& env, bool unprivileged) {
  const std::string out_path = dir + "/../stdout.txt";
  const std::string err_path = dir + "/../stderr.txt";
  // Permissions mean nothing to root, so root runs the program as "nobody"
  // for them to apply. "nobody" may not reach the build folder (a clone in
  // a folder only its owner may enter, as root's home is), so it runs a copy
  // of the program from the shared scratch folder, beside its directory.
  const bool as_nobody = unprivileged && ::geteuid() == 0;
  std::string executable = program;
  if (as_nobody) {
    namespace fs = std::filesystem;
    executable = dir + "/../" + fs::path(program).filename().string();
    fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &core);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The tool starts with standard input, output and error only, as from a shell.
    for (const int fd : {in, out, err})
      if (fd > 2) ::close(fd);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(executable.c_str(), argv.data());
    ::_exit(126);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  run_result r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.core_dumped = WIFSIGNALED(status) && WCOREDUMP(status);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

}  // namespace fixture

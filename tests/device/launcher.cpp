// Starts a program as a shell would, for the terminal tests that need what a
// TerminalSession alone does not give: a signal the parent blocked or
// ignored, or the program as a job in a process group of its own.
//
//   launcher [--block N]... [--ignore N]... [--job foreground|background]
//            [--pid-file PATH] -- PROGRAM [ARGUMENT]...
//
// Without --job it becomes the program. With --job it stays, as the job's
// shell on the terminal that is its standard input: the job runs in its own
// process group, given the terminal or not; when the job stops, the
// launcher takes the terminal back (but leaves its modes alone, so that a
// test sees what the job left); SIGUSR1 gives the job the terminal and
// continues it, as `fg` does; SIGUSR2 only gives it the terminal. It ends as
// the job ended. The pid file gets the program's process ID.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t request = 0;

void NoteRequest(int signal) { request = signal; }

int Usage() {
  std::fprintf(stderr,
               "usage: launcher [--block N]... [--ignore N]... [--job foreground|background] "
               "[--pid-file PATH] -- PROGRAM [ARGUMENT]...\n");
  return 2;
}

struct Options {
  sigset_t blocked;
  std::vector<int> ignored;
  std::string job;
  std::string pidFile;
};

void WritePid(const std::string& path, pid_t pid) {
  if (path.empty()) return;
  const std::string temporary = path + ".new";
  if (FILE* file = std::fopen(temporary.c_str(), "w")) {
    std::fprintf(file, "%d\n", static_cast<int>(pid));
    std::fclose(file);
    std::rename(temporary.c_str(), path.c_str());
  }
}

[[noreturn]] void Become(const Options& options, char** program) {
  for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(signal, SIG_DFL);
  for (int signal : options.ignored) ::signal(signal, SIG_IGN);
  ::sigprocmask(SIG_SETMASK, &options.blocked, nullptr);
  ::execvp(program[0], program);
  std::perror(program[0]);
  ::_exit(127);
}

int EndAsTheJobEnded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WTERMSIG(status);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  return 128 + signal;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  sigemptyset(&options.blocked);
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
    const char* value = argv[i + 1];
    if (option == "--block") {
      sigaddset(&options.blocked, std::atoi(value));
    } else if (option == "--ignore") {
      options.ignored.push_back(std::atoi(value));
    } else if (option == "--job") {
      options.job = value;
    } else if (option == "--pid-file") {
      options.pidFile = value;
    } else {
      return Usage();
    }
  }
  if (i + 1 >= argc) return Usage();
  char** program = argv + i + 1;
  if (options.job.empty()) {
    WritePid(options.pidFile, ::getpid());
    Become(options, program);
  }
  if (options.job != "foreground" && options.job != "background") return Usage();
  const bool foreground = options.job == "foreground";

  // What a shell with job control does: it may hand the terminal around
  // without being stopped for it.
  for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(signal, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = NoteRequest;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGUSR1, &action, nullptr);
  ::sigaction(SIGUSR2, &action, nullptr);

  const pid_t job = ::fork();
  if (job < 0) return 127;
  if (job == 0) {
    ::setpgid(0, 0);
    if (foreground) ::tcsetpgrp(STDIN_FILENO, ::getpid());
    Become(options, program);
  }
  ::setpgid(job, job);
  if (foreground) ::tcsetpgrp(STDIN_FILENO, job);
  WritePid(options.pidFile, job);

  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(job, &status, WNOHANG | WUNTRACED);
    if (done == job && WIFSTOPPED(status)) {
      ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    } else if (done == job) {
      return EndAsTheJobEnded(status);
    } else if (done < 0) {
      return 127;
    }
    const int asked = request;
    request = 0;
    if (asked == SIGUSR1 || asked == SIGUSR2) {
      ::tcsetpgrp(STDIN_FILENO, job);
      if (asked == SIGUSR1) ::kill(-job, SIGCONT);
    }
    const timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// A program run as a person runs it at a terminal: a fresh pseudo-terminal
// is its controlling terminal (and its standard input, output and error),
// the test types keys into it, reads what appears with the time it appeared,
// sends signals, waits for the exit status and looks at the terminal's
// settings before, during and after the run.
//
//   TerminalSession session;
//   const termios before = session.TerminalSettings();
//   session.Start({RANDREAD_BINARY, "loop3:"});
//   session.WaitForLines(2, 5.0);
//   session.Type("x");
//   EXPECT_EQ(session.WaitForExit(5.0), ExitedWith(0));
//   EXPECT_EQ(DescribeTerminalChange(before, session.TerminalSettings()), "");
//
// Every wait is bounded; a program still running when the session ends is
// killed. The session keeps the terminal's slave side open itself, so the
// terminal outlives the program and its settings can be read afterwards.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

struct ExitStatus {
  bool finished = false;  // false: it had not ended at the deadline and was killed
  bool signaled = false;  // ended by a signal rather than by exit
  int code = 0;           // the exit code, or the signal's number when signaled

  bool operator==(const ExitStatus& other) const {
    return finished == other.finished && signaled == other.signaled && code == other.code;
  }
};
ExitStatus ExitedWith(int code);
ExitStatus KilledBy(int signal);
std::string Describe(const ExitStatus& status);
void PrintTo(const ExitStatus& status, std::ostream* out);  // for GoogleTest's messages

// A line as it arrived: its text without the line end ("\r\n" on a terminal)
// and the seconds from Start() to the arrival of its line end.
struct ArrivedLine {
  std::string text;
  double seconds = 0;
};

enum class OutputTo {
  Terminal,  // standard output is the terminal
  Pipe,      // standard output is a pipe the session reads
};

struct SessionOptions {
  OutputTo output = OutputTo::Terminal;
  // With OutputTo::Pipe: a command the pipe feeds, as in `program | head -n 1`;
  // what it prints is what the session reads. Empty: the session reads the pipe.
  std::vector<std::string> outputFilter;
  std::string workingDirectory;  // empty: the test's own
};

class TerminalSession {
 public:
  // Opens the pseudo-terminal with the kernel's usual settings for a new
  // terminal (canonical input, echo, signals, CR-LF output).
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  const std::string& Problem() const { return problem_; }

  // Starts argv[0] (looked up in PATH) in a new session whose controlling
  // terminal is this one, with every signal at its default action and no
  // core dumps. Keys typed before Start() wait in the terminal for it.
  bool Start(const std::vector<std::string>& argv, const SessionOptions& options = {});
  pid_t Pid() const { return pid_; }

  void Type(const std::string& keys);
  bool Signal(int signal);

  // Reads output until the program's output holds `count` complete lines,
  // the program ends, or the time runs out; true when the lines are there.
  bool WaitForLines(std::size_t count, double timeoutSeconds);
  // Reads output until `secondsSinceStart` have passed.
  void WaitUntil(double secondsSinceStart);
  // Reads output until the program ends; past the timeout it is killed and
  // the status says it did not finish. Also waits for the output filter.
  ExitStatus WaitForExit(double timeoutSeconds);

  double SecondsSinceStart() const;

  // The program's standard output as complete lines (the terminal's, or the
  // pipe's with OutputTo::Pipe), and as raw bytes, trailing partial line
  // included. TerminalText() is all the terminal showed.
  const std::vector<ArrivedLine>& Lines() const;
  const std::string& Text() const;
  const std::string& TerminalText() const { return terminal_.text; }

  // The terminal's settings now, as the program's next reader would find them.
  termios TerminalSettings() const;

  // Input still queued in the terminal after the program ended: what a shell
  // would read next. Leaves the terminal's settings as they were.
  std::string PendingInput();

 private:
  struct Stream {
    int fd = -1;
    std::string text;
    std::vector<ArrivedLine> lines;
    std::string::size_type lineStart = 0;
  };

  void Pump(double timeoutSeconds);
  void Append(Stream* stream, const char* bytes, std::size_t count);
  bool Reap(pid_t pid, int* status, double timeoutSeconds);
  void Kill();

  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  pid_t filterPid_ = -1;
  bool piped_ = false;
  bool reaped_ = false;
  int rawStatus_ = 0;
  std::chrono::steady_clock::time_point started_;
  Stream terminal_;
  Stream pipe_;
  std::string problem_;
};

// "" when both hold the same settings (input, output, control and local
// modes, line discipline, every control character, speeds); otherwise what
// differs.
std::string DescribeTerminalChange(const termios& before, const termios& after);

}  // namespace test_support

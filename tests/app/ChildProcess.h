// A program run by a process-level test: started with its own arguments and environment, its
// standard output and error in a file, waited for with a bound, and killed if it still runs when
// the object goes, so no test leaves a process behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kx2test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with the arguments; `environment` entries ("NAME=value") replace or add to
    // this process's environment. Standard input is /dev/null; output and errors go to
    // `outputFile`. False when the program could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& outputFile);
    bool Running() const { return pid_ > 0; }

    // Waits for the exit; the exit code (a signal's death gives 128 + signal), or -1 when the
    // program is still running after `limit` (it is then killed). Asked again, the same code.
    // `meanwhile`, when given, is called between the looks at the program.
    int Wait(std::chrono::milliseconds limit, const std::function<void()>& meanwhile = nullptr);
    // Sends a signal and waits for the exit as Wait does.
    int Stop(int signal, std::chrono::milliseconds limit);
    // Waits until the output file holds `text`; false after `limit` or when the program ended.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit);
    std::string Output() const;

  private:
    void Kill();
    bool Reap();  // true when the program has ended (its code is then in exitCode_)
    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::string outputFile_;
};

}  // namespace kx2test

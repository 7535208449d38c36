// Child processes of process-level tests.
#include "tests/app/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

// Read only to copy the parent's environment into each child's.
extern char** environ;

namespace kx2test {

namespace {
// Pause between checks in Wait and WaitForOutput.
constexpr auto kPollStep = std::chrono::milliseconds(10);

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A death by signal is coded as 128 + signal, so SIGKILL (9) gives 137. A status that is
    // neither exit nor signal gives -1.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
}  // namespace

ChildProcess::~ChildProcess() { Kill(); }

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::string& outputFile) {
    // Any earlier child is killed first, so one object runs at most one child.
    Kill();
    exitCode_ = -1;
    outputFile_ = outputFile;
    // Everything the child needs is prepared before the fork: the child only execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // The name keeps its '=', so "PATH=" does not match "PATHX=". An entry without '=' yields
        // an empty name, which every given entry matches, so that entry is dropped whenever
        // environment is non-empty.
        std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& own : environment)
            replaced = replaced || own.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(entry);
    }
    // Appended after the inherited entries, which were filtered so that none shares a name with
    // these.
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    // Pointers into env and args. Neither vector changes again before execve, so the pointers stay
    // valid.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both carry O_CLOEXEC. The dup2 copies in the child do not inherit the flag, so only the
    // three standard descriptors reach the new program.
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0) {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A test killed by its time limit takes its programs with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // 127 reports a failed exec, and ExitCodeOf passes it through unchanged.
        _exit(127);
    }
    // The parent closes its copies, and the child keeps its own.
    close(in);
    close(out);
    if (pid < 0) return false;
    pid_ = pid;
    return true;
}

bool ChildProcess::Reap() {
    int status = 0;
    // Returns true once the child is gone: either reaped with its exit code stored, or waitpid
    // fails other than by EINTR, which leaves exitCode_ as it was. It returns false while the
    // child runs or when the call was interrupted.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exitCode_ = ExitCodeOf(status);
    } else if (!(done < 0 && errno != EINTR)) {
        return false;
    }
    pid_ = -1;
    return true;
}

int ChildProcess::Wait(std::chrono::milliseconds limit, const std::function<void()>& meanwhile) {
    // With no child, returns the last exit code, which is -1 after a kill or before any start.
    if (pid_ <= 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Reap()) return exitCode_;
        if (std::chrono::steady_clock::now() >= deadline) {
            // On time-out the child is killed and -1 returned, without touching exitCode_.
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(kPollStep);
        // Called after each pause, so the caller can do other work while the child runs.
        if (meanwhile) meanwhile();
    }
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    kill(pid_, signal);
    // If the child ignores the signal, Wait kills it once the limit passes.
    return Wait(limit);
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (Output().find(text) != std::string::npos) return true;
        // Once the child is gone, the output is read one last time, since the text may have been
        // written just before exit.
        if (pid_ <= 0 || Reap()) return Output().find(text) != std::string::npos;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

std::string ChildProcess::Output() const {
    // The whole file is re-read on each call. A missing file gives empty text.
    std::ifstream in(outputFile_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    // The blocking wait is retried on EINTR, so the killed child is reaped and never left a
    // zombie.
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace kx2test

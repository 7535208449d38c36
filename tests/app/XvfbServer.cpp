// Starts Xvfb with -displayfd so that it picks a free display itself, and stops it again.
#include "tests/app/XvfbServer.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kx2test {

namespace {
constexpr int kStartLimitMs = 10000;
constexpr int kStopLimitMs = 5000;

bool InPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A window the program closes between the listing and the look at it answers BadWindow; Xlib's
// own handler would end the test for it.
int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

}  // namespace

XvfbServer::XvfbServer() {
    if (!InPath("Xvfb")) {
        problem_ = "Xvfb is not installed (scripts/install-deps installs the xvfb package)";
        return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        problem_ = "no pipe for Xvfb";
        return;
    }
    // Everything the child needs is prepared before the fork; the child only execs.
    int childFd = dup(fds[1]);  // without close-on-exec: Xvfb writes its display number there
    std::string fdText = std::to_string(childFd);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // Without -noreset the server resets whenever its last client leaves, and refuses the
        // clients that come meanwhile: programs started one after another would miss it.
        execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(childFd);
    close(devNull);
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        problem_ = "could not start Xvfb";
        return;
    }
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    while (number.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buffer[16];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        problem_ = "Xvfb did not report its display within the time limit";
        return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopLimitMs);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int XvfbServer::CloseWindows() const {
    if (display_.empty()) return 0;
    ::Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) return 0;
    const Atom protocols = XInternAtom(x, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(x, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int asked = 0;
    const XErrorHandler previous = XSetErrorHandler(&IgnoreXError);
    if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(x, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable) {
                continue;
            }
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(x, children[i], False, NoEventMask, &event);
            ++asked;
        }
        if (children != nullptr) XFree(children);
    }
    XSync(x, False);  // the errors of the requests above arrive while the handler is ours
    XSetErrorHandler(previous);
    XCloseDisplay(x);
    return asked;
}

}  // namespace kx2test

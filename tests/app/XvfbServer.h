// A private virtual X server (Xvfb) for tests of the window: started on a free display number,
// which it reports itself, and stopped when the object goes.
#pragma once

#include <sys/types.h>

#include <string>

namespace kx2test {

class XvfbServer {
  public:
    // Starts Xvfb and waits (bounded) until it names its display; on failure Display() is empty
    // and Problem() says why.
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", or empty when no server runs.
    const std::string& Display() const { return display_; }
    // Asks every shown top-level window of the server to close, as a window manager's close
    // button does; how many were asked.
    int CloseWindows() const;
    const std::string& Problem() const { return problem_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string problem_;
};

}  // namespace kx2test

// Test support for COM ports: a private ComPortDir with its own configuration, a pseudo-terminal
// whose far side a test drives, a scripted peer thread answering the host's lines, and the
// shortened waits of the serial protocols.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kx2test {

// Points KX2_CONFIG at a configuration naming a fresh ComPortDir (or none at all) and an empty
// DeviceRoot, with the other keys of the configuration in force, and restores the old one on
// destruction.
class ComPortDirScope {
  public:
    explicit ComPortDirScope(bool withComPorts = true, const std::string& extraSettings = "");
    ~ComPortDirScope();
    ComPortDirScope(const ComPortDirScope&) = delete;
    ComPortDirScope& operator=(const ComPortDirScope&) = delete;
    std::string PortPath(unsigned port) const { return dir_ + "/COM" + std::to_string(port); }
    const std::string& Root() const { return root_; }

  private:
    std::string root_;
    std::string dir_;
    std::string oldConfig_;
    bool hadOldConfig_ = false;
};

// A pseudo-terminal: the host opens the terminal, the test reads and writes the master side.
// The terminal is kept open here (raw, 9600) so the master never sees a hang-up.
class TestPty {
  public:
    TestPty();
    ~TestPty();
    TestPty(const TestPty&) = delete;
    TestPty& operator=(const TestPty&) = delete;

    bool Ok() const { return master_ >= 0 && slave_ >= 0; }
    const std::string& Path() const { return path_; }
    bool LinkAs(const std::string& linkPath);
    // Bytes to the host.
    void Send(const std::string& bytes);
    // What the host wrote, collected for up to `waitMs` (returns early once `until` is seen).
    std::string Receive(int waitMs, const std::string& until = "");
    // Waits up to `waitMs` until the host's side has at least `count` bytes queued to read: what
    // Send wrote reaches the terminal's input queue later, from a kernel worker that a busy
    // machine can hold up.
    bool WaitUntilQueued(size_t count, int waitMs);
    // Throws away whatever the host's side has queued and not read.
    void DiscardHostInput();
    // The line settings the host gave the terminal.
    termios Attributes() const;
    uint32_t Speed() const;
    int Master() const { return master_; }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string link_;
};

// Answers every line the host sends (line end stripped) with the answer's text (empty: nothing)
// on its own thread until destroyed. The answer function runs on that thread.
class ScriptedPeer {
  public:
    using Answer = std::function<std::string(const std::string& line)>;
    ScriptedPeer(TestPty& pty, Answer answer);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;
    std::vector<std::string> Lines();

  private:
    void Run();
    TestPty& pty_;
    Answer answer_;
    int wake_ = -1;
    std::thread thread_;
    std::mutex mutex_;  // guards lines_
    std::vector<std::string> lines_;
};

// The monitor's CRC, written here from its description: polynomial 0x1021, MSB first, each
// number fed as four bytes, most significant first.
uint16_t TestMonitorCrc(uint16_t seed, const std::vector<uint32_t>& numbers);
// A monitor line "L n1 n2 ... crc\n" with the CRC over the numbers.
std::string TestMonitorLine(char letter, const std::vector<uint32_t>& numbers, uint16_t seed);

// Shortens the poll limits and pauses of the monitor protocol and the text commands.
void ShortenSerialWaits();

}  // namespace kx2test

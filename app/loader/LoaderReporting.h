// How the firmware loader reports: diagnostic lines and warnings on standard error, a fatal
// error thrown as text, and progress by tasks through a callback the application installs.
// Process-wide and unguarded: one run at a time; callbacks run on the thread running the loader.
#pragma once

#include <cstdint>

// Progress: (action text, id, global percentage, local percentage); the result is ignored.
using LoaderProgressCallback = int (*)(const char* action, unsigned id, unsigned globalPercent,
                                       unsigned localPercent);
// Warnings: the formatted text; the result is ignored.
using LoaderWarningCallback = int (*)(const char* text);

extern LoaderProgressCallback progressCallback;
extern LoaderWarningCallback warningCallback;

namespace kx2loader {

constexpr unsigned kFatalTextSize = 256;
constexpr uint32_t kTotalUnknown = 0xFFFFFFFF;

extern uint32_t progressTotal;
extern uint32_t progressPosition;
extern bool progressEnabled;

struct ProgressTask {
    uint32_t total = 0;
    uint32_t done = 0;
    uint32_t id = 0;
    const char* name = "";
    uint32_t base = 0;
    bool savedEnabled = false;
};

// "Warning: " and the text to standard error, the text to the warning callback.
void fwWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the link, writes "Fatal Error: " and the text to standard error and throws the text
// (a const char* into a process-wide buffer that lives until the next fatal error).
[[noreturn]] void fwFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A diagnostic line on standard error.
void fwPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

void progressBegin(ProgressTask* task, const char* name, uint32_t id, uint32_t total, bool enable);
void progressSet(ProgressTask* task, uint32_t units);
void progressAdvance(ProgressTask* task, uint32_t units);
void progressEnd(ProgressTask* task);
// Task helpers that accept no task.
inline void progressAdvanceIf(ProgressTask* task, uint32_t units) {
    if (task != nullptr) progressAdvance(task, units);
}

unsigned globalPercent();
unsigned localPercent(const ProgressTask& task);

}  // namespace kx2loader

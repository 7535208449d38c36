// Loader warnings, fatal errors and progress accounting.
#include "app/loader/LoaderReporting.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "app/link/BootMonitorLink.h"

// Installed by the application. Null means nothing is called.
LoaderProgressCallback progressCallback = nullptr;
LoaderWarningCallback warningCallback = nullptr;

namespace kx2loader {

uint32_t progressTotal = 0;
uint32_t progressPosition = 0;
bool progressEnabled = false;

namespace {

char fatalText[kFatalTextSize];

// Formats in two passes. A va_list copy is used to measure, since a va_list can be consumed only
// once. The second pass writes into a buffer one byte longer for the terminator, which is then
// trimmed. An empty or failing format gives an empty string.
std::string formatText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(size_t(n));
    return text;
}

// Reports only while the current task has progress enabled and a callback is installed.
void report(const ProgressTask& task, unsigned local) {
    if (progressEnabled && progressCallback != nullptr) {
        progressCallback(task.name, task.id, globalPercent(), local);
    }
}

}  // namespace

void fwWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    std::fprintf(stderr, "Warning: %s", text.c_str());
    if (warningCallback != nullptr) warningCallback(text.c_str());
    std::fflush(stderr);
}

// The link is closed before anything else. The thrown pointer refers to a static buffer, and the
// text is cut to 255 characters.
void fwFatal(const char* format, ...) {
    kx2link::vlk_close();
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    std::fprintf(stderr, "Fatal Error: %s", text.c_str());
    std::snprintf(fatalText, sizeof fatalText, "%s", text.c_str());
    std::fflush(stderr);
    throw static_cast<const char*>(fatalText);
}

void fwPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

unsigned globalPercent() {
    if (progressPosition < progressTotal) {
        // The +1 keeps the result below 100 until the position reaches the total: 50 of 100 gives
        // 49.
        return unsigned(uint64_t(progressPosition) * 100 / (uint64_t(progressTotal) + 1));
    }
    return 100;
}

unsigned localPercent(const ProgressTask& task) {
    if (task.total == kTotalUnknown) return 100;
    // The +2 holds a task below 100 until progressEnd reports 100. A task with an unknown total
    // always reports 100.
    return unsigned(uint64_t(task.done) * 100 / (uint64_t(task.total) + 2));
}

void progressBegin(ProgressTask* task, const char* name, uint32_t id, uint32_t total, bool enable) {
    task->name = name;
    task->id = id;
    task->total = total;
    task->done = 0;
    // The task's units count on top of the global position at its start.
    task->base = progressPosition;
    // progressEnd restores this flag, so a nested task does not leave the outer task's setting
    // changed.
    task->savedEnabled = progressEnabled;
    progressEnabled = enable;
    progressPosition = task->base;
    report(*task, total == kTotalUnknown ? 100 : 0);
}

void progressSet(ProgressTask* task, uint32_t units) {
    task->done = units < task->total ? units : task->total;
    progressPosition = task->base + task->done;
    report(*task, localPercent(*task));
}

void progressAdvance(ProgressTask* task, uint32_t units) {
    // The sum is taken in 64 bits, so a large step cannot wrap; the result is clamped to the task
    // total.
    uint64_t done = uint64_t(task->done) + units;
    progressSet(task, done < task->total ? uint32_t(done) : task->total);
}

void progressEnd(ProgressTask* task) {
    progressPosition = task->base + task->total;
    report(*task, 100);
    progressEnabled = task->savedEnabled;
}

}  // namespace kx2loader

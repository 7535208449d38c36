// What the window face offers the update driver: the log notifier and the progress display.
// The update driver calls it on the update worker; the window turns each call into a notifier
// whose handler updates the widgets on the main thread.
#pragma once

namespace kx2app {

class WindowFace {
  public:
    virtual ~WindowFace() = default;

    // logText changed (the caller appended under logMutex): fire the log notifier.
    // Runs on any thread; never blocks on the main thread.
    virtual void logChanged() = 0;
    // Shows an action and both percentages as given (no cap); an action containing "restart"
    // gets "ing. Please wait....". Runs on any thread; never blocks on the main thread.
    virtual void showProgress(const char* action, unsigned id, unsigned globalPercent,
                              unsigned localPercent) = 0;
};

}  // namespace kx2app

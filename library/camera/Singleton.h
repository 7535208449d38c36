// The process-wide reference-counted instance of a class: the first holder creates it, the last
// release shuts it down. A new instance is never created while the previous one is still
// stopping, so two instances never drive the hardware layers at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Korvex2 {

template <class T>
class Singleton {
  public:
    virtual ~Singleton() = default;

    // Creates the instance when there is none and counts one more holder. Waits while a released
    // instance is still stopping. An allocation failure propagates (std::bad_alloc) with the
    // count and the instance unchanged.
    static T* AcquireInstance() {
        std::unique_lock<std::mutex> lock(mutex_);
        stopped_.wait(lock, [] { return !stopping_; });
        if (!instance_) instance_ = std::make_shared<T>();
        ++count_;
        return instance_.get();
    }

    // Counts one holder less. The last release takes the instance out, stops it (with the
    // singleton mutex free, so its threads may create a new one meanwhile; such a creation waits
    // for the stop), lets new acquisitions go on, finishes the release and drops its share.
    static void ReleaseInstance() {
        std::shared_ptr<T> released;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (count_ <= 0) return;
            if (--count_ > 0) return;
            released.swap(instance_);
            stopping_ = true;
        }
        Singleton* base = released.get();
        base->StopForRelease();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = false;
        }
        stopped_.notify_all();
        base->FinishRelease();
    }

    // The number of holders (for diagnostics and tests).
    static int32_t GetReferenceCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

  protected:
    // Called on the releasing thread after the last release, before new instances may be made.
    virtual void StopForRelease() {}
    // Called on the releasing thread after new instances may be made again.
    virtual void FinishRelease() {}

  private:
    // The singleton mutex guards instance_, count_ and stopping_; it is held only inside acquire
    // and release, never while the instance stops.
    static inline std::mutex mutex_;
    static inline std::condition_variable stopped_;
    static inline std::shared_ptr<T> instance_;
    static inline int32_t count_ = 0;
    static inline bool stopping_ = false;
};

}  // namespace Korvex2

// Test support: a fresh folder in the temporary folder (TEMP, else TMPDIR, else /tmp, as the
// rest of the system places its temporary files), removed with everything in it when the object
// goes, so a failing test leaves nothing behind either.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Settings.h"

namespace kx2test {

class TempFolder {
  public:
    // `prefix` names the folder ("kx2-gige-" gives "kx2-gige-XXXXXX"); empty Path() when the
    // folder could not be made.
    explicit TempFolder(const std::string& prefix) {
        const std::string pattern = kx2platform::Settings::TempDir() + "/" + prefix + "XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) return;
        path_ = buffer.data();
        std::lock_guard<std::mutex> lock(InPlaceMutex());
        InPlace().insert(path_);
    }
    ~TempFolder() {
        if (path_.empty()) return;
        {
            std::lock_guard<std::mutex> lock(InPlaceMutex());
            InPlace().erase(path_);
        }
        Remove(path_);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

    // For a test that ends itself with abort() (a watchdog's verdict on a hang), which runs no
    // destructor: removes the folders still in place unless one is being made or removed that
    // moment, and never waits.
    static void RemoveAllInPlace() {
        std::unique_lock<std::mutex> lock(InPlaceMutex(), std::try_to_lock);
        if (!lock.owns_lock()) return;
        for (const std::string& path : InPlace()) Remove(path);
        InPlace().clear();
    }

  private:
    static void Remove(const std::string& path) {
        ::nftw(path.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    // Never destroyed: an abort may come while the process's statics are being destroyed.
    static std::mutex& InPlaceMutex() {
        static auto* mutex = new std::mutex();  // guards InPlace()
        return *mutex;
    }
    static std::set<std::string>& InPlace() {
        static auto* paths = new std::set<std::string>();
        return *paths;
    }
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;  // go on: whatever cannot go stays, the rest still goes
    }

    std::string path_;
};

// Ends a test that hangs: its folders go first, as no destructor runs after this.
[[noreturn]] inline void AbortTest() {
    TempFolder::RemoveAllInPlace();
    std::abort();
}

}  // namespace kx2test

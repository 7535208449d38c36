// Test support: a fresh folder in the temporary folder (TEMP, else TMPDIR, else /tmp, as the
// rest of the system places its temporary files), removed with everything in it when the object
// goes, so a failing test leaves nothing behind either.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace kx2test {

class TempFolder {
  public:
    // `prefix` names the folder ("kx2-gige-" gives "kx2-gige-XXXXXX"); empty Path() when the
    // folder could not be made.
    explicit TempFolder(const std::string& prefix) {
        const std::string pattern = Base() + "/" + prefix + "XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~TempFolder() {
        if (!path_.empty()) ::nftw(path_.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }

  private:
    // The order Settings::TempDir() keeps, without tying every test to the settings module.
    static std::string Base() {
        for (const char* name : {"TEMP", "TMPDIR"}) {
            const char* dir = ::getenv(name);
            if (dir != nullptr && *dir != '\0') return dir;
        }
        return "/tmp";
    }
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;  // go on: whatever cannot go stays, the rest still goes
    }

    std::string path_;
};

}  // namespace kx2test

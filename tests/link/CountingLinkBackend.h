// The library's C interface for the boot monitor link, counting the contexts the link makes: a
// transfer that recovers from a lost answer on its own context makes no new one.
#pragma once

#include "app/link/LibraryLinkBackend.h"

namespace kx2test {

class CountingBackend : public kx2link::LibraryLinkBackend {
  public:
    int CreateContext(Handle* context) override {
        ++created;
        return LibraryLinkBackend::CreateContext(context);
    }
    int created = 0;
};

}  // namespace kx2test

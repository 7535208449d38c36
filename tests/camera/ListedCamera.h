// Test support: a bus manager held once its bus master has listed a camera as the kind of camera
// it is.
//
// Listing a GigE camera takes some 27 answers, each within the 200 ms that the GigE layer waits.
// On a loaded machine the virtual camera's thread is now and then held up longer than that; the
// enumeration then leaves the camera out, or lists a GVCP camera as one that speaks only the
// native protocol (it missed the probe), and a camera keeps its first listing for as long as it
// stays listed. So the bus master is started afresh until one of its enumerations lists the
// camera right, a bounded number of times. Bus managers made meanwhile, the product's own
// included, attach to the held bus master and find the camera listed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "library/camera/BusManager.h"

namespace kx2test {

class ListedCamera {
  public:
    // Must be made while nothing else holds the bus master, or it cannot start it afresh.
    // False when no bus master listed the camera right within `limit`.
    bool Wait(uint32_t serial, Korvex2::InterfaceType type,
              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            manager_ = std::make_unique<Korvex2::BusManager>();
            Korvex2::NRVGuid guid;
            Korvex2::InterfaceType listed = Korvex2::InterfaceType::Unknown;
            if (manager_->GetCameraFromSerialNumber(serial, &guid) == Korvex2::ErrorType::Ok &&
                manager_->GetInterfaceTypeFromGuid(&guid, &listed) == Korvex2::ErrorType::Ok &&
                listed == type) {
                return true;
            }
            manager_.reset();
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    // After Wait: until the held bus master lists the camera again, asking for passes, bounded.
    // A camera that restarted is taken off the list by a pass that ran while it was away, and
    // one pass that missed it on its return leaves it off until the next.
    bool WaitListedAgain(uint32_t serial,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        if (!manager_) return false;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Korvex2::NRVGuid guid;
        while (manager_->GetCameraFromSerialNumber(serial, &guid) != Korvex2::ErrorType::Ok) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            manager_->RescanBus();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    }
    // Lets the bus master go (it ends when no other bus manager holds it).
    void Release() { manager_.reset(); }
    Korvex2::BusManager* Manager() const { return manager_.get(); }

  private:
    std::unique_ptr<Korvex2::BusManager> manager_;
};

}  // namespace kx2test

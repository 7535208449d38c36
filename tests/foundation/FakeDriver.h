// Test support: an in-process scripted driver behind a real device socket. Each request code
// gets a responder; every request is recorded. Used where a test needs answers that a healthy
// camera never gives (CRC errors in a row, odd configuration leaves, exact self-ID counts).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ByteOrder.h"
#include "platform/DriverIoServer.h"

namespace kx2test {

// Each request is recorded before it is answered. Responders can be replaced at any time with On
// or Sequence.
class FakeDriver {
  public:
    using Responder = std::function<kx2platform::DriverReply(const kx2platform::DriverRequest&)>;

    FakeDriver(const std::string& root, const std::string& classGuid, const std::string& name,
               const std::string& instanceId = "") {
        std::string error;
        // The callback records the request and copies its responder under the lock, then calls the
        // responder outside the lock, so a responder may call On or Requests without deadlock.
        // Codes with no responder get kInvalidFunction.
        server_ = kx2platform::DriverDeviceServer::Create(
            root, classGuid, name, instanceId,
            [this](const kx2platform::DriverRequest& request, kx2platform::DriverReply* reply) {
                Responder responder;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                    auto it = responders_.find(request.code);
                    if (it != responders_.end()) responder = it->second;
                }
                if (responder) {
                    *reply = responder(request);
                } else {
                    reply->error = kx2platform::WinError::kInvalidFunction;
                }
                return true;
            },
            &error);
        // This check is non-fatal, so a failed Create leaves server_ null and Path returns "".
        EXPECT_NE(server_, nullptr) << error;
    }

    void On(uint32_t code, Responder responder) {
        std::lock_guard<std::mutex> lock(mutex_);
        responders_[code] = std::move(responder);
    }
    // Answers with each error in turn (0 answers with `output`), the last one from then on.
    void Sequence(uint32_t code, std::vector<uint32_t> errors, Responder onSuccess) {
        // The counter lives in a shared_ptr so it persists across copies of the std::function. The
        // index stops at the last entry: {31, 0} fails once and then always succeeds.
        auto state = std::make_shared<size_t>(0);
        On(code, [errors, onSuccess, state](const kx2platform::DriverRequest& r) {
            uint32_t error = errors[std::min(*state, errors.size() - 1)];
            ++*state;
            if (error != 0) return kx2platform::DriverReply{error, {}};
            return onSuccess(r);
        });
    }
    // Returns copies, so later requests do not change a vector the test already holds.
    std::vector<kx2platform::DriverRequest> Requests(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<kx2platform::DriverRequest> out;
        for (const auto& r : requests_) {
            if (r.code == code) out.push_back(r);
        }
        return out;
    }
    std::string Path() const { return server_ ? server_->Path() : ""; }

    // Replies that echo the request with a few little-endian words replaced.
    static kx2platform::DriverReply Echo(const kx2platform::DriverRequest& r,
                                         std::map<uint32_t, uint32_t> words = {}) {
        kx2platform::DriverReply reply;
        reply.output = r.input;
        // Grows the reply to the caller's output capacity. Words that would run past the end are
        // skipped.
        reply.output.resize(std::max<size_t>(reply.output.size(), r.outputCapacity));
        for (auto& [at, value] : words) {
            if (at + 4 <= reply.output.size()) kx2platform::StoreLe32(&reply.output[at], value);
        }
        return reply;
    }

  private:
    std::mutex mutex_;  // guards responders_ and requests_
    std::map<uint32_t, Responder> responders_;
    std::vector<kx2platform::DriverRequest> requests_;
    // Declared last so it is destroyed first, before the mutex and maps that its callback uses.
    std::unique_ptr<kx2platform::DriverDeviceServer> server_;
};

// Configuration-information answers as a driver gives them (pointer markers at byte 0).
struct ConfigLeaves {
    uint32_t vendorId = 0x0A4B58;
    uint32_t uniqueIdLow = 0x12345678;
    std::vector<uint8_t> directory = {0x00, 0x04, 0x00, 0x00, 0x40, 0x3C, 0x00, 0x00};
    std::vector<uint8_t> vendorLeaf;
    std::vector<uint8_t> modelLeaf;
};

inline std::vector<uint8_t> TextLeaf(const std::string& text) {
    // Example: "Cam 1" (5 bytes) needs (5+4)/4 = 2 quadlets, giving a 20-byte leaf; "Acme Imaging"
    // needs 4, giving 28 bytes.
    const size_t quadlets = (text.size() + 4) / 4;  // the text and at least one zero byte
    std::vector<uint8_t> leaf(12 + 4 * quadlets, 0);
    std::copy(text.begin(), text.end(), leaf.begin() + 12);
    // The big-endian header word holds 2 + quadlets in its upper 16 bits, with the text starting
    // at byte 12.
    kx2platform::StoreBe32(&leaf[0], uint32_t(2 + quadlets) << 16);
    return leaf;
}

inline kx2platform::DriverReply ConfigAnswer(const kx2platform::DriverRequest& r,
                                             const ConfigLeaves& c) {
    kx2platform::DriverReply reply;
    std::vector<uint8_t>& out = reply.output;
    // The reply opens with an 88-byte head copied from the request and padded with zeros. The part
    // sizes are written into it at 8, 36, 60 and 72.
    out.assign(r.input.begin(), r.input.begin() + std::min<size_t>(88, r.input.size()));
    out.resize(88);
    const std::vector<uint8_t> bufferA(20, 0);
    kx2platform::StoreLe32(&out[8], uint32_t(bufferA.size()));
    kx2platform::StoreLe32(&out[36], uint32_t(c.directory.size()));
    kx2platform::StoreLe32(&out[60], uint32_t(c.vendorLeaf.size()));
    kx2platform::StoreLe32(&out[72], uint32_t(c.modelLeaf.size()));
    // Nonzero first 8 bytes in the request mean the caller gave buffers, so the parts are
    // appended. Otherwise only the sizes go back, which is the sizing pass.
    if (r.input.size() >= 8 && kx2platform::LoadLe64(&r.input[0]) != 0) {
        const std::vector<uint8_t> rom = [&c] {
            // A 24-byte block with vendorId shifted left 8 bits at byte 12 and uniqueIdLow at byte
            // 16, both big-endian.
            std::vector<uint8_t> r(24, 0);
            kx2platform::StoreBe32(&r[12], c.vendorId << 8);
            kx2platform::StoreBe32(&r[16], c.uniqueIdLow);
            return r;
        }();
        for (const std::vector<uint8_t>* part :
             {&rom, &bufferA, &c.directory, &c.vendorLeaf, &c.modelLeaf}) {
            out.insert(out.end(), part->begin(), part->end());
        }
    }
    return reply;
}

}  // namespace kx2test

// The virtual camera's 1394/USB face seen from the wire: malformed and unknown requests are
// refused, absent nodes answer as gone, and the node list follows presence.
#include <gtest/gtest.h>

#include "platform/ByteOrder.h"
#include "platform/DriverIo.h"
#include "tests/platform/DeviceRootScope.h"
#include "vcam/DriverFace.h"
#include "vcam/VirtualCamera.h"

using kx2platform::DriverHandle;
namespace WinError = kx2platform::WinError;

namespace {

// Control codes the face answers; the tests pass them straight to Ioctl.
constexpr uint32_t kAsyncRead = 0x222008;
constexpr uint32_t kGetConfigInfo = 0x222060;
constexpr uint32_t kGetNodeAddress = 0x222130;
constexpr uint32_t kReadPhy = 0x222138;
constexpr uint32_t kGetHostInfo = 0x22204C;

// Makes room for 2048 reply bytes, then shrinks `out` to the count the call reports, so callers
// see only the bytes the face returned; the result is the call's error code.
uint32_t Send(DriverHandle& h, uint32_t code, std::vector<uint8_t> in, std::vector<uint8_t>* out) {
    out->assign(2048, 0);
    uint32_t returned = 0;
    uint32_t error = h.Ioctl(code, in.data(), uint32_t(in.size()), out->data(),
                             uint32_t(out->size()), &returned);
    out->resize(returned);
    return error;
}

// Builds an asynchronous read request: a 40-byte header followed by room for the data, with the
// node at byte 8, the address at 16 and the byte count at 20, all little-endian. Two quadlets give
// a 48-byte request with a count of 8.
std::vector<uint8_t> AsyncRead(uint16_t node, uint32_t address, uint32_t quadlets) {
    std::vector<uint8_t> r(40 + 4 * quadlets, 0);
    kx2platform::StoreLe32(&r[4], 1);
    kx2platform::StoreLe16(&r[8], node);
    kx2platform::StoreLe16(&r[12], 0xFFFF);
    kx2platform::StoreLe32(&r[16], address);
    kx2platform::StoreLe32(&r[20], 4 * quadlets);
    return r;
}

TEST(DriverFace, RefusesMalformedAndUnknownRequests) {
    kx2test::DeviceRootScope root;
    auto a = kx2vcam::MakeVirtualCamera(0x10, "A");
    auto b = kx2vcam::MakeVirtualCamera(0x11, "B");
    kx2vcam::DriverFaceOptions options;
    // Kind 3 presents a bus of camera nodes, on which the two cameras get node addresses 0xFFC0
    // and 0xFFC1 in the order they are passed.
    options.kind = 3;
    std::string error;
    auto face = kx2vcam::DriverFace::Create({a, b}, options, &error);
    ASSERT_NE(face, nullptr) << error;
    auto h = DriverHandle::Open(face->Path(), nullptr);
    ASSERT_NE(h, nullptr);
    std::vector<uint8_t> out;

    struct Case {
        const char* name;
        uint32_t code;
        std::vector<uint8_t> input;
        uint32_t error;
    };
    // Both requests are sized for two quadlets. One then claims 64 bytes, more than the 8 it has
    // room for; the other claims 6, which is not a multiple of four.
    auto claimsMore = AsyncRead(0xFFC0, 0xF0000400, 2);
    kx2platform::StoreLe32(&claimsMore[20], 64);
    auto oddLength = AsyncRead(0xFFC0, 0xF0000400, 2);
    kx2platform::StoreLe32(&oddLength[20], 6);
    const Case cases[] = {
        {"short request", kAsyncRead, std::vector<uint8_t>(20, 0), WinError::kInvalidParameter},
        {"byte count beyond the data", kAsyncRead, claimsMore, WinError::kInvalidParameter},
        {"byte count not whole quadlets", kAsyncRead, oddLength, WinError::kInvalidParameter},
        {"node not on the bus", kAsyncRead, AsyncRead(0xFFC5, 0xF0000400, 1),
         WinError::kFileNotFound},
        {"short configuration request", kGetConfigInfo, std::vector<uint8_t>(40, 0),
         WinError::kInvalidParameter},
        {"short host request", kGetHostInfo, std::vector<uint8_t>(100, 0),
         WinError::kInvalidParameter},
        {"unknown request", 0x222FFC, {}, WinError::kInvalidFunction},
        {"well formed", kAsyncRead, AsyncRead(0xFFC1, 0xF0000410, 1), WinError::kSuccess},
    };
    // `out` keeps the reply to the last case, the well-formed read of camera B.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(*h, c.code, c.input, &out), c.error);
    }
    // The reply has the 44-byte size of the request, and the quadlet read from 0xF0000410 sits
    // big-endian at byte 36; it is 0x11, the number camera B was made with.
    ASSERT_EQ(out.size(), 44u);
    EXPECT_EQ(kx2platform::LoadBe32(&out[36]), 0x11u);
}

TEST(DriverFace, NodeListAndPhyFollowPresence) {
    kx2test::DeviceRootScope root;
    auto a = kx2vcam::MakeVirtualCamera(0x20, "A");
    auto b = kx2vcam::MakeVirtualCamera(0x21, "B");
    kx2vcam::DriverFaceOptions options;
    options.kind = 3;
    std::string error;
    auto face = kx2vcam::DriverFace::Create({a, b}, options, &error);
    ASSERT_NE(face, nullptr) << error;
    auto h = DriverHandle::Open(face->Path(), nullptr);
    ASSERT_NE(h, nullptr);

    // Asks for node index 0, 1, 2 and so on until the face refuses one, taking each address from
    // reply byte 4, so the list ends at the first refusal.
    auto nodes = [&] {
        std::vector<uint16_t> list;
        for (uint16_t i = 0; i < 64; ++i) {
            std::vector<uint8_t> in(8, 0), out;
            kx2platform::StoreLe16(&in[4], i);
            if (Send(*h, kGetNodeAddress, in, &out) != WinError::kSuccess) break;
            list.push_back(kx2platform::LoadLe16(&out[4]));
        }
        return list;
    };
    EXPECT_EQ(nodes(), (std::vector<uint16_t>{0xFFC0, 0xFFC1}));
    const uint32_t generation = face->Generation();
    // Making camera A absent removes its node and raises the generation by exactly one, while B
    // keeps 0xFFC1 rather than moving down.
    a->SetPresent(false);
    EXPECT_EQ(nodes(), std::vector<uint16_t>{0xFFC1});
    EXPECT_EQ(face->Generation(), generation + 1);
    std::vector<uint8_t> out;
    // A read aimed at the departed node is refused just like one for a node that was never on the
    // bus.
    EXPECT_EQ(Send(*h, kAsyncRead, AsyncRead(0xFFC0, 0xF0000410, 1), &out),
              WinError::kFileNotFound);

    // PHY register 0 answers for the two camera nodes and the host, nothing beyond.
    for (uint16_t node = 0; node < 4; ++node) {
        std::vector<uint8_t> in(20, 0);
        // The PHY request is 20 bytes with the node index at byte 16, and indices 0 to 2 still
        // answer after camera A has left.
        kx2platform::StoreLe16(&in[16], node);
        EXPECT_EQ(Send(*h, kReadPhy, in, &out) == WinError::kSuccess, node < 3) << node;
    }
}

}  // namespace

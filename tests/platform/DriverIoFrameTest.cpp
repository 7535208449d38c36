// Golden bytes of the driver stand-in's frames, and refusal of malformed ones.
#include <gtest/gtest.h>

#include "platform/DriverIoFrame.h"

using namespace kx2platform;

namespace {

// A frame and the exact bytes it must encode to and decode from.
struct GoldenCase {
    const char* name;
    DriverFrame frame;
    std::vector<uint8_t> bytes;
};

DriverFrame Make(FrameType type, uint64_t tag, uint32_t code, uint32_t capacity,
                 std::vector<uint8_t> payload, std::string guid = "") {
    DriverFrame f;
    f.type = type;
    f.tag = tag;
    f.code = code;
    f.outputCapacity = capacity;
    f.payload = std::move(payload);
    f.eventGuid = std::move(guid);
    return f;
}

// Builds the 24-byte header: type, tag, code, output capacity and payload length, each
// little-endian. The "request" case spells this out, with tag 0x0102030405060708 coming out as 08
// 07 … 01.
std::vector<uint8_t> Header(uint32_t type, uint64_t tag, uint32_t code, uint32_t capacity,
                            uint32_t length) {
    std::vector<uint8_t> b;
    auto put = [&b](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    put(type, 4);
    put(tag, 8);
    put(code, 4);
    put(capacity, 4);
    put(length, 4);
    return b;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An event frame carries this GUID text between header and payload. The header's length counts
// only the payload: 2 for "1f", not the GUID.
const std::string kGuid = "{54F8CD88-218A-492D-95A5-A9851D529F4D}";

// The type values used here are Request 1, Reply 2, Cancel 3, Event 4 and Subscribe 5.
std::vector<GoldenCase> Cases() {
    return {
        {"request",
         Make(FrameType::Request, 0x0102030405060708ull, 0x222008, 44, {0xAA, 0xBB}),
         {0x01, 0,    0,    0,  0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x08,
          0x20, 0x22, 0x00, 44, 0,    0,    0,    2,    0,    0,    0,    0xAA, 0xBB}},
        {"reply", Make(FrameType::Reply, 7, 23, 0, {1, 2, 3, 4}),
         Cat(Header(2, 7, 23, 0, 4), {1, 2, 3, 4})},
        {"cancel", Make(FrameType::Cancel, 9, 0, 0, {}), Header(3, 9, 0, 0, 0)},
        {"subscribe", Make(FrameType::Subscribe, 1, 0, 0, {}), Header(5, 1, 0, 0, 0)},
        {"event", Make(FrameType::Event, 0, 0, 0, {'1', 'f'}, kGuid),
         Cat(Cat(Header(4, 0, 0, 0, 2), std::vector<uint8_t>(kGuid.begin(), kGuid.end())),
             {'1', 'f'})},
    };
}

// Each case must encode to exactly its bytes and decode back to every field of the frame.
TEST(DriverIoFrame, EncodesAndDecodesGoldenBytes) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EncodeFrame(c.frame), c.bytes);
        DriverFrame decoded;
        ASSERT_TRUE(DecodeFrame(c.bytes.data(), c.bytes.size(), &decoded));
        EXPECT_EQ(decoded.type, c.frame.type);
        EXPECT_EQ(decoded.tag, c.frame.tag);
        EXPECT_EQ(decoded.code, c.frame.code);
        EXPECT_EQ(decoded.outputCapacity, c.frame.outputCapacity);
        EXPECT_EQ(decoded.payload, c.frame.payload);
        EXPECT_EQ(decoded.eventGuid, c.frame.eventGuid);
    }
}

TEST(DriverIoFrame, RefusesMalformedFrames) {
    // The good frame is 27 bytes: a 24-byte header and 3 payload bytes.
    const auto good = EncodeFrame(Make(FrameType::Reply, 1, 0, 0, {1, 2, 3}));
    struct Bad {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Changes only the type field's low byte; the other three are zero in `good`.
    auto withType = [&](uint8_t t) {
        auto b = good;
        b[0] = t;
        return b;
    };
    // Types 0 and 6 lie just outside 1 to 5. A 23-byte input is one byte short of a header, and a
    // payload one byte longer or shorter than its length field is refused.
    std::vector<Bad> cases = {
        {"empty", {}},
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 23)},
        {"payload shorter than its length", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"payload longer than its length", Cat(good, {0})},
        {"type 0", withType(0)},
        {"type 6", withType(6)},
        {"event without its GUID", Header(4, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverFrame frame;
        EXPECT_FALSE(DecodeFrame(c.bytes.data(), c.bytes.size(), &frame));
    }
}

}  // namespace

// The GigE stream wire formats byte for byte: GVSP and native stream headers, short datagrams,
// and the filter driver's configuration block.
#include <gtest/gtest.h>

#include <vector>

#include "library/foundation/GigEStreamPacket.h"

using namespace Korvex2;
namespace P = Korvex2::GigEStreamPacket;

TEST(GigEStreamPacket, GvspHeaderBothWays) {
    // A GVSP datagram has two zero bytes, block id 0x1234, format 3 for payload and a 24-bit
    // packet id 0x010203, with the payload from byte 8.
    const std::vector<uint8_t> datagram = {0x00, 0x00, 0x12, 0x34, 0x03, 0x01,
                                           0x02, 0x03, 0xAA, 0xBB, 0xCC};
    P::Gvsp packet;
    ASSERT_TRUE(P::DecodeGvsp(datagram.data(), datagram.size(), &packet));
    EXPECT_EQ(packet.format, P::kGvspPayload);
    EXPECT_EQ(packet.packetId, 0x010203u);
    // The payload is a pointer into the datagram itself, so it is only valid while that buffer
    // lives.
    EXPECT_EQ(packet.payload, datagram.data() + 8);
    EXPECT_EQ(packet.payloadSize, 3u);

    uint8_t out[8] = {};
    EXPECT_EQ(P::EncodeGvspHeader(0x1234, P::kGvspPayload, 0x010203, out), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              std::vector<uint8_t>(datagram.begin(), datagram.begin() + 8));
    // A trailer (format 2) with the largest 24-bit packet id encodes to the same eight-byte shape.
    EXPECT_EQ(P::EncodeGvspHeader(1, P::kGvspTrailer, 0xFFFFFF, out), 8u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 8),
              (std::vector<uint8_t>{0, 0, 0, 1, 2, 0xFF, 0xFF, 0xFF}));
}

TEST(GigEStreamPacket, NativeHeaderBothWays) {
    // Native packets carry only a two-byte big-endian sequence before the payload, and a bare
    // header decodes with an empty payload.
    const std::vector<uint8_t> datagram = {0x12, 0x34, 0x7F};
    P::Native packet;
    ASSERT_TRUE(P::DecodeNative(datagram.data(), datagram.size(), &packet));
    EXPECT_EQ(packet.sequence, 0x1234);
    EXPECT_EQ(packet.payload, datagram.data() + 2);
    EXPECT_EQ(packet.payloadSize, 1u);
    ASSERT_TRUE(P::DecodeNative(datagram.data(), 2, &packet));
    EXPECT_EQ(packet.payloadSize, 0u);

    uint8_t out[2] = {};
    EXPECT_EQ(P::EncodeNativeHeader(0xBEEF, out), 2u);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[1], 0xEF);
}

TEST(GigEStreamPacket, DatagramsShorterThanTheHeaderAreRefused) {
    const uint8_t bytes[8] = {1, 2, 3, 4, 3, 0, 0, 1};
    P::Gvsp gvsp;
    P::Native native;
    // Every size below eight fails for GVSP, while exactly eight decodes with no payload; native
    // needs two bytes.
    for (size_t size = 0; size < 8; ++size) {
        EXPECT_FALSE(P::DecodeGvsp(bytes, size, &gvsp)) << size;
    }
    EXPECT_TRUE(P::DecodeGvsp(bytes, 8, &gvsp));
    EXPECT_EQ(gvsp.payloadSize, 0u);
    EXPECT_FALSE(P::DecodeNative(bytes, 0, &native));
    EXPECT_FALSE(P::DecodeNative(bytes, 1, &native));
    EXPECT_FALSE(P::DecodeGvsp(nullptr, 100, &gvsp));
    EXPECT_FALSE(P::DecodeNative(nullptr, 100, &native));
}

TEST(GigEStreamPacket, FilterBlockGoldenBytes) {
    P::FilterBlock block;
    block.cameraAddress = 0x7F000002;
    block.streamPort = 8881;  // 0x22B1
    block.packetSize = 8000;  // + 14 = 0x1F4E
    block.imageSize = 1000000;
    block.frameTimeMs = 30;  // below 100: 2 x 100
    uint8_t out[P::kFilterBlockSize];
    // Filling the buffer with 0xEE first proves that the encoder writes every byte of the block,
    // zeros included.
    std::fill(out, out + sizeof(out), 0xEE);
    P::EncodeFilterBlock(block, out);
    std::vector<uint8_t> expected(P::kFilterBlockSize, 0);
    // Address and port go big-endian, while packet size plus 14 and the packets per frame go
    // little-endian. 1000000 / (8000 − 36) = 125.57, which rounds to 126.
    const uint8_t head[] = {0x7F, 0x00, 0x00, 0x02, 0x22, 0xB1, 0x4E,
                            0x1F, 0x00, 0x00, 126,  0x00, 0x00, 0x00};  // floor(125.57 + 0.5)
    std::copy(head, head + sizeof(head), expected.begin());
    // The doubled frame time, 200 here, sits little-endian from byte 77.
    expected[77] = 200;
    EXPECT_EQ(std::vector<uint8_t>(out, out + sizeof(out)), expected);

    block.frameTimeMs = 150;  // 2 x 150 = 0x012C
    P::EncodeFilterBlock(block, out);
    EXPECT_EQ(out[77], 0x2C);
    EXPECT_EQ(out[78], 0x01);
}

TEST(GigEStreamPacket, FilterPacketsPerFrameRoundsToNearest) {
    struct Case {
        uint32_t image, packet, packets;
    } cases[] = {
        {1000000, 8000, 126}, {7964, 8000, 1}, {3982, 8000, 1}, {3981, 8000, 0},
        {1000, 36, 0},        {1000, 0, 0},    {0, 8000, 0},
    };
    // The count is floor(image / (packet − 36) + 0.5). So 3982 / 7964 is exactly one half and
    // rounds up, and 3981 rounds down. Packet sizes 36 and 0, and an empty image, all give 0.
    for (const Case& c : cases) {
        EXPECT_EQ(P::FilterPacketsPerFrame(c.image, c.packet), c.packets)
            << c.image << " " << c.packet;
    }
}

// Golden bytes of the native GigE register protocol and of GVCP READREG/WRITEREG, and the
// decoders' length checks.
#include <gtest/gtest.h>

#include <vector>

#include "library/foundation/GigENativePacket.h"
#include "library/foundation/GvcpPacket.h"

using namespace Korvex2;

namespace {
using Bytes = std::vector<uint8_t>;

// Copies the first `size` bytes an encoder wrote, so that a whole packet can be compared with its
// golden bytes in one EXPECT_EQ.
Bytes Take(const uint8_t* data, size_t size) { return Bytes(data, data + size); }

// A camera's answer to a 4-byte read of `address` carrying 0x12345678, with the operation word
// that camera puts first.
Bytes ReadAnswer(uint16_t operation, uint32_t address) {
    // The operation word and the address go big-endian, followed by a 16-bit byte count of 4. The
    // value then goes low byte first, so 0x12345678 travels as 78 56 34 12.
    return Bytes{uint8_t(operation >> 8),
                 uint8_t(operation),
                 uint8_t(address >> 24),
                 uint8_t(address >> 16),
                 uint8_t(address >> 8),
                 uint8_t(address),
                 0x00,
                 0x04,
                 0x78,
                 0x56,
                 0x34,
                 0x12};
}
}  // namespace

// Only three upper address halves map to a code: 0xFFFF, 0xD000 and 0xD001 give 0x7F, 0x80 and
// 0x81. Neighbours such as 0xD002 and 0x0000 are refused, and the code is compared only for
// accepted cases.
TEST(GigENativePacket, SpaceCodesOfTheThreeSpacesOnly) {
    struct Case {
        uint16_t high;
        bool known;
        uint8_t code;
    } cases[] = {{0xFFFF, true, 0x7F}, {0xD000, true, 0x80}, {0xD001, true, 0x81},
                 {0x1234, false, 0},   {0xD002, false, 0},   {0x0000, false, 0}};
    for (const auto& c : cases) {
        uint8_t code = 0;
        EXPECT_EQ(GigENativePacket::SpaceCode(c.high, &code), c.known) << std::hex << c.high;
        if (c.known) {
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(GigENativePacket, GoldenRequests) {
    uint8_t out[64];
    // A read request is 0xC0, the space code, the address big-endian and a 16-bit byte count. So
    // 0xF0000400 and 4 give F0 00 04 00 00 04.
    size_t n = GigENativePacket::EncodeReadRequest(0x7F, 0xF0000400, 4, out);
    EXPECT_EQ(Take(out, n), (Bytes{0xC0, 0x7F, 0xF0, 0x00, 0x04, 0x00, 0x00, 0x04}));

    const uint32_t values[2] = {0x11223344, 0xA1B2C3D4};
    // A write starts with 0x40 and counts bytes, so two quadlets give 00 08. Each value follows
    // low byte first: 0x11223344 becomes 44 33 22 11.
    n = GigENativePacket::EncodeWrite(0x81, 0x00001000, values, 2, out);
    EXPECT_EQ(Take(out, n), (Bytes{0x40, 0x81, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08, 0x44, 0x33, 0x22,
                                   0x11, 0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST(GigENativePacket, ReadAnswersAreJudgedByAddressAndSizeAlone) {
    // Cameras do not all echo the request's operation word in their read answers.
    for (uint16_t operation : {0xC07F, 0xC081, 0x8000, 0x0000}) {
        const Bytes readAnswer = ReadAnswer(operation, 0xF0000410);
        GigENativePacket::Answer answer;
        ASSERT_TRUE(GigENativePacket::DecodeAnswer(readAnswer.data(), readAnswer.size(), &answer));
        EXPECT_TRUE(GigENativePacket::IsReadAnswer(answer, 0xF0000410, 4)) << operation;
        EXPECT_FALSE(GigENativePacket::IsReadAnswer(answer, 0xF0000414, 4));  // other address
        EXPECT_FALSE(GigENativePacket::IsReadAnswer(answer, 0xF0000410, 8));  // short answer
        EXPECT_FALSE(GigENativePacket::IsReadAnswer(answer, 0xF0000410, 0));  // long answer
        uint32_t value = 0;
        // DecodeQuadlets turns the little-endian payload back into 0x12345678.
        GigENativePacket::DecodeQuadlets(answer.payload, 1, &value);
        EXPECT_EQ(value, 0x12345678u);
    }
}

TEST(GigENativePacket, WriteAcknowledgements) {
    GigENativePacket::Answer answer;
    const Bytes writeAck{0x40, 0x81, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08};
    ASSERT_TRUE(GigENativePacket::DecodeAnswer(writeAck.data(), writeAck.size(), &answer));
    // The acknowledgement echoes the write's header, and the address in it must equal the one
    // asked about, so 0x1004 is refused.
    EXPECT_TRUE(GigENativePacket::IsWriteAck(answer, 0x1000));
    EXPECT_FALSE(GigENativePacket::IsWriteAck(answer, 0x1004));
    const Bytes zeroFirst{0x00, 0x81, 0x00, 0x00, 0x10, 0x00, 0x00, 0x08};
    ASSERT_TRUE(GigENativePacket::DecodeAnswer(zeroFirst.data(), zeroFirst.size(), &answer));
    // Decoding still succeeds with a zero first byte, but IsWriteAck rejects it even at the right
    // address.
    EXPECT_FALSE(GigENativePacket::IsWriteAck(answer, 0x1000));

    // Seven bytes are one short of the eight-byte header, so decoding fails.
    EXPECT_FALSE(GigENativePacket::DecodeAnswer(writeAck.data(), 7, &answer));

    // A read answer to the same address, as cameras word their read answers, acknowledges no
    // write.
    for (uint16_t operation : {0xC081, 0x8000, 0xFFFF}) {
        const Bytes readAnswer = ReadAnswer(operation, 0x00001000);
        ASSERT_TRUE(GigENativePacket::DecodeAnswer(readAnswer.data(), readAnswer.size(), &answer));
        EXPECT_FALSE(GigENativePacket::IsWriteAck(answer, 0x1000)) << operation;
    }
}

TEST(GvcpPacket, GoldenCommands) {
    uint8_t out[64];
    // READREG is 0x42 0x01, command 0x0080, length 8 for two addresses and request id 0x0102. Then
    // come consecutive quadlet addresses starting at the given one: 0x0A00 and 0x0A04.
    size_t n = GvcpPacket::EncodeReadReg(0x0102, 0x0A00, 2, out);
    EXPECT_EQ(Take(out, n), (Bytes{0x42, 0x01, 0x00, 0x80, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x0A,
                                   0x00, 0x00, 0x00, 0x0A, 0x04}));
    const uint32_t values[2] = {2, 0xCAFEBABE};
    // WRITEREG packs address and value pairs, so two values give length 0x0010. Addresses
    // 0xF0F00614 and 0xF0F00618 are each followed by their value big-endian, unlike the native
    // write.
    n = GvcpPacket::EncodeWriteReg(0xFFFF, 0xF0F00614, values, 2, out);
    EXPECT_EQ(Take(out, n),
              (Bytes{0x42, 0x01, 0x00, 0x82, 0x00, 0x10, 0xFF, 0xFF, 0xF0, 0xF0, 0x06, 0x14,
                     0x00, 0x00, 0x00, 0x02, 0xF0, 0xF0, 0x06, 0x18, 0xCA, 0xFE, 0xBA, 0xBE}));
}

TEST(GvcpPacket, AcknowledgementsAndTheirValues) {
    const Bytes ack{0x80, 0x03, 0x00, 0x81, 0x00, 0x08, 0x00, 0x07,
                    0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78};
    GvcpPacket::Ack decoded;
    // The ack header holds status 0x8003, answer 0x0081, length 8 and request id 7, and the two
    // values follow big-endian.
    ASSERT_TRUE(GvcpPacket::DecodeAck(ack.data(), ack.size(), &decoded));
    EXPECT_EQ(decoded.status, 0x8003);
    EXPECT_EQ(decoded.answer, GvcpPacket::kReadRegAck);
    EXPECT_EQ(decoded.length, 8);
    EXPECT_EQ(decoded.requestId, 7);
    uint32_t values[2] = {};
    ASSERT_TRUE(GvcpPacket::DecodeReadRegValues(decoded, 2, values));
    EXPECT_EQ(values[0], 2u);
    EXPECT_EQ(values[1], 0x12345678u);
    // Fewer values than asked for, or a length field beyond the datagram, is no answer.
    EXPECT_FALSE(GvcpPacket::DecodeReadRegValues(decoded, 3, values));
    // Four bytes short, the header still decodes, but its length of 8 now runs past the datagram,
    // so the values are refused.
    ASSERT_TRUE(GvcpPacket::DecodeAck(ack.data(), ack.size() - 4, &decoded));
    EXPECT_FALSE(GvcpPacket::DecodeReadRegValues(decoded, 2, values));
    // Seven bytes cannot hold the eight-byte header.
    EXPECT_FALSE(GvcpPacket::DecodeAck(ack.data(), 7, &decoded));
}

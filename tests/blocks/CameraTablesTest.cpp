// Model families, colour rules and sensor lookups of the camera-information block, checked by
// rules and spot rows of the tables and against a virtual camera's registers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "library/blocks/CameraModelTable.h"
#include "library/blocks/SensorTables.h"
#include "tests/blocks/InfoTestSupport.h"

namespace Korvex2 {
namespace test {
namespace {

// Each byte goes through unsigned char before tolower, because passing a negative char to tolower
// is undefined.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// ----- Model table ---------------------------------------------------------------------------

TEST(CameraModelTableRules, NoRowIsHiddenByAnEarlierRow) {
    // The table ends at the first row with an empty name. Because lookup matches by
    // case-insensitive substring and takes the first row that matches, an earlier name contained
    // in a later one (say "ab" before "abc") would always win and the later row could never be
    // chosen.
    size_t rows = 0;
    for (const CameraModelEntry* row = CameraModelTable; row->name[0] != '\0'; ++row) {
        for (const CameraModelEntry* earlier = CameraModelTable; earlier != row; ++earlier) {
            // find returns npos when the earlier, lowercased name does not occur anywhere in this
            // row's lowercased name.
            EXPECT_EQ(Lower(row->name).find(Lower(earlier->name)), std::string::npos)
                << "\"" << row->name << "\" can never match: \"" << earlier->name
                << "\" stands before it";
        }
        ++rows;
    }
    // 21 named rows; the row at index rows is the sentinel, and it must carry CameraType::Unknown.
    EXPECT_EQ(rows, 21u);
    EXPECT_EQ(CameraModelTable[rows].type, CameraType::Unknown);
}

// Every CameraType value from 0 through 18 must be reached by at least one named row, so no family
// is unreachable by name.
TEST(CameraModelTableRules, EveryFamilyHasARow) {
    for (int32_t t = 0; t <= 18; ++t) {
        bool found = false;
        for (const CameraModelEntry* row = CameraModelTable; row->name[0] != '\0'; ++row) {
            found = found || static_cast<int32_t>(row->type) == t;
        }
        EXPECT_TRUE(found) << t;
    }
}

// Case is ignored and the name may appear anywhere in the text, as "my LUMIKET mv camera" shows;
// an unmatched name still returns Ok and sets Unknown rather than failing.
TEST(CameraTypeLookup, MatchesNamesWithoutRegardToCase) {
    const std::pair<const char*, CameraType> cases[] = {
        {"Lumiket MV LMV-03S1M", CameraType::LumiketMv},
        {"my LUMIKET mv camera", CameraType::LumiketMv},
        {"Lumiket LK-03S2C", CameraType::Lumiket},
        {"Sorvane2 S2-13S2C", CameraType::Sorvane2},
        {"sorvane express", CameraType::SorvaneExpress},
        {"Sorvane SV-03S2M", CameraType::Sorvane},
        {"Brannock X3 BX3", CameraType::Brannock3},
        {"Brannock3", CameraType::Brannock3},
        {"Brannock", CameraType::Brannock},
        {"Tizzet3", CameraType::Tizzet3},
        {"mw2-08s2c", CameraType::Marrowick},
        {"Strellix ST-50S5M", CameraType::Strellix},
        {"Ostrava 9000", CameraType::Unknown},
    };
    Info info;
    for (const auto& c : cases) {
        // Preset to a value other than Unknown so the Unknown row proves the lookup actually wrote
        // its result.
        CameraType type = CameraType::Lumiket;
        ASSERT_EQ(info.GetCameraType(c.first, &type), ErrorType::Ok) << c.first;
        EXPECT_EQ(type, c.second) << c.first;
    }
}

// A null name and a null output are both InvalidParameter with different texts; an empty name is
// refused as an invalid model name, yet the output is still reset to Unknown.
TEST(CameraTypeLookup, RefusesMissingArguments) {
    Info info;
    CameraType type = CameraType::Lumiket;
    Error error = info.GetCameraType(nullptr, &type);
    EXPECT_EQ(error, ErrorType::InvalidParameter);
    EXPECT_STREQ(error.GetDescription(), "Invalid model name.");
    EXPECT_STREQ(info.GetCameraType("Lumiket", nullptr).GetDescription(), "Invalid camera type.");
    error = info.GetCameraType("", &type);
    EXPECT_STREQ(error.GetDescription(), "Invalid model name.");
    EXPECT_EQ(type, CameraType::Unknown);
}

// "Tizzet2" is placed at offset 520, past the first 511 characters, so the lookup does not see it
// and reports Unknown with status Ok.
TEST(CameraTypeLookup, LooksOnlyAtTheFirst511Characters) {
    std::string name(600, 'x');
    name.replace(520, 7, "Tizzet2");
    Info info;
    CameraType type = CameraType::Lumiket;
    ASSERT_EQ(info.GetCameraType(name.c_str(), &type), ErrorType::Ok);
    EXPECT_EQ(type, CameraType::Unknown);
}

// ----- Sensor tables -------------------------------------------------------------------------

struct TableShape {
    const char* name;
    const SensorEntry* table;
    // Expected count of rows before the terminator row, which is not counted.
    size_t rows;
};

// Expected row counts of every sensor table; the check below adds them up, so each table must be
// listed here exactly once.
const TableShape kTables[] = {
    {"Sorvane", kSorvaneSensors, 6},
    {"Sorvane2", kSorvane2Sensors, 6},
    {"SorvaneExpress", kSorvaneExpressSensors, 2},
    {"LumiketMv", kLumiketMvSensors, 7},
    {"Varisell", kVarisellSensors, 2},
    {"Tizzet", kTizzetSensors, 4},
    {"Quellar", kQuellarSensors, 14},
    {"Pemmick3", kPemmick3Sensors, 2},
    {"Marrowick A", kMarrowickASensors, 16},
    {"Marrowick B", kMarrowickBSensors, 10},
    {"Tizzet2 A", kTizzet2ASensors, 12},
    {"Tizzet2 B", kTizzet2BSensors, 16},
    {"Tizzet3 A", kTizzet3ASensors, 16},
    {"Tizzet3 B", kTizzet3BSensors, 4},
};

// Every table ends with a row whose key is -1, colour Any and empty description, and every row
// before it has a non-empty description; the counts here sum to 117.
TEST(SensorTableRules, EachTableHasItsRowsAndATerminator) {
    size_t total = 0;
    for (const TableShape& shape : kTables) {
        size_t rows = 0;
        while (shape.table[rows].key != -1) {
            EXPECT_NE(shape.table[rows].description[0], '\0') << shape.name << " row " << rows;
            ++rows;
        }
        EXPECT_EQ(rows, shape.rows) << shape.name;
        EXPECT_EQ(shape.table[rows].color, ColorType::Any) << shape.name;
        EXPECT_STREQ(shape.table[rows].description, "") << shape.name;
        total += rows;
    }
    EXPECT_EQ(total, 117u);
}

TEST(SensorTableRules, ColourRowsNameTheirSensorVariant) {
    // Colour parts of Sony end in Q, K or C, monochrome ones in L; a Sony row whose colour and
    // part number disagree is a typing error.
    for (const TableShape& shape : kTables) {
        for (const SensorEntry* row = shape.table; row->key != -1; ++row) {
            std::string text = row->description;
            // Only rows with a definite colour and the vendor prefix are checked; the part number
            // is the text before " (", so a part ending in AQ listed as Mono would fail.
            if (row->color == ColorType::Any || text.compare(0, 5, "Sony ") != 0) continue;
            std::string part = text.substr(0, text.find(" ("));
            char last = part.back();
            if (row->color == ColorType::Color) {
                EXPECT_NE(std::string("CQK").find(last), std::string::npos) << text;
            } else {
                EXPECT_EQ(last, 'L') << text;
            }
        }
    }
}

// Pins chosen rows byte for byte, so any edit to these table texts or keys, punctuation included,
// shows up here.
TEST(SensorTableRules, SpotRowsKeepTheirTextsLetterForLetter) {
    EXPECT_STREQ(kQuellarSensors[4].description, "FillFactory IBIS5 (2/3\" 1280x1024 CMOS)");
    EXPECT_STREQ(kQuellarSensors[6].description, "Sony ICX274AQ (1/(1/8)\" 1600x1200 CCD)");
    EXPECT_STREQ(kTizzet2BSensors[4].description, "Sony ICX274AQ (1/1.8)\" 1600x1200 CCD)");
    EXPECT_EQ(kTizzet2BSensors[7].key, 0x10FFF9);
    EXPECT_STREQ(kTizzet2BSensors[7].description, "Sony ICX424AQ (1/3\" 640x480 CCD)");
    EXPECT_STREQ(kTizzet3ASensors[8].description, "Sony ICX424AL (1/3\" 640x480 CCD)");
    EXPECT_EQ(kMarrowickBSensors[9].key, 0x112FFFF);
    EXPECT_STREQ(kLumiketMvSensors[6].description, "Sony IMX035LQR-C (1/3\" 1328x1048 CMOS)");
    EXPECT_STREQ(kSorvaneSensors[1].description, "Sony ICX084AK/ICX424AQ (1/3\" 640x480 CCD)");
}

// ----- Colour rules --------------------------------------------------------------------------

using ColourRules = InfoFixture;

// Each case sets the tile register, the alias at kCsrBase + 0x484 and the three mode bitmaps. A
// recognised tile code decides first, an unrecognised one defers to the alias, and with neither
// recognised only the listed mode bits give Color; every other combination comes out Mono.
TEST_F(ColourRules, TileFamiliesReadTheLetters) {
    struct Case {
        uint32_t tile;
        uint32_t alias;
        uint32_t modes[3];
        ColorType color;
    };
    const Case cases[] = {
        {0x52474742, 0, {0, 0, 0}, ColorType::Color},           // RGGB
        {0x47524247, 0, {0, 0, 0}, ColorType::Color},           // GRBG
        {0x47425247, 0, {0, 0, 0}, ColorType::Color},           // GBRG
        {0x42474752, 0, {0, 0, 0}, ColorType::Color},           // BGGR
        {0x59383030, 0, {0xFFFFFFFF, 0, 0}, ColorType::Mono},   // Y800 wins over the modes
        {0x59595959, 0, {0xFFFFFFFF, 0, 0}, ColorType::Mono},   // YYYY
        {0x72676762, 0, {0, 0, 0}, ColorType::Mono},            // "rggb" is no code
        {0x72676762, 0x42474752, {0, 0, 0}, ColorType::Color},  // the alias decides
        {0, 0x59383030, {0xFFFFFFFF, 0, 0}, ColorType::Mono},
        {0, 0, {0x08000000, 0, 0}, ColorType::Color},  // Format 0 mode 4
        {0, 0, {0x04000000, 0, 0}, ColorType::Mono},   // Format 0 mode 5 (Y8) only
        {0, 0, {0, 0x20000000, 0}, ColorType::Mono},   // Format 1 mode 2 only
        {0, 0, {0, 0x10000000, 0}, ColorType::Color},  // Format 1 mode 3
        {0, 0, {0, 0, 0x80000000}, ColorType::Color},  // Format 2 mode 0
        {0, 0, {0, 0, 0x27FFFFFF}, ColorType::Mono},
    };
    // Built once; every case rewrites all five registers, so nothing carries over from the case
    // before.
    Build("Lumiket", Bus::Ieee1394);
    for (const Case& c : cases) {
        Command(0x1040, c.tile);
        // The alias is written straight into the camera's CSR space rather than through Command.
        camera.PokeQuadlet(kSpace, kCsrBase + 0x484, c.alias);
        for (uint32_t i = 0; i < 3; ++i) Command(0x180 + 4 * i, c.modes[i]);
        ColorType color = ColorType::Any;
        // Color is preset to Any so a call that wrote nothing would fail the comparison.
        ASSERT_EQ(info.GetColorType(CameraType::Lumiket, &color), ErrorType::Ok);
        EXPECT_EQ(color, c.color) << std::hex << c.tile << " " << c.alias << " " << c.modes[0]
                                  << " " << c.modes[1] << " " << c.modes[2];
    }
}

// With both the tile and alias registers failing, GetColorType still returns Ok and falls back to
// the modes: bit 31 at 0x180 gives Color, and when 0x180 fails too the answer is Mono, still with
// Ok.
TEST_F(ColourRules, UnreadableTileRegistersFallBackToTheModes) {
    Build("Lumiket", Bus::Ieee1394);
    FailCommand(0x1040);
    camera.FailAddress(kSpace, kCsrBase + 0x484);
    Command(0x180, 0x80000000);
    Command(0x184, 0);
    Command(0x188, 0);
    ColorType color = ColorType::Any;
    ASSERT_EQ(info.GetColorType(CameraType::Pressane, &color), ErrorType::Ok);
    EXPECT_EQ(color, ColorType::Color);
    FailCommand(0x180);
    ASSERT_EQ(info.GetColorType(CameraType::Pressane, &color), ErrorType::Ok);
    EXPECT_EQ(color, ColorType::Mono);
}

// In every case the board and sensor values differ in bit 0, so each row shows which register that
// family reads; other bits are ignored, as the Varisell board 0xFFFFFFFE and the sensor value 0x3
// show.
TEST_F(ColourRules, BoardAndSensorFamiliesReadBitZero) {
    Build("Lumiket", Bus::Ieee1394);
    struct Case {
        CameraType type;
        uint32_t board;
        uint32_t sensor;
        ColorType color;
    };
    const Case cases[] = {
        {CameraType::Sorvane, 0x0, 0x1, ColorType::Color},
        {CameraType::Brannock, 0x1, 0x0, ColorType::Mono},
        {CameraType::Varisell, 0xFFFFFFFE, 0x1, ColorType::Color},
        {CameraType::Quellar, 0x1, 0x0, ColorType::Color},
        {CameraType::Tizzet3, 0x0, 0x1, ColorType::Mono},
        {CameraType::Unknown, 0x0, 0x3, ColorType::Mono},
    };
    for (const Case& c : cases) {
        Command(0x1F24, c.board);
        Command(0x1F28, c.sensor);
        ColorType color = ColorType::Any;
        ASSERT_EQ(info.GetColorType(c.type, &color), ErrorType::Ok);
        EXPECT_EQ(color, c.color) << static_cast<int>(c.type);
    }
    // Unlike the tile families, a failing board register makes this family's call fail, with
    // RegisterReadFailed and the board text.
    FailCommand(0x1F24);
    ColorType color = ColorType::Any;
    Error error = info.GetColorType(CameraType::Sorvane, &color);
    EXPECT_EQ(error, ErrorType::RegisterReadFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to get board version.");
}

// ----- Sensor texts --------------------------------------------------------------------------

using SensorTexts = InfoFixture;

// These two families answer a fixed "640x480" in both outputs without any register access, checked
// by the empty access log after clearing it; a null output is still refused.
TEST_F(SensorTexts, LumiketAndQuoranReadNothing) {
    Build("Lumiket", Bus::Ieee1394);
    char sensor[512], resolution[512];
    for (CameraType type : {CameraType::Lumiket, CameraType::Quoran}) {
        camera.ClearAccessLog();
        ASSERT_EQ(info.GetSensorInfo(type, sensor, resolution), ErrorType::Ok);
        EXPECT_STREQ(sensor, "640x480");
        EXPECT_STREQ(resolution, "640x480");
        EXPECT_TRUE(camera.AccessLog().empty());
    }
    EXPECT_STREQ(info.GetSensorInfo(CameraType::Lumiket, nullptr, resolution).GetDescription(),
                 "Invalid parameter set to NULL.");
}

// Outputs are preset to "stale" so that the empty expected texts prove they were written. Board
// value 0x2 gives 1024x768 for Unknown and Brannock2 while Brannock reacts to the sensor value
// instead, Brannock3 gives 1280x960 whatever the registers hold, and an out-of-range type 40 gives
// "Unknown sensor".
TEST_F(SensorTexts, FixedTextsAndTheHighResolutionTest) {
    Build("Lumiket", Bus::Ieee1394);
    struct Case {
        CameraType type;
        uint32_t board;
        uint32_t sensor;
        const char* text;
    };
    const Case cases[] = {
        {CameraType::Unknown, 0x2, 0x0, "1024x768"},
        {CameraType::Unknown, 0x0, 0x2, "640x480"},
        {CameraType::Brannock, 0x0, 0x2, "1024x768"},
        {CameraType::Brannock, 0x2, 0x0, "640x480"},
        {CameraType::Brannock2, 0x2, 0x0, "1024x768"},
        {CameraType::Brannock2, 0x0, 0x2, "640x480"},
        {CameraType::Brannock3, 0x2, 0x2, "1280x960"},
        {CameraType::Pemmick, 0, 0, ""},
        {CameraType::Pressane, 0, 0, ""},
        {static_cast<CameraType>(40), 0, 0, "Unknown sensor"},
    };
    char sensor[512], resolution[512];
    for (const Case& c : cases) {
        Command(0x1F24, c.board);
        Command(0x1F28, c.sensor);
        std::strcpy(sensor, "stale");
        std::strcpy(resolution, "stale");
        ASSERT_EQ(info.GetSensorInfo(c.type, sensor, resolution), ErrorType::Ok);
        EXPECT_STREQ(sensor, c.text) << static_cast<int>(c.type);
        EXPECT_STREQ(resolution, c.text) << static_cast<int>(c.type);
    }
}

// For an Unknown camera the failing board read is wrapped: the call reports Failed with its own
// text, and the board error is kept as its cause.
TEST_F(SensorTexts, UnknownCameraNeedsItsMainBoard) {
    Build("Unmatched", Bus::Ieee1394);
    FailCommand(0x1F24);
    char sensor[512], resolution[512];
    Error error = info.GetSensorInfo(CameraType::Unknown, sensor, resolution);
    EXPECT_EQ(error, ErrorType::Failed);
    EXPECT_STREQ(error.GetDescription(), "Could not determine if camera is Hi Res.");
    EXPECT_STREQ(error.GetCause().GetDescription(), "Failed to get board version.");
}

// A failing sensor register is returned as it is, RegisterReadFailed with the sensor text, not
// wrapped.
TEST_F(SensorTexts, AnUnreadableSensorBoardIsPassedOn) {
    Build("Lumiket", Bus::Ieee1394);
    FailCommand(0x1F28);
    char sensor[512], resolution[512];
    Error error = info.GetSensorInfo(CameraType::Brannock3, sensor, resolution);
    EXPECT_EQ(error, ErrorType::RegisterReadFailed);
    EXPECT_STREQ(error.GetDescription(), "Failed to get sensor type.");
}

// One family lookup per row: the registers the camera holds and the texts that must come out.
struct LookupCase {
    const char* name;
    CameraType type;
    uint32_t board;
    uint32_t sensor;
    // Written to 0x1040, the register the tile families take their colour from.
    uint32_t tile;
    const char* sensorInfo;
};

// Each name says which key bits the family uses. A key with no row gives the text "Unknown" with
// status Ok, and a colour variant can be missing, as the mono LumiketMv row with the same key
// shows; Strellix is looked up in the Marrowick A table.
const LookupCase kLookups[] = {
    {"SorvaneKeyE", CameraType::Sorvane, 0xE, 0, 0, "Sony ICX084AK/ICX424AQ (1/3\" 640x480 CCD)"},
    {"SorvaneKey9HasNoRow", CameraType::Sorvane, 0x9, 0, 0, "Unknown"},
    {"Sorvane2KeyB", CameraType::Sorvane2, 0, 0xFFFFFFFB, 0, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {"TizzetKeyC", CameraType::Tizzet, 0, 0x1C, 0, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {"SorvaneExpressColour", CameraType::SorvaneExpress, 0, 0, 0x52474742,
     "Kodak KAI-0340DC (1/3\" 640x480 CCD)"},
    {"VarisellMono", CameraType::Varisell, 0x1, 0, 0, "Sony ICX445AL (1/3\" 1296x964 CCD)"},
    {"LumiketMvColourEFC", CameraType::LumiketMv, 0x12345EFC, 0, 0x47524247,
     "Sony IMX035LQR-C (1/3\" 1328x1048 CMOS)"},
    {"LumiketMvMonoEFCHasNoRow", CameraType::LumiketMv, 0xEFC, 0, 0x59383030, "Unknown"},
    {"QuellarKey3Any", CameraType::Quellar, 0x00AFFFFF, 0x00300001, 0,
     "FillFactory IBIS5 (2/3\" 1280x1024 CMOS)"},
    {"QuellarKey9Mono", CameraType::Quellar, 0x00A00000, 0x00900001, 0,
     "Sony ICX267AL (1/2\" 1280x960 CCD)"},
    {"Pemmick3Colour", CameraType::Pemmick3, 0x02512345, 0x00500000, 0,
     "Sony ICX274AQ (1/(1/8)\" 1600x1200 CCD)"},
    {"StrellixUsesMarrowickA", CameraType::Strellix, 0x02200000, 0x00F00000, 0,
     "Sony ICX445AQ (1/3\" 1288x964 CCD)"},
    {"Marrowick1FUsesTopBits", CameraType::Marrowick, 0x01F00000, 0x01200001, 0,
     "Kodak KAI-0340DM (1/3\" 640x480 CCD)"},
    {"Marrowick22UsesTheWholeSensorType", CameraType::Marrowick, 0x02200000, 0x0051FFFE, 0,
     "Sony ICX274AQ (1/1.8\" 1624x1224 CCD)"},
    {"Marrowick27UsesTheLow16Bits", CameraType::Marrowick, 0x02700000, 0x1234FFFD, 0,
     "Kodak KAI-02150DM (2/3\" 1920x1080 CCD)"},
    {"Marrowick22WholeValueMustMatch", CameraType::Marrowick, 0x02200000, 0x1234FFFD, 0, "Unknown"},
    {"Tizzet2AMasksMiddleBits", CameraType::Tizzet2, 0x02100000, 0x200FFFF9, 0, "Unknown"},
    {"Tizzet2AKey", CameraType::Tizzet2, 0x02400000, 0x00FABCDE, 0,
     "Sony ICX445AQ (1/3\" 1288x964 CCD)"},
    {"Tizzet2BFirstOfDuplicates", CameraType::Tizzet2, 0x02B00000, 0xFF10FFF9, 0,
     "Sony ICX424AQ (1/3\" 640x480 CCD)"},
    {"Tizzet3AOnOtherBoards", CameraType::Tizzet3, 0x02918FFE, 0x0010FFFE, 0,
     "Sony ICX618Q (1/4\" 640x480 CCD)"},
    {"Tizzet3BOnlyOnItsBoard", CameraType::Tizzet3, 0x02918FFF, 0x0010FFFE, 0,
     "Sony ICX267AK (1/2\" 1280x960 CCD)"},
};

// Combines the register fixture with one LookupCase per instance.
class FamilyLookup : public InfoFixture, public ::testing::WithParamInterface<LookupCase> {};

// The expected resolution is the same in every row, so it comes from the quadlet at 0xF0F08000 and
// not from the family: 0x0A0B is 2571 and 0x0C0D is 3085, the upper and lower 16 bits.
TEST_P(FamilyLookup, GivesTheSensorAndTheLargestImage) {
    const LookupCase& c = GetParam();
    Build("Lumiket", Bus::Ieee1394);
    Command(0x1F24, c.board);
    Command(0x1F28, c.sensor);
    Command(0x1040, c.tile);
    Command(0x2E0, 0x003C2000);
    camera.PokeQuadlet(kSpace, 0xF0F08000, 0x0A0B0C0D);
    char sensor[512] = "stale";
    char resolution[512] = "stale";
    ASSERT_EQ(info.GetSensorInfo(c.type, sensor, resolution), ErrorType::Ok);
    EXPECT_STREQ(sensor, c.sensorInfo);
    EXPECT_STREQ(resolution, "2571x3085");
}

// Each instance is named after its case, so a failure names the row.
INSTANTIATE_TEST_SUITE_P(Families, FamilyLookup, ::testing::ValuesIn(kLookups),
                         [](const ::testing::TestParamInfo<LookupCase>& info) {
                             return std::string(info.param.name);
                         });

// Failing the largest-image quadlet still returns Ok with "0x0", and the sensor text is looked up
// as usual from the registers the virtual camera starts with.
TEST_F(SensorTexts, UnreadableLargestImageGivesZeroByZero) {
    Build("Sorvane", Bus::Ieee1394);
    camera.FailAddress(kSpace, 0xF0F08000);
    char sensor[512], resolution[512];
    ASSERT_EQ(info.GetSensorInfo(CameraType::Sorvane, sensor, resolution), ErrorType::Ok);
    EXPECT_STREQ(resolution, "0x0");
    EXPECT_STREQ(sensor, "Sony ICX084AL/ICX424AL (1/3\" 640x480 CCD)");
}

// For these family and board pairs the call returns Ok; both outputs start empty and must still be
// empty after it.
TEST_F(SensorTexts, UnsupportedBoardsOfIgnoringFamiliesKeepTheTexts) {
    Build("Lumiket", Bus::Ieee1394);
    const std::pair<CameraType, uint32_t> cases[] = {{CameraType::Tizzet2, 0x02000000},
                                                     {CameraType::Tizzet3, 0x02200000},
                                                     {CameraType::Marrowick, 0x02100000},
                                                     {CameraType::Pemmick3, 0x02400000},
                                                     {CameraType::Strellix, 0x01F00000}};
    for (const auto& c : cases) {
        Command(0x1F24, c.second);
        char sensor[512] = "", resolution[512] = "";
        ASSERT_EQ(info.GetSensorInfo(c.first, sensor, resolution), ErrorType::Ok);
        EXPECT_STREQ(sensor, "") << static_cast<int>(c.first);
        EXPECT_STREQ(resolution, "") << static_cast<int>(c.first);
    }
}

// CommandReads gives the command registers read since the log was cleared, in order; only the
// first three are compared for Quellar, and for LumiketMv only that the tile comes first and the
// board is read at some point.
TEST_F(SensorTexts, FamilyLookupReadOrder) {
    Build("Lumiket", Bus::Ieee1394);
    Command(0x1F24, 0x00A00000);
    char sensor[512], resolution[512];
    // Quellar: board, sensor, then the colour (from the sensor board).
    camera.ClearAccessLog();
    ASSERT_EQ(info.GetQuellarSensorInfo(sensor, resolution), ErrorType::Ok);
    std::vector<uint32_t> reads = CommandReads();
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(std::vector<uint32_t>(reads.begin(), reads.begin() + 3),
              (std::vector<uint32_t>{0x1F24, 0x1F28, 0x1F28}));
    // LumiketMv: the colour (tile) before the board.
    camera.ClearAccessLog();
    ASSERT_EQ(info.GetLumiketMvSensorInfo(sensor, resolution), ErrorType::Ok);
    reads = CommandReads();
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads.front(), 0x1040u);
    EXPECT_NE(std::find(reads.begin(), reads.end(), 0x1F24u), reads.end());
}

// The custom region over the sensor register answers its first read with zero and refuses every
// later one, so the lookup itself succeeds and only the colour read fails; that failure comes back
// wrapped as Failed with its own text.
TEST_F(SensorTexts, ColourFailureOfALookupIsNamed) {
    Build("Lumiket", Bus::Ieee1394);
    Command(0x1F24, 0x00A00000);
    char sensor[512], resolution[512];
    // The sensor board answers once (the lookup's own read), then fails for the colour.
    struct FailSecondSensorRead : kx2vcam::Region {
        int reads = 0;
        kx2vcam::Access Read(uint32_t, uint8_t* bytes, uint32_t length) override {
            std::memset(bytes, 0, length);
            return ++reads == 1 ? kx2vcam::Access::Ok : kx2vcam::Access::Refused;
        }
        kx2vcam::Access Write(uint32_t, const uint8_t*, uint32_t) override {
            return kx2vcam::Access::Refused;
        }
    };
    camera.AddRegion(kSpace, kCommandBase + 0x1F28, 4, std::make_shared<FailSecondSensorRead>());
    Error error = info.GetQuellarSensorInfo(sensor, resolution);
    EXPECT_EQ(error, ErrorType::Failed);
    EXPECT_STREQ(error.GetDescription(), "Could not get camera type.");

    // For LumiketMv the tile and board registers are failed and the first mode bitmap cleared, so
    // the colour path still succeeds and the error comes from the board read.
    FailCommand(0x1040);
    FailCommand(0x1F24);
    Command(0x180, 0);
    error = info.GetLumiketMvSensorInfo(sensor, resolution);
    // The tile families never fail their colour: the board read is what fails here.
    EXPECT_EQ(error, ErrorType::RegisterReadFailed);
}

}  // namespace
}  // namespace test
}  // namespace Korvex2

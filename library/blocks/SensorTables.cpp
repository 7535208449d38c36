// The sensor tables. The descriptions are the texts the maker's tools have always shown, kept
// letter for letter (including their known slips) so that cameras are listed as before.
#include "library/blocks/SensorTables.h"

namespace Korvex2 {

// Keys 0xA to 0xF, every row with colour Any, so only the key picks the row. Keys 0xA and 0xE
// carry one description and 0xB and 0xF another, so two keys lead to each of these texts. Like
// every row in these tables, the description fills a fixed 512-byte array whatever its length.
const SensorEntry kSorvaneSensors[] = {
    {0xA, ColorType::Any, "Sony ICX084AK/ICX424AQ (1/3\" 640x480 CCD)"},
    {0xE, ColorType::Any, "Sony ICX084AK/ICX424AQ (1/3\" 640x480 CCD)"},
    {0xB, ColorType::Any, "Sony ICX084AL/ICX424AL (1/3\" 640x480 CCD)"},
    {0xF, ColorType::Any, "Sony ICX084AL/ICX424AL (1/3\" 640x480 CCD)"},
    {0xC, ColorType::Any, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {0xD, ColorType::Any, "Sony ICX204AL (1/3\" 1024x768 CCD)"},
    {-1, ColorType::Any, ""},
};

// Six keys, 0xA to 0xF, each listed once and all with colour Any. Keys 0xA and 0xB carry other
// texts than the same keys in kSorvaneSensors, so a key is only read against the table of its own
// family.
const SensorEntry kSorvane2Sensors[] = {
    {0xA, ColorType::Any, "Sony ICX424AQ (1/3\" 640x480 CCD)"},
    {0xB, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0xC, ColorType::Any, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {0xD, ColorType::Any, "Sony ICX204AL (1/3\" 1024x768 CCD)"},
    {0xE, ColorType::Any, "Sony ICX445AQ (1/3\" 1296x964 CCD)"},
    {0xF, ColorType::Any, "Sony ICX445AL (1/3\" 1296x964 CCD)"},
    {-1, ColorType::Any, ""},
};

// Both rows carry key 0, which matches every key, so the board and sensor registers never decide
// here; only the colour, Color or Mono, separates the two descriptions.
const SensorEntry kSorvaneExpressSensors[] = {
    {0, ColorType::Color, "Kodak KAI-0340DC (1/3\" 640x480 CCD)"},
    {0, ColorType::Mono, "Kodak KAI-0340DM (1/3\" 640x480 CCD)"},
    {-1, ColorType::Any, ""},
};

// Seven keys, each listed once and each with its own colour rather than Any: 0xFFC, 0xFFE, 0xEFE
// and 0xEFC are Color rows, and 0xFFD, 0xFFF and 0xEFF are Mono rows. Different keys may carry the
// same text, as 0xFFC, 0xFFE and 0xEFE do.
const SensorEntry kLumiketMvSensors[] = {
    {0xFFC, ColorType::Color, "Micron MT9V022177ATC (1/3\" 640x480 CMOS)"},
    {0xFFD, ColorType::Mono, "Micron MT9V022177ATM (1/3\" 640x480 CMOS)"},
    {0xFFE, ColorType::Color, "Micron MT9V022177ATC (1/3\" 640x480 CMOS)"},
    {0xFFF, ColorType::Mono, "Micron MT9V022177ATM (1/3\" 640x480 CMOS)"},
    {0xEFE, ColorType::Color, "Micron MT9V022177ATC (1/3\" 640x480 CMOS)"},
    {0xEFF, ColorType::Mono, "Micron MT9V022177ATM (1/3\" 640x480 CMOS)"},
    {0xEFC, ColorType::Color, "Sony IMX035LQR-C (1/3\" 1328x1048 CMOS)"},
    {-1, ColorType::Any, ""},
};

// Built like kSorvaneExpressSensors: key 0 on both rows, so the colour alone chooses between the
// two descriptions.
const SensorEntry kVarisellSensors[] = {
    {0, ColorType::Color, "Sony ICX445AQ (1/3\" 1296x964 CCD)"},
    {0, ColorType::Mono, "Sony ICX445AL (1/3\" 1296x964 CCD)"},
    {-1, ColorType::Any, ""},
};

// Four keys, 0xA to 0xD, with colour Any; each row matches the row of the same key in
// kSorvane2Sensors text for text.
const SensorEntry kTizzetSensors[] = {
    {0xA, ColorType::Any, "Sony ICX424AQ (1/3\" 640x480 CCD)"},
    {0xB, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0xC, ColorType::Any, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {0xD, ColorType::Any, "Sony ICX204AL (1/3\" 1024x768 CCD)"},
    {-1, ColorType::Any, ""},
};

// Keys 0x1 to 0x9. Keys 0x1, 0x2, 0x5, 0x8 and 0x9 each appear twice, once as Color and once as
// Mono, so for them the colour chooses the description; keys 0x3, 0x4, 0x6 and 0x7 appear once
// with Any and match either colour.
const SensorEntry kQuellarSensors[] = {
    {0x1, ColorType::Color, "Symagery VCA1281C"},
    {0x1, ColorType::Mono, "Symagery VCA1281M"},
    {0x2, ColorType::Color, "Kodak KAC-9628 (1/3\" 640x480 CMOS)"},
    {0x2, ColorType::Mono, "Kodak KAC-9618 (1/3\" 640x480 CMOS)"},
    {0x3, ColorType::Any, "FillFactory IBIS5 (2/3\" 1280x1024 CMOS)"},
    {0x4, ColorType::Any, "Tolbry camera"},
    {0x5, ColorType::Color, "Sony ICX274AQ (1/(1/8)\" 1600x1200 CCD)"},
    {0x5, ColorType::Mono, "Sony ICX274AL (1/(1/8)\" 1600x1200 CCD)"},
    {0x6, ColorType::Any, "Kodak KAI 2093 (1920x1080 CCD)"},
    {0x7, ColorType::Any, "Rockwell Scientific Procam 3530 (2/3\" 1936x1086 CMOS)"},
    {0x8, ColorType::Color, "Sony ICX414AQ (1/2\" 640x480 CCD)"},
    {0x8, ColorType::Mono, "Sony ICX414AL (1/2\" 640x480 CCD)"},
    {0x9, ColorType::Color, "Sony ICX267AK (1/2\" 1280x960 CCD)"},
    {0x9, ColorType::Mono, "Sony ICX267AL (1/2\" 1280x960 CCD)"},
    {-1, ColorType::Any, ""},
};

// One key, 0x5, as a Color row and a Mono row; the two texts are the same as those of key 0x5 in
// kQuellarSensors.
const SensorEntry kPemmick3Sensors[] = {
    {0x5, ColorType::Color, "Sony ICX274AQ (1/(1/8)\" 1600x1200 CCD)"},
    {0x5, ColorType::Mono, "Sony ICX274AL (1/(1/8)\" 1600x1200 CCD)"},
    {-1, ColorType::Any, ""},
};

// Eight keys, each as a Color row followed by a Mono row. Keys 0x5, 0x8 and 0x9 also appear in
// kQuellarSensors but with other texts, so the same key gives a different description depending on
// which family's table is searched.
const SensorEntry kMarrowickASensors[] = {
    {0x5, ColorType::Color, "Sony ICX274AQ (1/1.8\" 1624x1224 CCD)"},
    {0x5, ColorType::Mono, "Sony ICX274AL (1/1.8\" 1624x1224 CCD)"},
    {0x8, ColorType::Color, "Sony ICX414AQ (1/2\" 648x488 CCD)"},
    {0x8, ColorType::Mono, "Sony ICX414AL (1/2\" 648x488 CCD)"},
    {0x9, ColorType::Color, "Sony ICX267AK (1/2\" 1384x1032 CCD)"},
    {0x9, ColorType::Mono, "Sony ICX267AL (1/2\" 1384x1032 CCD)"},
    {0xF, ColorType::Color, "Sony ICX445AQ (1/3\" 1288x964 CCD)"},
    {0xF, ColorType::Mono, "Sony ICX445AL (1/3\" 1288x964 CCD)"},
    {0x10, ColorType::Color, "Sony ICX285AQ (2/3\" 1384x1036 CCD)"},
    {0x10, ColorType::Mono, "Sony ICX285AL (2/3\" 1384x1036 CCD)"},
    {0x11, ColorType::Color, "Sony ICX625AQ (2/3\" 2448x2048 CCD)"},
    {0x11, ColorType::Mono, "Sony ICX625AL (2/3\" 2448x2048 CCD)"},
    {0x12, ColorType::Color, "Kodak KAI-0340DC (1/3\" 640x480 CCD)"},
    {0x12, ColorType::Mono, "Kodak KAI-0340DM (1/3\" 640x480 CCD)"},
    {0x13, ColorType::Color, "Kodak KAI-01050DC (1/2\" 1024x1024 CCD)"},
    {0x13, ColorType::Mono, "Kodak KAI-01050DM (1/2\" 1024x1024 CCD)"},
    {-1, ColorType::Any, ""},
};

// Ten keys, each listed once with a fixed colour; in every pair the even key is the Color row and
// the next odd key the Mono row, for example 0xFFFA Color and 0xFFFB Mono. All keys are positive
// and fit int32_t, so none can equal the -1 of the closing row.
const SensorEntry kMarrowickBSensors[] = {
    {0xFFFA, ColorType::Color, "Kodak KAI-02050DC (2/3\" 1600x1200 CCD)"},
    {0xFFFB, ColorType::Mono, "Kodak KAI-02050DM (2/3\" 1600x1200 CCD)"},
    {0xFFFC, ColorType::Color, "Kodak KAI-02150DC (2/3\" 1920x1080 CCD)"},
    {0xFFFD, ColorType::Mono, "Kodak KAI-02150DM (2/3\" 1920x1080 CCD)"},
    {0xFFFE, ColorType::Color, "Kodak KAI-01050DC (1/2\" 1024x1024 CCD)"},
    {0xFFFF, ColorType::Mono, "Kodak KAI-01050DM (1/2\" 1024x1024 CCD)"},
    {0x51FFFE, ColorType::Color, "Sony ICX274AQ (1/1.8\" 1624x1224 CCD)"},
    {0x51FFFF, ColorType::Mono, "Sony ICX274AL (1/1.8\" 1624x1224 CCD)"},
    {0x112FFFE, ColorType::Color, "Sony ICX625AQ (2/3\" 2448x2048 CCD)"},
    {0x112FFFF, ColorType::Mono, "Sony ICX625AL (2/3\" 2448x2048 CCD)"},
    {-1, ColorType::Any, ""},
};

// Twelve keys, all with colour Any, so the key alone picks the row. The rows are not sorted by key
// (0x20000E and 0x20000F come before 0x200008), so nothing may assume an order.
const SensorEntry kTizzet2ASensors[] = {
    {0x10000A, ColorType::Any, "Sony ICX424AQ (1/3\" 648x488 CCD)"},
    {0x10000B, ColorType::Any, "Sony ICX424AL (1/3\" 648x488 CCD)"},
    {0x10000C, ColorType::Any, "Sony ICX204AK (1/3\" 1032x776 CCD)"},
    {0x10000D, ColorType::Any, "Sony ICX204AL (1/3\" 1032x776 CCD)"},
    {0x20000E, ColorType::Any, "Sony ICX267AK (1/2\" 1392x1032 CCD)"},
    {0x20000F, ColorType::Any, "Sony ICX267AL (1/2\" 1392x1032 CCD)"},
    {0x200008, ColorType::Any, "Sony ICX274AQ (1/1.8\" 1624x1224 CCD)"},
    {0x200009, ColorType::Any, "Sony ICX274AL (1/1.8\" 1624x1224 CCD)"},
    {0xF0000E, ColorType::Any, "Sony ICX445AQ (1/3\" 1288x964 CCD)"},
    {0xF0000F, ColorType::Any, "Sony ICX445AL (1/3\" 1288x964 CCD)"},
    {0x110000A, ColorType::Any, "Sony ICX655AQ (2/3\" 2456x2056 CCD)"},
    {0x110000B, ColorType::Any, "Sony ICX655AL (2/3\" 2456x2056 CCD)"},
    {-1, ColorType::Any, ""},
};

// Sixteen keys, all with colour Any. Some texts appear under two keys each: the rows of 0x10FFF8
// and 0x10FFF9 hold the same description, as do those of 0x10FFFA and 0x10FFFB.
const SensorEntry kTizzet2BSensors[] = {
    {0x10FFFC, ColorType::Any, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {0x10FFFD, ColorType::Any, "Sony ICX204AL (1/3\" 1024x768 CCD)"},
    {0x1FFFFE, ColorType::Any, "Sony ICX267AK (1/2\" 1280x960 CCD)"},
    {0x1FFFFF, ColorType::Any, "Sony ICX267AL (1/2\" 1280x960 CCD)"},
    {0x1FFFF8, ColorType::Any, "Sony ICX274AQ (1/1.8)\" 1600x1200 CCD)"},
    {0x1FFFF9, ColorType::Any, "Sony ICX274AL (1/1.8)\" 1600x1200 CCD)"},
    {0x10FFF8, ColorType::Any, "Sony ICX424AQ (1/3\" 640x480 CCD)"},
    {0x10FFF9, ColorType::Any, "Sony ICX424AQ (1/3\" 640x480 CCD)"},
    {0x10FFFA, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0x10FFFB, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0xFFFFFE, ColorType::Any, "Sony ICX445AQ (1/3\" 1296x964 CCD)"},
    {0xFFFFFF, ColorType::Any, "Sony ICX445AL (1/3\" 1296x964 CCD)"},
    {0x10FFFE, ColorType::Any, "Sony ICX618Q (1/4\" 640x480 CCD)"},
    {0x10FFFF, ColorType::Any, "Sony ICX618L (1/4\" 640x480 CCD)"},
    {0xFFFFFA, ColorType::Any, "Sony ICX655AQ (2/3\" 2456x2056 CCD)"},
    {0xFFFFFB, ColorType::Any, "Sony ICX655AL (2/3\" 2456x2056 CCD)"},
    {-1, ColorType::Any, ""},
};

// The same sixteen keys in the same order as kTizzet2BSensors, but four rows carry other texts
// (0x1FFFFE, 0x1FFFFF, 0x10FFF8 and 0x10FFF9), so which of the two tables is searched decides the
// description.
const SensorEntry kTizzet3ASensors[] = {
    {0x10FFFC, ColorType::Any, "Sony ICX204AK (1/3\" 1024x768 CCD)"},
    {0x10FFFD, ColorType::Any, "Sony ICX204AL (1/3\" 1024x768 CCD)"},
    {0x1FFFFE, ColorType::Any, "Sony ICX267AK (1/2\" 1384x1032 CCD)"},
    {0x1FFFFF, ColorType::Any, "Sony ICX267AL (1/2\" 1384x1032 CCD)"},
    {0x1FFFF8, ColorType::Any, "Sony ICX274AQ (1/1.8)\" 1600x1200 CCD)"},
    {0x1FFFF9, ColorType::Any, "Sony ICX274AL (1/1.8)\" 1600x1200 CCD)"},
    {0x10FFF8, ColorType::Any, "Sony ICX414AQ (1/2\" 648x488 CCD)"},
    {0x10FFF9, ColorType::Any, "Sony ICX414AL (1/2\" 648x488 CCD)"},
    {0x10FFFA, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0x10FFFB, ColorType::Any, "Sony ICX424AL (1/3\" 640x480 CCD)"},
    {0xFFFFFE, ColorType::Any, "Sony ICX445AQ (1/3\" 1296x964 CCD)"},
    {0xFFFFFF, ColorType::Any, "Sony ICX445AL (1/3\" 1296x964 CCD)"},
    {0x10FFFE, ColorType::Any, "Sony ICX618Q (1/4\" 640x480 CCD)"},
    {0x10FFFF, ColorType::Any, "Sony ICX618L (1/4\" 640x480 CCD)"},
    {0xFFFFFA, ColorType::Any, "Sony ICX655AQ (2/3\" 2456x2056 CCD)"},
    {0xFFFFFB, ColorType::Any, "Sony ICX655AL (2/3\" 2456x2056 CCD)"},
    {-1, ColorType::Any, ""},
};

// Four keys that also appear in kTizzet2BSensors and kTizzet3ASensors (0x10FFFE, 0x10FFFF,
// 0x10FFF8 and 0x10FFF9), each with a different text here than in either of those tables.
const SensorEntry kTizzet3BSensors[] = {
    {0x10FFFE, ColorType::Any, "Sony ICX267AK (1/2\" 1280x960 CCD)"},
    {0x10FFFF, ColorType::Any, "Sony ICX267AL (1/2\" 1280x960 CCD)"},
    {0x10FFF8, ColorType::Any, "Sony ICX274AQ (1/1.8)\" 1600x1200 CCD)"},
    {0x10FFF9, ColorType::Any, "Sony ICX274AL (1/1.8)\" 1600x1200 CCD)"},
    {-1, ColorType::Any, ""},
};

}  // namespace Korvex2

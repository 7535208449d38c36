// Camera information: configuration-ROM walk, keyword leaf, IIDC and firmware versions, network
// fields, and the model, colour and sensor rules of the maker's camera families.
#include "library/blocks/Info.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "library/blocks/InfoRegisters.h"
#include "library/foundation/GvcpRegisterAccess.h"

namespace Korvex2 {

static const char* const kErrorModule = "Info";

using namespace InfoRegisters;

namespace {

// Every text helper below bounds its writes by this size, so each char* text parameter in this
// file must point to a buffer of at least CameraInfo::kTextSize bytes.
constexpr size_t kTextSize = CameraInfo::kTextSize;
// Written in place of a value whose register read or formatting failed, so such a field shows a
// marker instead of leftover bytes.
constexpr const char* kUnknownText = "Unknown";

// Any error whose type is not Ok counts as a failure; every result in this file is tested through
// this one check.
bool Failed(const Error& error) { return error != ErrorType::Ok; }

// Every text this block writes goes through here, so none can overrun its 512-byte field.
void SetText(char* text, const char* value) { std::snprintf(text, kTextSize, "%s", value); }

// Quadlets hold text and addresses most significant byte first, as the camera stores them.
void StoreQuadletBytes(uint32_t quadlet, uint8_t* bytes) {
    // Example: the quadlet 0x0A000001 becomes the bytes 10, 0, 0, 1, which is the order the
    // address fields use.
    bytes[0] = static_cast<uint8_t>(quadlet >> 24);
    bytes[1] = static_cast<uint8_t>(quadlet >> 16);
    bytes[2] = static_cast<uint8_t>(quadlet >> 8);
    bytes[3] = static_cast<uint8_t>(quadlet);
}

// Puts the bytes of a quadlet block into a text field, leaving at least its last byte zero.
void StoreQuadletText(const uint32_t* quadlets, uint32_t count, char* field, size_t fieldSize) {
    // The test used + 1 < fieldSize keeps one byte for the terminator. With fieldSize 16 and four
    // quadlets (16 bytes), only the first 15 bytes are copied and field[15] becomes zero. Zero
    // bytes inside the block are copied as they are, so the text ends at the first of them.
    // fieldSize must be at least 1, because field[used] is written even when nothing was copied.
    uint8_t bytes[4];
    size_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        StoreQuadletBytes(quadlets[i], bytes);
        for (uint8_t byte : bytes) {
            if (used + 1 < fieldSize) field[used++] = static_cast<char>(byte);
        }
    }
    field[used] = '\0';
}

// Lowers in place up to the first NUL. The cast to unsigned char keeps bytes above 127 within
// tolower's defined input range.
void LowerAscii(char* text) {
    for (; *text != '\0'; ++text) {
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
    }
}

// The colour that a tile register's letter code names; false when it names none.
bool ColorFromTileCode(uint32_t code, ColorType* color) {
    // Any code other than the six listed returns false and leaves *color unchanged, so the caller
    // can try another source.
    switch (code) {
        case kTileRGGB:
        case kTileGRBG:
        case kTileGBRG:
        case kTileBGGR:
            *color = ColorType::Color;
            return true;
        case kTileY800:
        case kTileYYYY:
            *color = ColorType::Mono;
            return true;
        default:
            return false;
    }
}

// Bit 0 set means mono. Example: 0x3 gives Mono and 0x2 gives Color; the other bits are ignored.
ColorType ColorFromBit0(uint32_t value) { return (value & 1) ? ColorType::Mono : ColorType::Color; }

// The calendar text of the C library's asctime, without its newline.
bool FormatUtcTime(uint32_t seconds, char* text) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A 32-bit unsigned count of seconds reaches past the year 2100, so the widening to time_t
    // loses nothing.
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm calendar{};
    if (gmtime_r(&time, &calendar) == nullptr) return false;
    // Guards the indexing of kDays and kMonths, so an out-of-range calendar field yields false
    // instead of a read outside the tables.
    if (calendar.tm_wday < 0 || calendar.tm_wday > 6 || calendar.tm_mon < 0 ||
        calendar.tm_mon > 11) {
        return false;
    }
    std::snprintf(text, kTextSize, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[calendar.tm_wday],
                  kMonths[calendar.tm_mon], calendar.tm_mday, calendar.tm_hour, calendar.tm_min,
                  calendar.tm_sec, 1900 + calendar.tm_year);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The camera information

Error Info::GetCameraInfo(CameraInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }

    // The steps run in a fixed order, and the first failure returns at once. Fields filled by
    // earlier steps stay filled and later fields keep whatever the caller's record held.
    Error error = ParseConfigRom(&info->configRom);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Could not parse config ROM.");
    }

    uint32_t commandRegisterOffset = 0;
    uint32_t word2 = 0;
    uint32_t uniqueIdLow = 0;
    // Both lengths go in as the buffer capacity. The values GetConfigInfo writes back are not read
    // here.
    uint32_t vendorLength = kTextSize;
    uint32_t modelLength = kTextSize;
    error = GetConfigInfo(&commandRegisterOffset, &word2, &uniqueIdLow, info->vendorName,
                          info->modelName, &vendorLength, &modelLength);
    // The names are camera input: whatever the layer left there ends within the field.
    info->vendorName[kTextSize - 1] = '\0';
    info->modelName[kTextSize - 1] = '\0';
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Could not get config info.");
    }
    // Only the low unique-id quadlet becomes the serial number; commandRegisterOffset and word2
    // are discarded.
    info->serialNumber = uniqueIdLow;

    CameraType type = CameraType::Unknown;
    // The type must be known before the colour and sensor steps, because both of them switch on
    // it. A model name that matches no table row still succeeds, with type Unknown. An empty name
    // fails and ends the whole call here.
    error = GetCameraType(info->modelName, &type);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Could not get camera type.");
    }

    ColorType color = ColorType::Color;
    error = GetColorType(type, &color);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Could not get color type.");
    }
    info->isColorCamera = (color == ColorType::Color);

    error = GetSensorInfo(type, info->sensorInfo, info->sensorResolution);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error, "Could not get sensor information.");
    }

    // Held for the remaining steps, so a concurrent detach cannot free it under us.
    std::shared_ptr<HardwareInterface> interface = GetInterface();
    if (!interface) {
        return KX2_ERROR(ErrorType::NotConnected, "Camera object is not connected to a camera.");
    }
    info->interfaceType = interface->GetInterfaceType();

    HALSpeed fastest = HALSpeed::S100;
    // The interface reports success as 0. Any other value fails the whole call before the version
    // fields are filled.
    if (interface->GetFastestSpeed(&fastest) != 0) {
        return KX2_ERROR(ErrorType::IidcFailed, "Could not get maximum bus speed.");
    }
    BusSpeed speed = BusSpeed::S100;
    // A speed that has no BusSpeed equivalent falls back to S100 rather than failing.
    if (!HalSpeedToBusSpeed(fastest, &speed)) speed = BusSpeed::S100;
    info->maximumBusSpeed = speed;

    // The results of these three calls are ignored. Each returns Ok for the non-null pointers
    // given here, and the two firmware texts fall back to "Unknown" when a read fails.
    GetIidcVersion(&info->configRom, &info->iidcVersion);
    GetFirmwareVersion(info->firmwareVersion);
    GetFirmwareBuildTime(info->firmwareBuildTime);

    // A GigE interface that reports IEEE-1394 is a camera speaking only the native protocol.
    const bool gigEInterface = dynamic_cast<GvcpRegisterAccess*>(interface.get()) != nullptr;
    // An interface that is neither of the two cases below gets no network fields written.
    if (gigEInterface && info->interfaceType == InterfaceType::Ieee1394) {
        error = GetNonGevNetworkInfo(info);
        if (Failed(error)) {
            return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                                   "Could not get Strellix specific information.");
        }
    } else if (info->interfaceType == InterfaceType::GigE) {
        error = GetGigEInfo(info);
        if (Failed(error)) {
            // Only the GigE branch prints the error trace before wrapping it.
            error.PrintErrorTrace();
            return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                                   "Could not get GigE specific information.");
        }
    }
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Configuration ROM

Error Info::ParseConfigRom(ConfigROM* rom) {
    if (rom == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    uint32_t ids = 0;
    // One bus-info quadlet carries two fields. Example: 0x12345601 gives nodeVendorId 0x123456
    // (the top 24 bits) and chipIdHi 0x01.
    Error error = ReadCsrRegister(kBusInfoIds, &ids);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    uint32_t chipIdLo = 0;
    error = ReadCsrRegister(kBusInfoChipIdLo, &chipIdLo);
    if (Failed(error)) return KX2_ERROR_PASS(error);

    uint32_t entryOffset = 0;
    uint32_t value = 0;
    // Searches kUnitDirectorySearch quadlets from kConfigRomStart for the unit-directory key.
    error = FindConfigRomEntry(kKeyUnitDirectory, kConfigRomStart, kUnitDirectorySearch,
                               &entryOffset, &value);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not find unit_directory offset.");
    }
    // The entry's 24-bit value counts quadlets from the entry's own address. Example: an entry at
    // 0x424 with value 4 puts the directory at 0x424 + 16 = 0x434.
    const uint32_t unitDirectory = entryOffset + 4 * value;

    uint32_t unitSpecId = 0;
    // Both unit entries are scanned from the start of the unit directory. entryOffset is
    // overwritten by each search, and only the value from the dependent-directory search is used
    // afterwards.
    error = FindConfigRomEntry(kKeyUnitSpecId, unitDirectory, kUnitEntrySearch, &entryOffset,
                               &unitSpecId);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not find unit_spec_ID section.");
    }
    uint32_t unitSWVersion = 0;
    error = FindConfigRomEntry(kKeyUnitSwVersion, unitDirectory, kUnitEntrySearch, &entryOffset,
                               &unitSWVersion);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not find unit_sw_version section.");
    }
    error = FindConfigRomEntry(kKeyUnitDependentDirectory, unitDirectory, kDependentDirectorySearch,
                               &entryOffset, &value);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::IidcFailed, error,
                               "Could not find unit_dependent_directory offset.");
    }
    // Uses the same offset rule as unitDirectory: entry address plus four times the entry value.
    const uint32_t dependentDirectory = entryOffset + 4 * value;

    // Optional keys: a missing key, or a scan cut short by a failed read, leaves the value 0.
    uint32_t optional[5] = {};
    // The four vendor-unique keys are consecutive numbers starting at kKeyVendorUniqueInfo0, and
    // their results land in optional[1..4] in that order.
    const uint8_t optionalKeys[5] = {kKeyUnitSubSwVersion, kKeyVendorUniqueInfo0,
                                     kKeyVendorUniqueInfo0 + 1, kKeyVendorUniqueInfo0 + 2,
                                     kKeyVendorUniqueInfo0 + 3};
    for (int i = 0; i < 5; ++i) {
        // The result is ignored. FindConfigRomEntry sets the value to 0 on a miss or on a read
        // failure, and that 0 is stored.
        FindConfigRomEntry(optionalKeys[i], dependentDirectory, kDependentEntrySearch, &entryOffset,
                           &optional[i]);
    }

    ReadKeywordLeaf(rom->keyword);  // a camera without a keyword leaf is still a camera

    // Apart from the keyword above, nothing in *rom is written until all four required entries are
    // found. A parse that fails earlier leaves the caller's previous contents in place.
    rom->nodeVendorId = ids >> 8;
    rom->chipIdHi = ids & 0xFF;
    rom->chipIdLo = chipIdLo;
    rom->unitSpecId = unitSpecId;
    rom->unitSWVersion = unitSWVersion;
    rom->unitSubSWVersion = optional[0];
    rom->vendorUniqueInfo0 = optional[1];
    rom->vendorUniqueInfo1 = optional[2];
    rom->vendorUniqueInfo2 = optional[3];
    rom->vendorUniqueInfo3 = optional[4];
    return ErrorOk();
}

// Scans consecutive quadlets, not a directory's structure: the first quadlet whose top byte is
// the key wins, wherever it stands.
Error Info::FindConfigRomEntry(uint8_t key, uint32_t startOffset, int32_t count,
                               uint32_t* entryOffset, uint32_t* value) {
    // A null output is pointed at a local, so callers may pass null for either result.
    uint32_t unusedOffset = 0;
    uint32_t unusedValue = 0;
    if (entryOffset == nullptr) entryOffset = &unusedOffset;
    if (value == nullptr) value = &unusedValue;
    // A count of zero or less performs no reads and ends in the not-found error.
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t offset = startOffset + 4 * static_cast<uint32_t>(i);
        uint32_t quadlet = 0;
        Error error = ReadCsrRegister(offset, &quadlet);
        if (Failed(error)) {
            *value = 0;
            return KX2_ERROR_PASS(error);
        }
        // The key is the quadlet's top byte and the value its low 24 bits. Example: with key 0x81,
        // the quadlet 0x81000004 yields value 4 and the quadlet's own address as entryOffset.
        if ((quadlet >> 24) == key) {
            *value = quadlet & 0x00FFFFFF;
            *entryOffset = offset;
            return ErrorOk();
        }
    }
    *value = 0;
    return KX2_ERROR(ErrorType::Failed, "Could not find configuration ROM section 0x%x.",
                     static_cast<unsigned>(key));
}

Error Info::ReadKeywordLeaf(char* text) {
    if (text == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    // Emptied first, so every failure path below leaves an empty keyword instead of old text.
    text[0] = '\0';
    uint32_t entry = 0;
    Error error = ReadCsrRegister(kKeywordLeafEntry, &entry);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // The keyword-leaf entry is read at the fixed kKeywordLeafEntry address; nothing else is
    // scanned. A different key there means NotSupported.
    if ((entry >> 24) != kKeyKeywordLeaf) {
        return KX2_ERROR(ErrorType::NotSupported, "Keyword header not found.");
    }
    // As in the directory walk, the 24-bit value counts quadlets from the entry's own address.
    const uint32_t leaf = kKeywordLeafEntry + 4 * (entry & 0x00FFFFFF);
    uint32_t header = 0;
    error = ReadCsrRegister(leaf, &header);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // Only bits 16 to 27 of the header are used, so at most 4095 data quadlets are considered.
    const uint32_t length = (header >> 16) & 0xFFF;

    // Zero bytes only end a quadlet's contribution, so keywords stored one after another join.
    // The loop ends once the text is full rather than reading the rest of a long leaf.
    const size_t capacity = ConfigROM::kTextSize - 1;
    size_t used = 0;
    // i starts at 1 to skip the header quadlet. Example: the quadlets "ABC\0" and "DEF\0" produce
    // "ABCDEF".
    for (uint32_t i = 1; i <= length && used < capacity; ++i) {
        uint32_t quadlet = 0;
        // A failed read stops the loop but still returns Ok with the text gathered so far.
        if (Failed(ReadCsrRegister(leaf + 4 * i, &quadlet))) break;
        uint8_t bytes[4];
        StoreQuadletBytes(quadlet, bytes);
        for (uint8_t byte : bytes) {
            if (byte == 0 || used == capacity) break;
            text[used++] = static_cast<char>(byte);
        }
        // The terminator is written after every quadlet, so the text is always terminated at an
        // index no greater than capacity. The buffer must be ConfigROM::kTextSize bytes.
        text[used] = '\0';
    }
    return ErrorOk();
}

Error Info::GetIidcVersion(const ConfigROM* rom, uint32_t* version) {
    if (rom == nullptr || version == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    // Maps unit_sw_version to a number. 0x100 gives 104 and 0x101 gives 120. For 0x102, a
    // sub-version of 0x10 gives 131, 0x20 gives 132 and any other gives 130. Every other
    // unit_sw_version gives 0. The result is still Ok in all these cases.
    switch (rom->unitSWVersion) {
        case 0x100:
            *version = 104;
            break;
        case 0x101:
            *version = 120;
            break;
        case 0x102:
            *version = rom->unitSubSWVersion == 0x10   ? 131
                       : rom->unitSubSWVersion == 0x20 ? 132
                                                       : 130;
            break;
        default:
            *version = 0;
            break;
    }
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Firmware

Error Info::GetFirmwareVersion(char* text) {
    if (text == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    uint32_t value = 0;
    // A read failure writes "Unknown" and still returns Ok. Only a null text fails.
    if (Failed(ReadRegister(kFirmwareVersion, &value))) {
        SetText(text, kUnknownText);
        return ErrorOk();
    }
    std::snprintf(text, kTextSize, "%u.%u.%u.%u", static_cast<unsigned>(value >> 24),
                  static_cast<unsigned>((value >> 16) & 0xFF),
                  static_cast<unsigned>((value >> 12) & 0xF), static_cast<unsigned>(value & 0xFFF));
    return ErrorOk();
}

Error Info::GetFirmwareBuildTime(char* text) {
    if (text == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    uint32_t seconds = 0;
    // The register holds seconds since the epoch. A failed read, or a failed conversion or
    // table-index check in FormatUtcTime, writes "Unknown" instead. Ok is returned either way.
    if (Failed(ReadRegister(kFirmwareBuildDate, &seconds)) || !FormatUtcTime(seconds, text)) {
        SetText(text, kUnknownText);
    }
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Network fields. A register that cannot be read is skipped: its field stays zero and the rest
// of the camera information (above all the serial number) is still delivered.

Error Info::GetNonGevNetworkInfo(CameraInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    struct Field {
        uint32_t offset;
        uint8_t* bytes;
    };
    // Each target array must hold at least 4 bytes, because the loop zeroes and fills exactly
    // four.
    const Field fields[] = {{kNonGevIpAddress, info->ipAddress},
                            {kNonGevSubnetMask, info->subnetMask},
                            {kNonGevDefaultGateway, info->defaultGateway}};
    for (const Field& field : fields) {
        std::memset(field.bytes, 0, 4);
        uint32_t value = 0;
        if (!Failed(ReadRegister(field.offset, &value))) StoreQuadletBytes(value, field.bytes);
    }
    return ErrorOk();
}

Error Info::GetGigEInfo(CameraInfo* info) {
    if (info == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    uint32_t value = 0;
    info->gigEMajorVersion = 0;
    info->gigEMinorVersion = 0;
    // The major version is the top 16 bits and the minor version the low 16 bits. Example:
    // 0x00010002 gives 1 and 2. A failed read leaves both at 0.
    if (!Failed(ReadGVCPRegister(kGevVersion, &value))) {
        info->gigEMajorVersion = value >> 16;
        info->gigEMinorVersion = value & 0xFFFF;
    }

    // The 16-byte name always ends within the field; the URLs keep their last byte for the NUL.
    uint32_t name[kGevUserDefinedNameQuadlets] = {};
    std::memset(info->userDefinedName, 0, sizeof(info->userDefinedName));
    if (!Failed(ReadGVCPRegisterBlock(kGevUserDefinedName, name, kGevUserDefinedNameQuadlets))) {
        StoreQuadletText(name, kGevUserDefinedNameQuadlets, info->userDefinedName,
                         sizeof(info->userDefinedName));
    }
    uint32_t url[kGevUrlQuadlets] = {};
    std::memset(info->xmlUrl1, 0, sizeof(info->xmlUrl1));
    if (!Failed(ReadGVCPRegisterBlock(kGevFirstUrl, url, kGevUrlQuadlets))) {
        StoreQuadletText(url, kGevUrlQuadlets, info->xmlUrl1, sizeof(info->xmlUrl1));
    }
    // Cleared so the second block is read into a zeroed buffer, as the first one was.
    std::memset(url, 0, sizeof(url));
    std::memset(info->xmlUrl2, 0, sizeof(info->xmlUrl2));
    if (!Failed(ReadGVCPRegisterBlock(kGevSecondUrl, url, kGevUrlQuadlets))) {
        StoreQuadletText(url, kGevUrlQuadlets, info->xmlUrl2, sizeof(info->xmlUrl2));
    }

    std::memset(info->macAddress, 0, sizeof(info->macAddress));
    value = 0;
    // Only the low 16 bits of the high register are used; the low register supplies the last four
    // bytes. Example: 0x00001234 and 0x56789ABC give 12:34:56:78:9A:BC.
    if (!Failed(ReadGVCPRegister(kGevMacHigh, &value))) {
        info->macAddress[0] = static_cast<uint8_t>(value >> 8);
        info->macAddress[1] = static_cast<uint8_t>(value);
    }
    value = 0;
    if (!Failed(ReadGVCPRegister(kGevMacLow, &value))) {
        StoreQuadletBytes(value, info->macAddress + 2);
    }

    struct Field {
        uint32_t address;
        uint8_t* bytes;
    };
    // These registers come over GVCP, unlike the IIDC registers of GetNonGevNetworkInfo, but each
    // field gets the same zero-then-fill treatment.
    const Field fields[] = {{kGevCurrentIp, info->ipAddress},
                            {kGevCurrentSubnetMask, info->subnetMask},
                            {kGevCurrentGateway, info->defaultGateway}};
    for (const Field& field : fields) {
        std::memset(field.bytes, 0, 4);
        value = 0;
        if (!Failed(ReadGVCPRegister(field.address, &value))) StoreQuadletBytes(value, field.bytes);
    }
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Model family and colour

Error Info::GetCameraType(const char* modelName, CameraType* type) {
    if (modelName == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid model name.");
    }
    if (type == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid camera type.");
    }
    *type = CameraType::Unknown;
    // The type is reset to Unknown before this check, so an empty name fails with *type already
    // Unknown.
    if (modelName[0] == '\0') {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid model name.");
    }
    char lowered[kTextSize];
    // strnlen bounds the copy to kTextSize - 1 bytes even when the model name lacks a terminator
    // within the field.
    const size_t length = strnlen(modelName, kTextSize - 1);
    std::memcpy(lowered, modelName, length);
    lowered[length] = '\0';
    LowerAscii(lowered);

    // The table ends at the first row with an empty name. Matching is a case-insensitive substring
    // test, and the first matching row wins. Row order therefore matters: a row whose name is
    // contained in a longer model name takes that model if it is listed first.
    for (const CameraModelEntry* row = CameraModelTable; row->name[0] != '\0'; ++row) {
        char rowName[sizeof(row->name)];
        SetText(rowName, row->name);
        LowerAscii(rowName);
        if (std::strstr(lowered, rowName) != nullptr) {
            *type = row->type;
            return ErrorOk();
        }
    }
    // No matching row leaves Unknown and is still success.
    return ErrorOk();
}

Error Info::GetColorType(CameraType type, ColorType* color) {
    if (color == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    // Three sources decide the colour. The first group uses the Bayer tile register, falling back
    // to GetColorTypeFromTile. The second group uses bit 0 of the main-board register. Every other
    // type, Unknown included, uses bit 0 of the sensor-board register.
    switch (type) {
        case CameraType::Lumiket:
        case CameraType::Quoran:
        case CameraType::Pemmick:
        case CameraType::SorvaneExpress:
        case CameraType::Pressane:
        case CameraType::LumiketMv: {
            uint32_t tile = 0;
            // A failed read is treated as tile 0. Unless 0 is one of the recognised codes, this
            // drops through to the second tile register.
            if (Failed(ReadRegister(kBayerTileMapping, &tile))) tile = 0;
            if (ColorFromTileCode(tile, color)) return ErrorOk();
            // Only this fallback step is reached when the first tile code is not recognised; its
            // result is returned as it is.
            return GetColorTypeFromTile(color);
        }
        case CameraType::Sorvane:
        case CameraType::Brannock:
        case CameraType::Varisell: {
            uint32_t board = 0;
            // A failed board read propagates; this group has no fallback.
            Error error = GetBoardVersion(&board);
            if (Failed(error)) return KX2_ERROR_PASS(error);
            *color = ColorFromBit0(board);
            return ErrorOk();
        }
        default: {
            uint32_t sensor = 0;
            Error error = GetSensorType(&sensor);
            if (Failed(error)) return KX2_ERROR_PASS(error);
            *color = ColorFromBit0(sensor);
            return ErrorOk();
        }
    }
}

Error Info::GetColorTypeFromTile(ColorType* color) {
    if (color == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    uint32_t tile = 0;
    // The alias register is tried first. The format inquiry registers decide only when its code is
    // not recognised.
    if (Failed(ReadRegister(kBayerTileAlias, &tile))) tile = 0;
    if (ColorFromTileCode(tile, color)) return ErrorOk();

    uint32_t inquiry[3] = {};
    const uint32_t offsets[3] = {kVModeInq0, kVModeInq1, kVModeInq2};
    for (int i = 0; i < 3; ++i) {
        if (Failed(ReadRegister(offsets[i], &inquiry[i]))) inquiry[i] = 0;
    }
    // Any colour-mode bit in format 0, 1 or 2 means Color. Failed reads count as 0, so a camera
    // whose three reads all fail is reported Mono, with Ok.
    const bool colourModes = (inquiry[0] & kColorModesFormat0) != 0 ||
                             (inquiry[1] & kColorModesFormat12) != 0 ||
                             (inquiry[2] & kColorModesFormat12) != 0;
    *color = colourModes ? ColorType::Color : ColorType::Mono;
    return ErrorOk();
}

Error Info::GetBoardVersion(uint32_t* version) {
    uint32_t value = 0;
    // version may be null, so this call can serve only to check that the register is readable.
    Error error = ReadRegister(kMainBoardInfo, &value);
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error,
                               "Failed to get board version.");
    }
    if (version != nullptr) *version = value;
    return ErrorOk();
}

Error Info::GetSensorType(uint32_t* type) {
    uint32_t value = 0;
    Error error = ReadRegister(kSensorBoardInfo, &value);
    if (type != nullptr) *type = value;  // 0 after a failed read
    if (Failed(error)) {
        return KX2_ERROR_CAUSE(ErrorType::RegisterReadFailed, error, "Failed to get sensor type.");
    }
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Sensor texts

Error Info::IsHiRes(CameraType type, bool* hiRes) {
    if (hiRes == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    *hiRes = false;
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // A clear bit 1 means high resolution. Brannock tests the board register, and Unknown and
    // Brannock2 test the sensor register. Example: board 0x5 has bit 1 clear, so hiRes is true.
    // Every other type keeps false, but the board read must still succeed.
    if (type == CameraType::Brannock) {
        *hiRes = (board & 2) == 0;
    } else if (type == CameraType::Unknown || type == CameraType::Brannock2) {
        uint32_t sensor = 0;
        error = GetSensorType(&sensor);
        if (Failed(error)) return KX2_ERROR_PASS(error);
        *hiRes = (sensor & 2) == 0;
    }
    return ErrorOk();
}

Error Info::GetSensorInfo(CameraType type, char* sensorInfo, char* sensorResolution) {
    if (sensorInfo == nullptr || sensorResolution == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    auto setBoth = [&](const char* text) {
        SetText(sensorInfo, text);
        SetText(sensorResolution, text);
    };
    // These two families get fixed texts without any register access.
    if (type == CameraType::Lumiket || type == CameraType::Quoran) {
        setBoth("640x480");
        return ErrorOk();
    }

    // Every other family reads the sensor register first. A failure stops here even for families
    // that never use it, such as Brannock3 with its fixed text.
    uint32_t sensor = 0;
    Error error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);

    // Families whose lookup failure is ignored keep the texts as far as the lookup wrote them.
    switch (type) {
        case CameraType::Unknown:
        case CameraType::Brannock:
        case CameraType::Brannock2: {
            bool hiRes = false;
            error = IsHiRes(type, &hiRes);
            if (Failed(error)) {
                return KX2_ERROR_CAUSE(ErrorType::Failed, error,
                                       "Could not determine if camera is Hi Res.");
            }
            setBoth(hiRes ? "1024x768" : "640x480");
            return ErrorOk();
        }
        case CameraType::Brannock3:
            setBoth("1280x960");
            return ErrorOk();
        case CameraType::Pemmick:
        case CameraType::Pressane:
            // Pemmick and Pressane get empty texts in both fields.
            setBoth("");
            return ErrorOk();
        case CameraType::Sorvane:
        case CameraType::Quellar:
            // Only Sorvane and Quellar lookup failures are reported. Every family below ignores
            // its lookup result.
            error = type == CameraType::Sorvane
                        ? GetSorvaneSensorInfo(sensorInfo, sensorResolution)
                        : GetQuellarSensorInfo(sensorInfo, sensorResolution);
            if (Failed(error)) {
                return KX2_ERROR_CAUSE(ErrorType::Failed, error, "Could not get sensor name.");
            }
            return ErrorOk();
        case CameraType::Tizzet:
            GetTizzetSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::SorvaneExpress:
            GetSorvaneExpressSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Sorvane2:
            GetSorvane2SensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Tizzet2:
            GetTizzet2SensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::LumiketMv:
            GetLumiketMvSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Marrowick:
            GetMarrowickSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Pemmick3:
            GetPemmick3SensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Varisell:
            GetVarisellSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Strellix:
            GetStrellixSensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        case CameraType::Tizzet3:
            GetTizzet3SensorInfo(sensorInfo, sensorResolution);
            return ErrorOk();
        default:
            setBoth("Unknown sensor");
            return ErrorOk();
    }
}

Error Info::LookupSensor(int32_t key, ColorType color, const SensorEntry* table, char* sensorInfo,
                         char* sensorResolution) {
    if (sensorInfo == nullptr || sensorResolution == nullptr) {
        return KX2_ERROR(ErrorType::InvalidParameter, "Invalid parameter set to NULL.");
    }
    const SensorEntry* match = nullptr;
    // The table ends at key -1, and a null table means no rows. Rows are checked in order and the
    // first match wins.
    for (const SensorEntry* row = table; row != nullptr && row->key != -1; ++row) {
        // A row key of 0 matches any key, and ColorType::Any in a row matches any colour. Callers
        // that pass key 0 therefore match only rows whose key is 0, choosing among them by colour.
        const bool keyMatches = row->key == key || row->key == 0;
        const bool colorMatches = row->color == color || row->color == ColorType::Any;
        if (keyMatches && colorMatches) {
            match = row;
            break;
        }
    }
    // The description is written before the resolution is read. The "Unknown" text for a miss is
    // written only at the end, so the resolution is filled in either case.
    if (match != nullptr) SetText(sensorInfo, match->description);

    // The largest custom image: width and height of the Format 7 mode-0 block.
    uint32_t blockQuadlet = 0;
    uint32_t size = 0;
    // kVCsrInq70 gives the mode-0 block offset in quadlets, and multiplying by 4 gives the CSR
    // byte address. The block's first quadlet holds the width in the high 16 bits and the height
    // in the low 16 bits. Example: 0x050003C0 gives "1280x960". Either read failing gives "0x0".
    if (Failed(ReadRegister(kVCsrInq70, &blockQuadlet)) ||
        Failed(ReadCsrRegister(4 * blockQuadlet, &size))) {
        size = 0;
    }
    std::snprintf(sensorResolution, kTextSize, "%ux%u", static_cast<unsigned>(size >> 16),
                  static_cast<unsigned>(size & 0xFFFF));

    if (match == nullptr) SetText(sensorInfo, kUnknownText);
    // Ok on every path except null outputs, so callers that ignore this result lose only the text.
    return ErrorOk();
}

// ---------------------------------------------------------------------------------------------
// Family lookups

Error Info::ColorTypeForLookup(CameraType type, const char* colourText, ColorType* color) {
    Error error = GetColorType(type, color);
    // The caller's message is passed as a "%s" argument, so it is never itself used as a format
    // string.
    if (Failed(error)) return KX2_ERROR_CAUSE(ErrorType::Failed, error, "%s", colourText);
    return ErrorOk();
}

Error Info::GetSorvaneSensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // The key is the low 4 bits of the board register, with no colour filter.
    return LookupSensor(static_cast<int32_t>(board & 0xF), ColorType::Any, kSorvaneSensors,
                        sensorInfo, sensorResolution);
}

Error Info::GetSorvane2SensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t sensor = 0;
    Error error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // Sorvane2 and Tizzet below key on the low 4 bits of the sensor register instead of the board
    // register.
    return LookupSensor(static_cast<int32_t>(sensor & 0xF), ColorType::Any, kSorvane2Sensors,
                        sensorInfo, sensorResolution);
}

Error Info::GetTizzetSensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t sensor = 0;
    Error error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    return LookupSensor(static_cast<int32_t>(sensor & 0xF), ColorType::Any, kTizzetSensors,
                        sensorInfo, sensorResolution);
}

Error Info::GetSorvaneExpressSensorInfo(char* sensorInfo, char* sensorResolution) {
    ColorType color = ColorType::Any;
    Error error =
        ColorTypeForLookup(CameraType::SorvaneExpress, "Could not get camera type.", &color);
    if (Failed(error)) return error;
    // Key 0 with the camera's colour: only key-0 rows are eligible, and colour picks among them.
    return LookupSensor(0, color, kSorvaneExpressSensors, sensorInfo, sensorResolution);
}

Error Info::GetVarisellSensorInfo(char* sensorInfo, char* sensorResolution) {
    ColorType color = ColorType::Any;
    Error error = ColorTypeForLookup(CameraType::Varisell, "Could not get camera type.", &color);
    if (Failed(error)) return error;
    return LookupSensor(0, color, kVarisellSensors, sensorInfo, sensorResolution);
}

Error Info::GetLumiketMvSensorInfo(char* sensorInfo, char* sensorResolution) {
    ColorType color = ColorType::Any;
    Error error = ColorTypeForLookup(CameraType::LumiketMv, "Could not get color type.", &color);
    if (Failed(error)) return error;
    uint32_t board = 0;
    error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // The key is the low 12 bits of the board register, filtered by the camera's colour.
    return LookupSensor(static_cast<int32_t>(board & 0xFFF), color, kLumiketMvSensors, sensorInfo,
                        sensorResolution);
}

Error Info::LookupByCheckedBoard(CameraType type, uint32_t boardFamily, const SensorEntry* table,
                                 char* sensorInfo, char* sensorResolution) {
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // The board family is the register's top 12 bits and must equal boardFamily exactly. Example:
    // board 0x00A12345 passes the Quellar check of 0x00A.
    if ((board >> 20) != boardFamily) {
        return KX2_ERROR(ErrorType::NotSupported, "Unsupported board version.");
    }
    uint32_t sensor = 0;
    error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    ColorType color = ColorType::Any;
    error = ColorTypeForLookup(type, "Could not get camera type.", &color);
    if (Failed(error)) return error;
    // The key is the top 12 bits of the sensor register.
    return LookupSensor(static_cast<int32_t>(sensor >> 20), color, table, sensorInfo,
                        sensorResolution);
}

Error Info::GetQuellarSensorInfo(char* sensorInfo, char* sensorResolution) {
    return LookupByCheckedBoard(CameraType::Quellar, 0x00A, kQuellarSensors, sensorInfo,
                                sensorResolution);
}

Error Info::GetPemmick3SensorInfo(char* sensorInfo, char* sensorResolution) {
    return LookupByCheckedBoard(CameraType::Pemmick3, 0x025, kPemmick3Sensors, sensorInfo,
                                sensorResolution);
}

Error Info::GetStrellixSensorInfo(char* sensorInfo, char* sensorResolution) {
    // Strellix looks up the same table as Marrowick's 0x1F board family, with its own board family
    // 0x022.
    return LookupByCheckedBoard(CameraType::Strellix, 0x022, kMarrowickASensors, sensorInfo,
                                sensorResolution);
}

Error Info::GetMarrowickSensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    const uint32_t family = board >> 20;
    // Only three board families are accepted, and each one picks a table or a key below.
    if (family != 0x1F && family != 0x22 && family != 0x27) {
        return KX2_ERROR(ErrorType::NotSupported, "Unsupported board version.");
    }
    uint32_t sensor = 0;
    error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    ColorType color = ColorType::Any;
    error = ColorTypeForLookup(CameraType::Marrowick, "Could not get camera type.", &color);
    if (Failed(error)) return error;
    if (family == 0x1F) {
        return LookupSensor(static_cast<int32_t>(sensor >> 20), color, kMarrowickASensors,
                            sensorInfo, sensorResolution);
    }
    // Family 0x27 keys on the low 16 bits of the sensor register, and family 0x22 on the whole
    // register.
    const uint32_t key = family == 0x27 ? (sensor & 0xFFFF) : sensor;
    return LookupSensor(static_cast<int32_t>(key), color, kMarrowickBSensors, sensorInfo,
                        sensorResolution);
}

Error Info::GetTizzet2SensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    const uint32_t family = board >> 20;
    if (family != 0x19 && family != 0x21 && family != 0x24 && family != 0x2B) {
        return KX2_ERROR(ErrorType::NotSupported, "Unsupported board version.");
    }
    uint32_t sensor = 0;
    error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // Family 0x2B uses table B keyed on the low 24 bits of the sensor register.
    if (family == 0x2B) {
        return LookupSensor(static_cast<int32_t>(sensor & 0x00FFFFFF), ColorType::Any,
                            kTizzet2BSensors, sensorInfo, sensorResolution);
    }
    // The mask keeps the top 12 and the low 4 bits. Example: 0x12345678 becomes 0x12300008.
    return LookupSensor(static_cast<int32_t>(sensor & 0xFFF0000F), ColorType::Any, kTizzet2ASensors,
                        sensorInfo, sensorResolution);
}

Error Info::GetTizzet3SensorInfo(char* sensorInfo, char* sensorResolution) {
    uint32_t board = 0;
    Error error = GetBoardVersion(&board);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    const uint32_t family = board >> 20;
    if (family != 0x21 && family != 0x24 && family != 0x28 && family != 0x29 && family != 0x2A &&
        family != 0x2B) {
        return KX2_ERROR(ErrorType::NotSupported, "Unsupported board version.");
    }
    uint32_t sensor = 0;
    error = GetSensorType(&sensor);
    if (Failed(error)) return KX2_ERROR_PASS(error);
    // The table is chosen by one exact board value, not by family. Every other accepted board uses
    // table A.
    const SensorEntry* table = board == 0x02918FFF ? kTizzet3BSensors : kTizzet3ASensors;
    // Both tables are keyed on the low 24 bits of the sensor register, with no colour filter.
    return LookupSensor(static_cast<int32_t>(sensor & 0x00FFFFFF), ColorType::Any, table,
                        sensorInfo, sensorResolution);
}

}  // namespace Korvex2

// Firmware-package cipher over Crypto++.
#include "app/FirmwareCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/Settings.h"

namespace kx2app {

namespace {

// The pass phrases packages have always been enciphered with. Settings may replace them; they
// are never logged.
constexpr const char* kDefaultPassPhrase1 = "qwpz;ke;;RM3148!~@&52+~!7x31hrbunk";
constexpr const char* kDefaultPassPhrase2 = "M00NR1S3SW1TH0UT2093!57&~+6214pldq";

struct KeyMaterial {
    CryptoPP::byte key[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE];
};

KeyMaterial DeriveKeyMaterial() {
    auto& settings = kx2platform::Settings::Instance();
    std::string phrase1 = settings.GetString("CipherPassPhrase1", kDefaultPassPhrase1);
    std::string phrase2 = settings.GetString("CipherPassPhrase2", kDefaultPassPhrase2);
    KeyMaterial m;
    CryptoPP::SHA256().CalculateDigest(
        m.key, reinterpret_cast<const CryptoPP::byte*>(phrase1.data()), phrase1.size());
    CryptoPP::byte digest[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(
        digest, reinterpret_cast<const CryptoPP::byte*>(phrase2.data()), phrase2.size());
    std::memcpy(m.iv, digest, sizeof m.iv);
    return m;
}

size_t FileNameStart(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// Streams the input through the cipher into the output; the output is removed if it fails.
template <typename Cipher>
void Transform(Cipher& cipher, const std::string& in, const std::string& out) {
    try {
        CryptoPP::FileSource source(in.c_str(), true,
                                    new CryptoPP::StreamTransformationFilter(
                                        cipher, new CryptoPP::FileSink(out.c_str(), true)));
    } catch (...) {
        std::remove(out.c_str());
        throw;
    }
}

// A private, unpredictably named temporary file in the temporary directory, ending in "gf".
bool MakeTempPath(std::string* path) {
    std::string pattern = kx2platform::Settings::TempDir() + "/kx2pkgXXXXXXgf";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemps(buffer.data(), 2);  // creates the file exclusively, mode 0600
    if (fd < 0) return false;
    close(fd);
    *path = buffer.data();
    return true;
}

}  // namespace

PackageKind PackageKindOf(const std::string& path) {
    std::string name = path.substr(FileNameStart(path));
    if (name.find(".zim") != std::string::npos) return PackageKind::Plain;
    if (name.find(".ez2") != std::string::npos) return PackageKind::Enciphered;
    if (name.find(".cal") != std::string::npos) return PackageKind::Calibration;
    return PackageKind::Unknown;
}

std::string convertFirmwareFile(const std::string& path, bool* failed) {
    if (failed != nullptr) *failed = false;
    KeyMaterial m = DeriveKeyMaterial();
    switch (PackageKindOf(path)) {
        case PackageKind::Plain: {
            size_t start = FileNameStart(path);
            std::string out = path;
            out.replace(path.find(".zim", start), 4, ".ez2");
            CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(m.key, sizeof m.key, m.iv);
            Transform(cipher, path, out);
            return out;
        }
        case PackageKind::Enciphered: {
            std::string out;
            if (!MakeTempPath(&out)) {
                if (failed != nullptr) *failed = true;
                return kTempNameFailedText;
            }
            CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(m.key, sizeof m.key, m.iv);
            Transform(cipher, path, out);
            return out;
        }
        default:
            if (failed != nullptr) *failed = true;
            return kInvalidExtensionText;
    }
}

}  // namespace kx2app

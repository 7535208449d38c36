// Firmware-package cipher over Crypto++.
#include "app/FirmwareCipher.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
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

// A descriptor closed when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A file created exclusively (mode 0600) under a unique name from a mkstemps pattern, written
// through the descriptor that created it; removed again unless Keep() is called.
class NewFile {
  public:
    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (!path_.empty()) unlink(path_.c_str());
        if (fd_ >= 0) close(fd_);
    }
    // `suffixLength` characters after the six X of `pattern` stay as they are.
    bool Create(const std::string& pattern, int suffixLength) {
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        fd_ = mkstemps(buffer.data(), suffixLength);
        if (fd_ < 0) return false;
        path_ = buffer.data();
        return true;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    std::string Keep() {
        std::string kept = path_;
        path_.clear();
        return kept;
    }

  private:
    int fd_ = -1;
    std::string path_;
};

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
    int error = errno;
    throw std::system_error(error, std::generic_category(), what + " " + path);
}

int OpenInput(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowFileError("cannot open", path);
    return fd;
}

void WriteAll(int fd, const CryptoPP::byte* bytes, size_t length, const std::string& path) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ThrowFileError("cannot write", path);
        bytes += n;
        length -= size_t(n);
    }
}

// Streams the input through the cipher into the output in one pass; the cipher's mode keeps
// its position across pieces, so the pieces may have any length.
void Pump(CryptoPP::StreamTransformation& cipher, int in, const std::string& inPath, int out,
          const std::string& outPath) {
    std::vector<CryptoPP::byte> buffer(64 * 1024);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowFileError("cannot read", inPath);
        if (n == 0) break;
        cipher.ProcessString(buffer.data(), size_t(n));
        WriteAll(out, buffer.data(), size_t(n), outPath);
    }
    if (fsync(out) != 0) ThrowFileError("cannot write", outPath);
}

// The permissions a newly created file gets here (mkstemps makes it private).
mode_t NewFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

std::string DirectoryOf(const std::string& path) {
    size_t start = FileNameStart(path);
    return start == 0 ? "." : path.substr(0, start - 1 == 0 ? 1 : start - 1);
}

// Enciphers into a new file beside the output and renames it over the output only once it is
// complete, so a failure never costs an existing ".ez2".
std::string Encipher(const KeyMaterial& m, const std::string& path) {
    size_t start = FileNameStart(path);
    std::string out = path;
    out.replace(path.find(".zim", start), 4, ".ez2");
    FileDescriptor in(OpenInput(path));
    NewFile temp;
    std::string dir = DirectoryOf(out);
    if (!temp.Create(dir + "/." + out.substr(start) + "XXXXXX", 0)) {
        ThrowFileError("cannot create a file in", dir);
    }
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption cipher(m.key, sizeof m.key, m.iv);
    Pump(cipher, in.get(), path, temp.fd(), temp.path());
    if (fchmod(temp.fd(), NewFileMode()) != 0 || rename(temp.path().c_str(), out.c_str()) != 0) {
        ThrowFileError("cannot write", out);
    }
    temp.Keep();
    return out;
}

// Deciphers into a private, unpredictably named temporary file in the temporary directory,
// ending in "gf", written through the descriptor that created it.
std::string Decipher(const KeyMaterial& m, const std::string& path, bool* failed) {
    FileDescriptor in(OpenInput(path));
    NewFile temp;
    if (!temp.Create(kx2platform::Settings::TempDir() + "/kx2pkgXXXXXXgf", 2)) {
        if (failed != nullptr) *failed = true;
        return kTempNameFailedText;
    }
    CryptoPP::CFB_Mode<CryptoPP::AES>::Decryption cipher(m.key, sizeof m.key, m.iv);
    Pump(cipher, in.get(), path, temp.fd(), temp.path());
    return temp.Keep();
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
        case PackageKind::Plain:
            return Encipher(m, path);
        case PackageKind::Enciphered:
            return Decipher(m, path, failed);
        default:
            if (failed != nullptr) *failed = true;
            return kInvalidExtensionText;
    }
}

}  // namespace kx2app

// The firmware-package cipher: a ".zim" package enciphered whole with AES-256 in CFB mode is an
// ".ez2" package. Enciphering writes the twin beside the source; deciphering writes a private
// temporary ".zim" that the update driver removes when it is done.
#pragma once

#include <string>

namespace kx2app {

// Texts returned for the two refusals (kept as the program has always written them).
constexpr const char* kInvalidExtensionText = "/nError : Invalid File Extension/n";
constexpr const char* kTempNameFailedText = "/nError : During file description/n";

enum class PackageKind { Plain, Enciphered, Calibration, Unknown };

// The kind named by the first of ".zim", ".ez2" and ".cal" in the path's file name (a directory
// name never decides the kind).
PackageKind PackageKindOf(const std::string& path);

// Enciphers a ".zim" file into its ".ez2" twin or deciphers an ".ez2" file into a new temporary
// file, and returns the path written; on a refusal returns one of the texts above and sets
// *failed. File errors (unreadable input, unwritable output) throw std::exception. An existing
// ".ez2" is replaced only by a complete one, and nothing partly written is left behind.
std::string convertFirmwareFile(const std::string& path, bool* failed = nullptr);

}  // namespace kx2app

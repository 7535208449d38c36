// The loader's command-line options: its own non-permuting option parser and the table that
// turns each option into the run's settings and generated images.
#pragma once

#include "app/loader/LoaderRun.h"

namespace kx2loader {

constexpr const char* kLoaderOptionString = "@:W:BZCPFUX1QOr:M:S:E:A:a:T:D:R:N:J:p:X?";

// The option parser's state; a fresh one starts at the first argument.
struct OptionParser {
    int index = 0;
    const char* argument = nullptr;  // the current option's argument
    int option = '?';
    int position = 1;  // inside the current argument
    const char* lastWord = nullptr;

    // The next option letter, '?' for an unknown or incomplete option, -1 at the end.
    int next(int argc, char** argv, const char* options);
};

// Parses every option into the run and collects the package paths. Returns 0, or 2 after the
// usage text. Option errors are fatal.
int parseLoaderOptions(int argc, char** argv, LoaderRun& run);

}  // namespace kx2loader

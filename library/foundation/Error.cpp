// Error records and the Error handle: formatting, chaining and the trace printer.
#include "library/foundation/Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace Korvex2 {

namespace {

// Copies with "%s", so a '%' in the source is copied as is; the text is cut to 511 characters plus
// the terminator, and a null source gets the fallback text instead.
void CopyText(char (&dest)[ErrorData::kTextSize], const char* src, const char* fallback) {
    std::snprintf(dest, sizeof dest, "%s", src != nullptr ? src : fallback);
}

// Reads the va_list once; the caller brackets it with va_start and va_end. When format is null it
// passes a null description, so the ErrorData constructor puts in its "no description" text.
std::shared_ptr<const ErrorData> MakeRecord(int line, const char* file, const char* buildDate,
                                            const char* buildTime, ErrorType type,
                                            std::shared_ptr<const ErrorData> cause,
                                            const char* format, va_list args) {
    // Never null, so the build-date fallback is not used from here: a null date and time give a
    // single space.
    char buildText[ErrorData::kTextSize];
    std::snprintf(buildText, sizeof buildText, "%s %s", buildDate ? buildDate : "",
                  buildTime ? buildTime : "");
    // Left unfilled when format is null, and only read when format is non-null.
    char description[ErrorData::kTextSize];
    if (format != nullptr) {
        std::vsnprintf(description, sizeof description, format, args);
    }
    return std::make_shared<const ErrorData>(line, file, buildText, type,
                                             format != nullptr ? description : nullptr,
                                             std::move(cause));
}

}  // namespace

// Copies every text into the record's own fixed arrays, so the caller's strings need not outlive
// the record.
ErrorData::ErrorData(int32_t line, const char* file, const char* buildText, ErrorType type,
                     const char* description, std::shared_ptr<const ErrorData> cause)
    : type_(type), line_(line), cause_(std::move(cause)) {
    CopyText(file_, file, "<< No filename given. >>");
    CopyText(description_, description, "<< No description given. >>");
    CopyText(buildText_, buildText, "<< No build date given. >>");
}

// Does nothing, so dropping the last handle to a static record leaves its ErrorData in place.
void staticErrorDeleter(const ErrorData*) {}

const std::shared_ptr<const ErrorData>& UninitializedErrorRecord() {
    // Deliberately leaked: outlives every static Error.
    static const auto* record = new std::shared_ptr<const ErrorData>(
        new ErrorData(-1, "Unknown file", "Unknown build date", ErrorType::Uninitialized,
                      "This is an uninitialized error.", nullptr),
        staticErrorDeleter);
    return *record;
}

const std::shared_ptr<const ErrorData>& SuccessErrorRecord() {
    static const auto* record = new std::shared_ptr<const ErrorData>(
        new ErrorData(-1, "Unknown file", "Unknown build date", ErrorType::Ok, "Ok.", nullptr),
        staticErrorDeleter);
    return *record;
}

// A default Error shares the uninitialized record, which is also what GetCause returns when there
// is no cause.
Error::Error() : Error(UninitializedErrorRecord()) {}

Error::Error(std::shared_ptr<const ErrorData> record)
    : cachedType_(record->GetType()), record_(std::move(record)) {}

Error::Error(const Error& other) : cachedType_(other.cachedType_), record_(other.record_) {}

// The self-assignment check keeps the record from being reset onto itself. The cached type is then
// read again from the new record.
Error& Error::operator=(const Error& other) {
    if (this != &other) {
        record_ = other.record_;
        cachedType_ = record_->GetType();
    }
    return *this;
}

bool Error::operator==(const ErrorType& type) const { return GetType() == type; }
// Compares by identity, not content. Two ErrorOk() results are equal because both share the static
// success record, but two records built with the same type and text are not.
bool Error::operator==(const Error& other) const { return record_ == other.record_; }
bool Error::operator!=(const ErrorType& type) const { return !(*this == type); }
bool Error::operator!=(const Error& other) const { return !(*this == other); }

ErrorType Error::GetType() const { return record_->GetType(); }
const char* Error::GetDescription() const { return record_->GetDescription(); }
int32_t Error::GetLine() const { return record_->GetLine(); }
const char* Error::GetFilename() const { return record_->GetFilename(); }
const char* Error::GetBuildDate() const { return record_->GetBuildDate(); }

Error Error::GetCause() const {
    auto cause = record_->GetCause();
    return cause ? Error(std::move(cause)) : Error();
}

// The line is printed unsigned here, so the static records' -1 shows as 4294967295. The loop stops
// at the first cause of type Uninitialized, which is the type a missing cause gives.
void Error::PrintErrorTrace() const {
    std::fprintf(stderr, "Error Trace:\nSource: %s(%u) Built: %s - %s\n", GetFilename(),
                 static_cast<unsigned>(GetLine()), GetBuildDate(), GetDescription());
    for (Error cause = GetCause(); cause.GetType() != ErrorType::Uninitialized;
         cause = cause.GetCause()) {
        std::fprintf(stderr, "+-> From: %s(%d) Built: %s - %s\n", cause.GetFilename(),
                     cause.GetLine(), cause.GetBuildDate(), cause.GetDescription());
    }
    std::fflush(stderr);
}

// Only code 0 gives success; any other code gives the uninitialized record, not a failure record.
InternalError::InternalError(int code)
    : record_(code == 0 ? SuccessErrorRecord() : UninitializedErrorRecord()) {}

InternalError::InternalError(int line, const char* file, const char* buildDate,
                             const char* buildTime, ErrorType type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    record_ = MakeRecord(line, file, buildDate, buildTime, type, nullptr, format, args);
    va_end(args);
}

InternalError::InternalError(int line, const char* file, const char* buildDate,
                             const char* buildTime, ErrorType type, const InternalError& cause,
                             const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The new record shares the cause's record and does not copy it, so chained errors keep each
    // other alive.
    record_ = MakeRecord(line, file, buildDate, buildTime, type, cause.record_, format, args);
    va_end(args);
}

// Lets an existing Error be passed as the cause of a new one, as KX2_ERROR_CAUSE does.
InternalError::InternalError(const Error& error) : record_(error.Record()) {}

Error InternalError::ToError() const { return Error(record_); }

}  // namespace Korvex2

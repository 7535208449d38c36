// The camera library's result value. Every library operation returns an Error: a handle to one
// shared, immutable ErrorData record that may chain the lower-level error that caused it.
#pragma once

#include <cstdint>
#include <memory>

namespace Korvex2 {

enum class ErrorType : int32_t {
    Uninitialized = -1,
    Ok = 0,
    Failed = 1,
    NotImplemented = 2,
    BusManagerConnectFailed = 3,
    NotConnected = 4,
    InitFailed = 5,
    NotInitialized = 6,
    InvalidParameter = 7,
    InvalidSettings = 8,
    InvalidBusManager = 9,
    MemoryAllocationFailed = 10,
    LowLevelFailure = 11,
    NotFound = 12,
    GuidGenerationFailed = 13,
    InvalidPacketSize = 14,
    InvalidVideoMode = 15,
    NotInFormat7 = 16,
    NotSupported = 17,
    Timeout = 18,
    BusMasterFailed = 19,
    InvalidGeneration = 20,
    IidcFailed = 22,
    StrobeFailed = 23,
    TriggerFailed = 24,
    NotPresent = 26,
    RegisterReadFailed = 28,
    RegisterWriteFailed = 29,
    IsochAlreadyStarted = 31,
    IsochNotStarted = 32,
    IsochStartFailed = 33,
    RetrieveBufferFailed = 34,
    IsochStopFailed = 35,
    BandwidthExceeded = 37,
    ConversionFailed = 38,
    ImageLibraryFailure = 39,
    BufferTooSmall = 40,
    ImageConsistencyError = 41,
};

// One error record. Never changes after construction; texts hold at most 511 characters.
class ErrorData {
public:
    static constexpr size_t kTextSize = 512;

    ErrorData(int32_t line, const char* file, const char* buildText, ErrorType type,
              const char* description, std::shared_ptr<const ErrorData> cause);
    virtual ~ErrorData() = default;

    ErrorType GetType() const { return type_; }
    int32_t GetLine() const { return line_; }
    const char* GetFilename() const { return file_; }
    const char* GetDescription() const { return description_; }
    const char* GetBuildDate() const { return buildText_; }
    std::shared_ptr<const ErrorData> GetCause() const { return cause_; }

private:
    ErrorType type_;
    int32_t line_;
    char file_[kTextSize];
    char description_[kTextSize];
    char buildText_[kTextSize];
    std::shared_ptr<const ErrorData> cause_;
};

// Deleter of the two static records: releasing their last handle frees nothing.
void staticErrorDeleter(const ErrorData*);

class InternalError;

class Error {
public:
    Error();
    Error(const Error& other);
    virtual ~Error() = default;

    virtual Error& operator=(const Error& other);
    virtual bool operator==(const ErrorType& type) const;
    virtual bool operator==(const Error& other) const;
    virtual bool operator!=(const ErrorType& type) const;
    virtual bool operator!=(const Error& other) const;

    virtual ErrorType GetType() const;
    virtual const char* GetDescription() const;
    virtual int32_t GetLine() const;
    virtual const char* GetFilename() const;
    virtual Error GetCause() const;
    virtual const char* GetBuildDate() const;
    // Kept for its place among the operations; always zero.
    virtual uint32_t GetReserved() const { return 0; }
    virtual void PrintErrorTrace() const;

    // The shared record; for building causes and for tests of identity.
    const std::shared_ptr<const ErrorData>& Record() const { return record_; }

private:
    friend class InternalError;
    explicit Error(std::shared_ptr<const ErrorData> record);

    ErrorType cachedType_;
    std::shared_ptr<const ErrorData> record_;
};

// Builder used at failure sites. The format constructors are checked by the compiler: a text that
// comes from outside (a camera name, a path, a lower error's description) is passed as "%s".
class InternalError {
public:
    explicit InternalError(int code);
    InternalError(int line, const char* file, const char* buildDate, const char* buildTime,
                  ErrorType type, const char* format, ...)
        __attribute__((format(printf, 7, 8)));
    InternalError(int line, const char* file, const char* buildDate, const char* buildTime,
                  ErrorType type, const InternalError& cause, const char* format, ...)
        __attribute__((format(printf, 8, 9)));
    InternalError(const Error& error);  // NOLINT: passes a lower error on as a cause
    virtual ~InternalError() = default;

    Error ToError() const;

private:
    std::shared_ptr<const ErrorData> record_;
};

// The static records, built on first use and never destroyed, so a static Error anywhere stays
// valid until the very end of the process.
const std::shared_ptr<const ErrorData>& UninitializedErrorRecord();
const std::shared_ptr<const ErrorData>& SuccessErrorRecord();

// A successful result: shares the static success record.
inline Error ErrorOk() { return InternalError(0).ToError(); }

}  // namespace Korvex2

// Failure sites: each source file defines `static const char* const kErrorModule = "IOBase";`
// (the module name that error records carry) and then uses these.
#define KX2_ERROR(type, ...)                                                                    \
    ::Korvex2::InternalError(__LINE__, kErrorModule, __DATE__, __TIME__, (type), __VA_ARGS__) \
        .ToError()
#define KX2_ERROR_CAUSE(type, cause, ...)                                                        \
    ::Korvex2::InternalError(__LINE__, kErrorModule, __DATE__, __TIME__, (type),                \
                             ::Korvex2::InternalError(cause), __VA_ARGS__)                      \
        .ToError()
// Pass-through: the lower error's type and description (as text, never as a format), with it as cause.
#define KX2_ERROR_PASS(cause)                                                                    \
    KX2_ERROR_CAUSE((cause).GetType(), (cause), "%s", (cause).GetDescription())

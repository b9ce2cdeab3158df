#pragma once
// Errors of the automation layer. Every failure that reaches the program is an
// automation::Error whose what() is the message the operator sees (UTF-8).
#include <cstdint>
#include <stdexcept>
#include <string>

namespace automation {

class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// What a component raises: its own description and an error code (an errno value or
// a 32-bit status code). The automation layer cleans it once into an Error.
class ComponentError : public std::runtime_error {
  public:
    ComponentError(const std::string& description, std::int32_t code)
        : std::runtime_error(description), code_(code) {}
    std::int32_t code() const noexcept { return code_; }

  private:
    std::int32_t code_;
};

// The 32-bit status codes a component error carries where no errno value fits, as the
// signed code.
inline constexpr std::int32_t kCodeUnspecifiedFailure =
    static_cast<std::int32_t>(0x80004005);  // no object made
inline constexpr std::int32_t kCodeParamNotFound =
    static_cast<std::int32_t>(0x80020004);  // put without a value
inline constexpr std::int32_t kCodeBadParamCount =
    static_cast<std::int32_t>(0x8002000E);  // too few arguments
inline constexpr std::int32_t kCodeClassNotRegistered =
    static_cast<std::int32_t>(0x80040154);  // no such class

// The message a caller sees for a component error: the description less trailing
// blanks, control characters and full stops; else the system's text for the code;
// else "OLE error %.8X".
std::string cleanComponentMessage(const std::string& description, std::int32_t code);

// Texts of misuse.
inline constexpr const char* kInvalidVariantOperation = "Invalid variant operation";
inline constexpr const char* kInvalidArgument = "Invalid argument";
inline constexpr const char* kIndexOutOfBounds = "Variant array index out of bounds";
inline constexpr const char* kInvalidClassString = "Invalid class string";
std::string methodNotSupported(const std::string& name);
std::string couldNotConvert(const char* fromKind, const char* toKind);

}  // namespace automation

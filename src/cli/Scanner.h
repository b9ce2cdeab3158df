#pragma once
// A command line read against a table of options: "--name value", "--name=value", flags,
// and aliases ("-v"). Each program keeps its own table and words its own errors; the
// scanner only finds which option each argument is and hands over its value.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct Option {
    std::string_view name;       // "--baud"
    std::string_view alias;      // "-v", or empty
    std::string_view valueName;  // "BPS"; empty for a flag, which takes no value
    // Takes the value as typed ("" for a flag); throws the program's own error for a value
    // it cannot take. Empty for a row that only shows a further form of the option
    // before it in the help.
    std::function<void(const std::string& value)> take;
    bool ends = false;  // --help, --version: nothing after it is read
};

// What the scanner could not take: the option's name, or the whole argument for an
// unknown one.
struct Fault {
    enum class Kind { NeedsValue, TakesNoValue, Unknown };
    Kind kind;
    std::string what;
};

// Reads `args` in order, calling each option's take; stops at the first fault, or after
// an option that ends the command line.
std::optional<Fault> scan(const std::vector<std::string>& args, std::span<const Option> options);

// "  --baud BPS", "  -v, --verbose": an option's left column in a help text.
std::string usageName(const Option& option);

}  // namespace cli

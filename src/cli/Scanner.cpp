/*
 * Matches each argument against the option table in order and passes its value to that option's
 * take. A "--" argument holding '=' is split into a name and an inline value; any other option
 * that takes a value uses the next argument. The first fault ends the scan, as does an option
 * marked ends.
 */
#include "Scanner.h"

namespace cli {

namespace {

const Option* find(std::span<const Option> options, std::string_view name) {
    // A row with an empty take only shows a further form in the help, so it never matches; an
    // empty alias matches nothing.
    for (const Option& o : options)
        if (o.take && (o.name == name || (!o.alias.empty() && o.alias == name))) return &o;
    return nullptr;
}

}  // namespace

std::optional<Fault> scan(const std::vector<std::string>& args, std::span<const Option> options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (name.starts_with("--"))
            if (const auto eq = name.find('='); eq != std::string::npos) {
                // For "--baud=9600" the value is "9600" and the name shrinks to "--baud";
                // "--baud=" gives an empty inline value rather than none.
                inlineValue = name.substr(eq + 1);
                name.resize(eq);
            }
        const Option* option = find(options, name);
        if (!option) return Fault{Fault::Kind::Unknown, args[i]};
        if (option->valueName.empty()) {
            if (inlineValue) return Fault{Fault::Kind::TakesNoValue, name};
            option->take(std::string());
        } else if (inlineValue) {
            option->take(*inlineValue);
        } else {
            if (i + 1 >= args.size()) return Fault{Fault::Kind::NeedsValue, name};
            option->take(args[++i]);
        }
        if (option->ends) break;
    }
    return std::nullopt;
}

std::string usageName(const Option& option) {
    std::string text = "  ";
    if (!option.alias.empty()) text.append(option.alias).append(", ");
    text.append(option.name);
    if (!option.valueName.empty()) text.append(" ").append(option.valueName);
    return text;
}

}  // namespace cli

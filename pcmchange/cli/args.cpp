/*
 * Splits a subcommand's arguments into options, flags and operands, and turns option text into
 * numbers. parse_args walks the arguments once, left to right: after "--" everything is an
 * operand, "--help" or "-h" only sets help, and any other dashed argument is split at '=' and
 * looked up among the flags first, then the options. Number parsing goes through parse_whole,
 * which demands that from_chars use the whole text. Every mistake becomes a UsageError whose
 * message names the value and quotes what was typed.
 */
#include "args.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace pcmchange {

namespace {

// Quotes the text so that an empty or space-holding argument is still visible in the message.
std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// std::from_chars accepts no leading '+' and no spaces, which is what we want,
// but it stops at the first character it cannot use: insist it used them all.
template <typename T>
T parse_whole(std::string_view text, std::string_view what, const char* kind) {
    T value{};
    const char* end = text.data() + text.size();
    // For "12abc", from_chars stops at 'a' with no error, so only the stop != end test below
    // rejects it; "99999999999" read as an int gives result_out_of_range and is reported as such,
    // not as "not a number".
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range)
        throw UsageError(std::string(what) + ": " + quoted(text) + " is out of range");
    // Empty text, as from "--low=", is refused here as not a number.
    if (text.empty() || error != std::errc() || stop != end)
        throw UsageError(std::string(what) + ": " + quoted(text) + " is not " + kind);
    return value;
}

}  // namespace

// Returns a copy of the value, or nullopt when the option was not given; std::less<> lets the
// string_view be looked up without building a string.
std::optional<std::string> ParsedArgs::option(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
}

ParsedArgs parse_args(std::span<const std::string> args,
                      std::span<const std::string_view> known_options,
                      std::span<const std::string_view> known_flags) {
    const auto known = [](std::span<const std::string_view> names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    ParsedArgs parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", an empty argument and anything not starting with '-' are operands. "-5"
        // starts with '-', so it is looked up as a name and fails as an unknown option.
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            parsed.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Accepted by every subcommand without being listed; parsing goes on, so a later bad
        // argument still throws.
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        // "--low=300" gives the name "--low" and the value "300"; without '=', equals is npos and
        // the name is the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (known(known_flags, name)) {
            if (equals != std::string::npos) throw UsageError(name + " takes no value");
            // Flags are matched before options, so "--quiet=1" is refused; insert reports false
            // for a repeated flag.
            if (!parsed.flags.insert(name).second) throw UsageError(name + " is given more than once");
            continue;
        }
        if (!known(known_options, name)) throw UsageError("unknown option " + quoted(name));
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as the value whatever it looks like: "--low --high" makes
            // "--high" the value of --low.
            value = args[++i];
        } else {
            throw UsageError(name + " needs a value");
        }
        // emplace never overwrites, so a repeated option is caught here rather than the later
        // value silently winning.
        if (!parsed.options.emplace(name, value).second)
            throw UsageError(name + " is given more than once");
    }
    return parsed;
}

int parse_int(std::string_view text, std::string_view what) {
    return parse_whole<int>(text, what, "a whole number");
}

double parse_real(std::string_view text, std::string_view what) {
    // Reads decimal and exponent forms such as "1e3", as well as "nan" and "inf".
    const double value = parse_whole<double>(text, what, "a number");
    // from_chars reads "nan" and "inf"; neither is a usable setting.
    if (!std::isfinite(value)) throw UsageError(std::string(what) + ": " + quoted(text) + " is not a number");
    return value;
}

}  // namespace pcmchange

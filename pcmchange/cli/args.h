// Command-line parsing for pcmchange's subcommands: options that take a
// value ("--low 300" or "--low=300"), flags that take none ("--quiet"),
// operands, and number parsing that accepts a whole argument or nothing
// ("12abc" is an error, not 12).
#ifndef PCMCHANGE_CLI_ARGS_H
#define PCMCHANGE_CLI_ARGS_H

#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pcmchange {

// A mistake in the command line: the tool exits with status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ParsedArgs {
    bool help = false;
    std::map<std::string, std::string, std::less<>> options;  // name with its dashes -> value
    std::set<std::string, std::less<>> flags;                  // names with their dashes
    std::vector<std::string> operands;

    std::optional<std::string> option(std::string_view name) const;
    bool flag(std::string_view name) const { return flags.contains(name); }
};

// Splits a subcommand's arguments into options, flags and operands. An
// option takes a value and must be one of `known_options`; a flag takes no
// value and must be one of `known_flags` (both spelled "--name"). "--help"
// or "-h" anywhere sets `help`; "--" makes every later argument an operand;
// a lone "-" is an operand. Throws UsageError for an unknown option, a
// missing value, a value given to a flag, or an option or flag given twice.
ParsedArgs parse_args(std::span<const std::string> args,
                      std::span<const std::string_view> known_options,
                      std::span<const std::string_view> known_flags = {});

// Parses all of `text` as a decimal integer; `what` names the value in the
// error message.
int parse_int(std::string_view text, std::string_view what);

// Parses all of `text` as a finite decimal number.
double parse_real(std::string_view text, std::string_view what);

}  // namespace pcmchange

#endif

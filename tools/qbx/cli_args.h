// Command-line parsing shared by the qbx commands.
#pragma once

#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qbx {

struct OptionDef {
    const char* name;  // "-o", "--bits"
    bool takesValue;
};

struct ParsedArgs {
    std::map<std::string, std::string> values;  // options with a value
    std::set<std::string> flags;                // options without one
    std::vector<std::string> operands;          // everything else, in order

    bool Has(const std::string& name) const { return flags.count(name) || values.count(name); }
};

// Splits args by the given options. A value follows its option as the next
// argument or after '=' ("--bits=4"); "-" is an operand; "--" ends the
// options. Unknown options, missing values and repeated options are errors.
bool ParseArgs(const std::vector<std::string>& args, std::initializer_list<OptionDef> options, ParsedArgs* parsed,
               std::string* error);

// Parses a decimal number within [min, max]; false for anything else.
bool ParseUnsigned(const std::string& text, unsigned long min, unsigned long max, unsigned long* value);

}  // namespace qbx

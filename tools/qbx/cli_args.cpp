/*
 * Splits a command's arguments into flags, valued options and operands in one pass from left to
 * right, and turns decimal text into bounded numbers. When parsing fails, *error holds the message
 * and parsed keeps what came before the fault.
 */
#include "tools/qbx/cli_args.h"

namespace qbx {

bool ParseArgs(const std::vector<std::string>& args, std::initializer_list<OptionDef> options, ParsedArgs* parsed,
               std::string* error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Operands do not end the options, so "a.wav --bits 4" still sets --bits.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool inlineValue = false;
        // Only a long option is split at '=': "-o=x" stays whole and is unknown. "--bits=" has an
        // empty inline value and does not take the next argument.
        if (const size_t eq = arg.find('='); arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            inlineValue = true;
        }
        const OptionDef* def = nullptr;
        for (const OptionDef& s : options)
            if (name == s.name)
                def = &s;
        if (def == nullptr) {
            *error = "unknown option " + name;
            return false;
        }
        if (parsed->Has(name)) {
            *error = "option " + name + " given twice";
            return false;
        }
        if (!def->takesValue) {
            if (inlineValue) {
                *error = "option " + name + " takes no value";
                return false;
            }
            parsed->flags.insert(name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + name + " needs a value";
                return false;
            }
            // Taken as it stands, even with a leading dash: "-o -" gives the value "-".
            value = args[++i];
        }
        parsed->values[name] = value;
    }
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long min, unsigned long max, unsigned long* value)
{
    // Ten digits reach at most 9999999999, so v cannot overflow, and the range is checked before
    // the narrowing cast.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < min || v > max)
        return false;
    *value = static_cast<unsigned long>(v);
    return true;
}

}  // namespace qbx

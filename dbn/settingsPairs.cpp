/*
 * Splits a stream at whitespace into label/value texts, then converts single values by the target
 * field's type, returning false on failure so the caller can build the message.
 */
#include "settingsPairs.h"

#include <sstream>

std::vector<SettingPair> read_setting_pairs(std::istream& in) {
    std::vector<SettingPair> pairs;
    SettingPair p;
    while (in >> p.label >> p.value) pairs.push_back(p);
    return pairs;
}

namespace {

template <typename T>
bool parseWhole(const std::string& text, T& field) {
    std::istringstream in(text);
    T value{};
    if (!(in >> value)) return false;
    // Extraction stops at the first unusable character: "3.5" read as int gives 3 and leaves ".5",
    // which this check rejects.
    if (in.peek() != std::char_traits<char>::eof()) return false;
    field = value;
    return true;
}

}  // namespace

bool parse_setting_value(const std::string& text, int& field) { return parseWhole(text, field); }
bool parse_setting_value(const std::string& text, double& field) { return parseWhole(text, field); }
bool parse_setting_value(const std::string& text, char& field) {
    if (text.size() != 1) return false;
    // Stores the character itself, so "3" becomes '3', not the number 3.
    field = text[0];
    return true;
}

std::string setting_value_error(const std::string& file, const SettingPair& pair, const char* expected) {
    return file + ": the value of " + pair.label + ", '" + pair.value + "', is not " + expected;
}

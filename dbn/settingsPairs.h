// Settings files of label/value pairs ("zelta.configure", "bma.configure"):
// the labels are words that only mark the place of a value; the values are
// read in a fixed order. A file that ends early keeps the defaults of the
// fields it does not reach; a value that is there but is not a number of
// its field's type is an error.
#ifndef DBN_SETTINGS_PAIRS_H
#define DBN_SETTINGS_PAIRS_H

#include <istream>
#include <type_traits>
#include <string>
#include <vector>

struct SettingPair {
    std::string label;
    std::string value;
};

// The whole pairs of the stream, in order (a last label without a value is
// dropped: the file ended inside that pair).
std::vector<SettingPair> read_setting_pairs(std::istream& in);

// True when `text` reads whole as a number of the field's type, with the
// stream extraction the readers have always used (so "+2", "1e-3" and
// "0.5" keep their values); `field` is changed only then.
bool parse_setting_value(const std::string& text, int& field);
bool parse_setting_value(const std::string& text, double& field);
// A character field (the BMA cluster count digit) takes a value of one
// character; its range is the caller's to check.
bool parse_setting_value(const std::string& text, char& field);

// "FILE: the value of LABEL, 'TEXT', is not a whole number" (or "not a
// number" for a real-valued field, "not one character" for a character).
std::string setting_value_error(const std::string& file, const SettingPair& pair, const char* expected);
template <typename T>
constexpr const char* setting_value_kind() {
    if constexpr (std::is_same_v<T, char>) return "one character";
    else if constexpr (std::is_integral_v<T>) return "a whole number";
    else return "a number";
}

// Reads the fields in order from `pairs`; false with `error` set at the
// first value that does not parse (the fields before it are set).
class SettingFields {
public:
    SettingFields(std::string file, const std::vector<SettingPair>& pairs)
        : file_(std::move(file)), pairs_(pairs) {}
    template <typename T>
    SettingFields& read(T& field) {
        if (!error_.empty() || next_ >= pairs_.size()) return *this;
        const SettingPair& p = pairs_[next_++];
        if (!parse_setting_value(p.value, field))
            error_ = setting_value_error(file_, p, setting_value_kind<T>());
        return *this;
    }
    const std::string& error() const { return error_; }

private:
    std::string file_;
    const std::vector<SettingPair>& pairs_;
    size_t next_ = 0;
    std::string error_;
};

#endif

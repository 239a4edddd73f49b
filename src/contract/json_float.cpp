// The float form and number descriptions shared by the writer and the reader.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "contract/json.hpp"

namespace velmo::contract {

// Writes a double as JSON text. Non-finite values become null, which does not read back as the
// number. Every finite value keeps a point or an exponent, so it reads back as a float.
void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (value == 0.0) {
        // Keeping the sign writes negative zero as "-0.0".
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    // Shortest round-trip digits in scientific form, "d.ddde±xx", re-laid out.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    digits += sci[0];
    // When `e` is 1 there is no point, as in "5e+00", and the digit string is the single leading
    // digit.
    if (e > 1) digits.append(sci.substr(2, e - 2));  // after the point
    const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

    // Exponents from -5 to 15 print positionally. "1.2345e+03" gives digits "12345" and int_len 4,
    // hence "1234.5"; "1e+02" pads to "100.0"; "1.23e-03" gives "0.00123".
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        }
        return;
    }
    // Outside that range the exponent drops to_chars' leading zeros, so 1.5e-7 prints as "1.5e-7"
    // and 1e20 as "1e+20".
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
}

std::string format_float(double value) {
    std::string out;
    append_float(out, value);
    return out;
}

// Wraps the number in backquotes for the reader's error texts. Integers print exactly and floats
// in append_float's form, e.g. "floating point `1.0`".
std::string describe_number(const JsonNumber& number) {
    switch (number.kind) {
        case JsonNumber::Kind::UNSIGNED:
            return "integer `" + std::to_string(number.u) + "`";
        case JsonNumber::Kind::SIGNED:
            return "integer `" + std::to_string(number.i) + "`";
        case JsonNumber::Kind::FLOAT:
            break;
    }
    return "floating point `" + format_float(number.f) + "`";
}

}  // namespace velmo::contract

/*
 * Reads typed C++ values out of parsed JSON and words the errors when a value does not fit. The
 * readers test the JSON type before extracting, because nlohmann's get() throws on a mismatch, and
 * return either the value or an error text. Those texts come from invalid_type, invalid_value and
 * unknown_variant; the first two rely on describe_json_value to show the offending value. Nothing
 * is shared between calls.
 */
#include "shell/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolva::shell {
namespace {

using json = nlohmann::json;

// A text as a debug literal: quoted, with quotes, backslashes and control
// characters escaped.
std::string debug_quoted(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    // Taken as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative chars
    // they would fall below 0x20 and be escaped.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\u{";
                    if (c >= 0x10) out += hex[c >> 4];
                    out += hex[c & 0xf];
                    out += '}';
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// The shortest digits that read back as the same double, written out without
// an exponent and always with a decimal point: 1.5, 2.0, 18446744073709552000.0.
std::string float_text(double v) {
    // Infinities and NaN have no digits or exponent for the steps below to take apart.
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    char buf[64];
    // Without a precision, to_chars picks the shortest digits that round-trip. Scientific form
    // gives one layout to parse, such as "1.5e+00".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return std::to_string(v);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    // Drops the point, so "1.25" becomes the digits "125" and its place is carried by the exponent
    // alone.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    // stoi accepts the explicit sign that to_chars writes, as in "+19" or "-03".
    int exp = std::stoi(std::string(sci.substr(e + 1)));
    // digits = d0 d1 d2 ..., value = d0.d1d2... * 10^exp
    int point = exp + 1;  // digits before the decimal point
    if (point <= 0) {
        // 0.00125 is 1.25e-03: point is -2, so two zeros go between "0." and "125".
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 1.8446744073709552e+19 has 17 digits and point 20, so three zeros are added before ".0".
        // Zero itself has one digit and point 1, giving "0.0".
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // 12.5 is 1.25e+01: point is 2, which splits "125" into "12" and "5".
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

// Scalars are shown with their value, but arrays, objects and binary data by kind alone, which
// keeps their contents out of the message.
std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + float_text(v.get<double>()) + "`";
        case json::value_t::string:
            return "string " + debug_quoted(v.get_ref<const std::string&>());
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "unit value";
}

// For a value of the wrong JSON kind: the text "5" read as u32 gives: invalid type: string "5",
// expected u32.
std::string invalid_type(const json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// For the right kind outside its range: -1 read as u32 gives: invalid value: integer `-1`,
// expected u32.
std::string invalid_value(const json& value, std::string_view expected) {
    return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
    return "missing field `" + std::string(name) + "`";
}

// The wording follows the number of choices: "expected nothing" for none, "expected `a`" for one,
// "expected one of `a`, `b`" for more, in the order given.
std::string unknown_variant(std::string_view text, std::initializer_list<std::string_view> variants) {
    std::string out = "unknown variant `" + std::string(text) + "`, expected ";
    if (variants.size() == 0) return out + "nothing";
    if (variants.size() == 1) return out + "`" + std::string(*variants.begin()) + "`";
    out += "one of ";
    bool first = true;
    for (auto v : variants) {
        if (!first) out += ", ";
        first = false;
        out += "`" + std::string(v) + "`";
    }
    return out;
}

JsonRead<std::string> read_text(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

JsonRead<bool> read_bool(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

namespace {

// An unsigned integer no larger than max, named `name` in the texts.
JsonRead<std::uint64_t> read_unsigned(const json& v, std::uint64_t max, std::string_view name) {
    // Must come before the is_number_integer test, which is true for unsigned numbers as well.
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        if (n > max) return std::unexpected(invalid_value(v, name));
        return n;
    }
    if (v.is_number_integer()) {
        std::int64_t n = v.get<std::int64_t>();
        // The sign is tested before the cast, since -1 would wrap to the largest 64-bit value and
        // pass as a u64.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return std::unexpected(invalid_value(v, name));
        return static_cast<std::uint64_t>(n);
    }
    // Floating-point numbers end here too, so 5.0 is refused even though it is whole.
    return std::unexpected(invalid_type(v, name));
}

}  // namespace

JsonRead<std::uint32_t> read_u32(const json& v) {
    auto n = read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!n) return std::unexpected(std::move(n.error()));
    // The cast cannot lose bits, because read_unsigned has refused anything above 4294967295.
    return static_cast<std::uint32_t>(*n);
}

JsonRead<std::uint64_t> read_u64(const json& v) {
    return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
}

JsonRead<std::int64_t> read_i64(const json& v) {
    // nlohmann stores non-negative integers as unsigned whatever their size.
    if (v.is_number_unsigned()) {
        std::uint64_t n = v.get<std::uint64_t>();
        // Compared as unsigned, since casting first would turn 9223372036854775808 into a negative
        // number. 9223372036854775807 is the last value accepted.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(v, "i64"));
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::unexpected(invalid_type(v, "i64"));
}

// Accepts integers as well as floating-point numbers; integers beyond 2^53 may be rounded to the
// nearest double.
JsonRead<double> read_f64(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

// All or nothing: the first element that is not a string fails the whole list with that element's
// error, which does not give its position. An empty array gives an empty list.
JsonRead<std::vector<std::string>> read_text_list(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = read_text(e);
        if (!s) return std::unexpected(std::move(s.error()));
        out.push_back(std::move(*s));
    }
    return out;
}

// Matches the whole text exactly, case included. A string outside the list gets the error naming
// the choices, while another JSON type gets the type error.
JsonRead<std::string> read_variant(const json& v, std::initializer_list<std::string_view> variants) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    const auto& s = v.get_ref<const std::string&>();
    for (auto candidate : variants)
        if (candidate == s) return s;
    return std::unexpected(unknown_variant(s, variants));
}

}  // namespace tolva::shell

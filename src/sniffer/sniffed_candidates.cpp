/*
 * Turns the JSON text of a candidate list into SniffedCandidate values without building a
 * document. The parser's events drive a small state machine: brackets move it between the outside,
 * the list and an entry, a key picks the field for the value that follows, and scalars fill the
 * entry being built. An entry is stored when its bracket closes, and entries past the limit are
 * checked but dropped. The first problem found makes a callback return false, which stops the
 * parse, and its text becomes the caller's error.
 */
#include "sniffer/sniffed_candidates.hpp"

#include "shell/json_reader.hpp"

#include <nlohmann/json.hpp>

namespace tolva::sniffer {

using json = nlohmann::json;

namespace {

// Named as the expected type when a list element is a bare scalar, as in `[5]`, or an empty array.
constexpr std::string_view kRecord = "struct SniffedCandidate";

// Reads the candidate list event by event, so that a key given twice is seen
// (a DOM parse would keep the last one silently).
class CandidateReader : public json::json_sax_t {
public:
    // A keep of 0 stores nothing but still checks the whole input.
    explicit CandidateReader(std::size_t keep) : keep_(keep) {}

    // Finished entries in input order. After a failed parse it may still hold those read before
    // the error, so it is used only on success.
    std::vector<SniffedCandidate> candidates;
    std::string error;

    // Each scalar kind is wrapped in a json value and sent through scalar(), so the type rules and
    // their messages stand in one place.
    bool null() override { return scalar(json(nullptr)); }
    bool boolean(bool v) override { return scalar(json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(json(v)); }
    bool string(string_t& v) override { return scalar(json(std::move(v))); }
    // JSON text has no byte strings; the SAX interface requires the method all the same.
    bool binary(binary_t&) override { return fail("invalid type: bytes, expected a string"); }

    // The empty value passed on tells open() which kind of bracket it was, for the choice of state
    // and for the error text.
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Keys inside a skipped value are passed over, so a nested url neither sets a field nor counts
    // as a repeat. Unknown keys may repeat; a known one is refused the second time even if its
    // first value was null.
    bool key(string_t& k) override {
        if (skip_ > 0) return true;
        target_ = k == "url" ? Field::url : k == "userAgent" ? Field::user_agent : k == "referer" ? Field::referer
                                                                                                : Field::none;
        if (target_ == Field::none) return true;
        // url gives bit 1, userAgent 2 and referer 4. After url and referer seen_ is 5, so a
        // second url finds its bit set and fails.
        const unsigned bit = 1u << static_cast<unsigned>(target_);
        if (seen_ & bit) return fail("duplicate field `" + k + "`");
        seen_ |= bit;
        return true;
    }

    // Reached for malformed text and also for anything but whitespace after the closing bracket,
    // as the parse is strict.
    bool parse_error(std::size_t position, const std::string&, const json::exception& e) override {
        return fail(syntax_text(e.what(), position));
    }

private:
    // The numbers are used twice, as bit positions in seen_ for an object entry and as element
    // positions in an array entry, so changing their order changes which value lands in which
    // field.
    enum class Field : unsigned { url = 0, user_agent = 1, referer = 2, none = 3 };
    enum class Where { outside, list, object_entry, array_entry };

    bool open(const json& kind) {
        // Inside a skipped value only the depth matters. For the unread key in {"x":[{}]} skip_
        // runs 1, 2, 1, 0, and at 0 the entry is read on.
        if (skip_ > 0) {
            ++skip_;
            return true;
        }
        switch (where_) {
        case Where::outside:
            if (!kind.is_array()) return fail(shell::invalid_type(kind, "a sequence"));
            where_ = Where::list;
            return true;
        case Where::list:
            // Each entry starts blank, so the seen_ bits or count of the one before cannot make a
            // first key look repeated.
            current_ = {};
            seen_ = 0;
            target_ = Field::none;
            where_ = kind.is_object() ? Where::object_entry : Where::array_entry;
            return true;
        case Where::object_entry:
            // The value of a key that is not read is skipped whole.
            if (target_ == Field::none) {
                skip_ = 1;
                return true;
            }
            return fail(shell::invalid_type(kind, expected_of(target_)));
        case Where::array_entry:
            // A fourth element is refused for its count before its type is looked at. Below that,
            // seen_ is the position, and so the field, of the element that was opened.
            if (seen_ >= 3) return fail("invalid length 4, expected fewer elements in array");
            return fail(shell::invalid_type(kind, expected_of(static_cast<Field>(seen_))));
        }
        return false;
    }

    bool close() {
        if (skip_ > 0) {
            --skip_;
            if (skip_ == 0) target_ = Field::none;
            return true;
        }
        switch (where_) {
        case Where::list:
            where_ = Where::outside;
            return true;
        case Where::object_entry:
            // url is the one required key. The other two may be missing and then stay empty.
            if (!(seen_ & 1u)) return fail("missing field `url`");
            break;
        case Where::array_entry:
            if (seen_ == 0)
                return fail("invalid length 0, expected " + std::string(kRecord) + " with 3 elements");
            break;
        case Where::outside:
            return false;
        }
        // The entry has passed its checks by now whether or not there is room for it, so an error
        // in a late entry still fails the whole read.
        if (candidates.size() < keep_) candidates.push_back(std::move(current_));
        current_ = {};
        where_ = Where::list;
        return true;
    }

    bool scalar(const json& v) {
        if (skip_ > 0) return true;
        Field field = Field::none;
        switch (where_) {
        case Where::outside:
            return fail(shell::invalid_type(v, "a sequence"));
        case Where::list:
            return fail(shell::invalid_type(v, kRecord));
        case Where::object_entry:
            field = target_;
            target_ = Field::none;
            if (field == Field::none) return true;
            break;
        case Where::array_entry:
            if (seen_ >= 3) return fail("invalid length 4, expected fewer elements in array");
            // The count doubles as the field number: the first value goes to url, the second to
            // user_agent, the third to referer.
            field = static_cast<Field>(seen_++);
            break;
        }
        if (field == Field::url) {
            if (!v.is_string()) return fail(shell::invalid_type(v, expected_of(field)));
            current_.url = v.get<std::string>();
            return true;
        }
        if (!v.is_string() && !v.is_null()) return fail(shell::invalid_type(v, expected_of(field)));
        // Null and a missing key give the same result, an empty optional, while an empty string
        // stays a present value.
        auto& slot = field == Field::user_agent ? current_.user_agent : current_.referer;
        if (v.is_string()) slot = v.get<std::string>();
        else slot.reset();
        return true;
    }

    static std::string expected_of(Field f) { return f == Field::url ? "a string" : "a string or null"; }

    // Returns false so that a callback can hand the result straight back to the parser and stop
    // it.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }

    // nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while
    // parsing value - unexpected end of input; expected '[', '{', or a literal" as "syntax error: " followed
    // by its last clause and its place.
    static std::string syntax_text(const std::string& what, std::size_t position) {
        // For the message above this takes "unexpected end of input; expected '[', '{', or a
        // literal". A message without a dash gives the text after its first colon and space.
        std::string detail = what;
        if (auto dash = what.rfind(" - "); dash != std::string::npos) detail = what.substr(dash + 3);
        else if (auto colon = what.find(": "); colon != std::string::npos) detail = what.substr(colon + 2);
        std::string place = "at byte " + std::to_string(position);
        if (auto at = what.find(" at line "); at != std::string::npos) {
            auto colon = what.find(':', at);
            place = what.substr(at + 1, colon == std::string::npos ? std::string::npos : colon - at - 1);
        }
        return "syntax error: " + detail + " " + place;
    }

    std::size_t keep_;
    Where where_ = Where::outside;
    int skip_ = 0;  // nesting inside a skipped value
    Field target_ = Field::none;
    unsigned seen_ = 0;  // object entry: bits of the keys read; array entry: values read
    SniffedCandidate current_;
};

}  // namespace

std::expected<std::vector<SniffedCandidate>, std::string> read_sniffed_candidates(std::string_view text,
                                                                                 std::size_t keep) {
    CandidateReader reader(keep);
    const bool ok = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, true);
    if (!ok || !reader.error.empty()) {
        // The general text covers the places in open() and close() that return false without a
        // message.
        return std::unexpected(reader.error.empty() ? std::string("invalid JSON") : reader.error);
    }
    // candidates is a member, so the return would copy the list without the explicit move.
    return std::move(reader.candidates);
}

}  // namespace tolva::sniffer

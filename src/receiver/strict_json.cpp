/*
 * Turns the parser's event calls into a json tree while checking what a plain DOM parse would let
 * through. Scalars arrive through put and containers through open; both use slot to place the
 * value in the innermost open container, which is the top of the stack. A callback that returns
 * false stops the parse and leaves its reason in failure, which parse_strict_json hands to the
 * caller in place of the tree.
 */
#include "receiver/strict_json.hpp"

#include <set>
#include <vector>

namespace tolva::receiver {
namespace {

using json = nlohmann::json;

// Builds the value tree as the parser reports it, keeping per open object
// the names seen so far.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    json root;
    std::optional<JsonFailure> failure;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& f = stack_.back();
        // The name is inserted by copy before k is moved into f.key, where slot finds it when the
        // member's value arrives. Names are kept per frame, so {"a":{"a":1}} passes and
        // {"a":1,"a":2} does not.
        if (!f.names.insert(k).second) {
            failure = JsonFailure{JsonFailure::Kind::duplicate, "duplicate field `" + k + "`"};
            return false;
        }
        f.key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // An earlier failure is kept, as it is the more exact reason.
        if (!failure) failure = JsonFailure{JsonFailure::Kind::syntax, e.what()};
        return false;
    }

private:
    struct Frame {
        // Points into the tree under root. It stays valid because a parent gets no new element,
        // and so cannot move its children, until the child's frame is popped.
        json* value;
        std::set<std::string> names;
        std::string key;
    };

    json* slot(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Frame& f = stack_.back();
        if (f.value->is_object()) {
            auto& place = (*f.value)[f.key];
            place = std::move(v);
            return &place;
        }
        f.value->push_back(std::move(v));
        return &f.value->back();
    }
    bool put(json v) {
        slot(std::move(v));
        return true;
    }
    bool open(json v) {
        // Checked before the push: with 127 containers open, the next one is refused, even an
        // empty one.
        if (stack_.size() >= kMaxJsonDepth) {
            failure = JsonFailure{JsonFailure::Kind::syntax, "recursion limit exceeded"};
            return false;
        }
        json* p = slot(std::move(v));
        stack_.push_back(Frame{p, {}, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Frame> stack_;
};

}  // namespace

std::expected<json, JsonFailure> parse_strict_json(std::string_view input) {
    StrictBuilder b;
    bool ok = false;
    try {
        // The final true makes the parser demand the end of input after the value, so "1 2" fails.
        ok = json::sax_parse(input.begin(), input.end(), &b, json::input_format_t::json, true);
    } catch (const std::exception& e) {
        return std::unexpected(JsonFailure{JsonFailure::Kind::syntax, e.what()});
    }
    if (!ok || b.failure) {
        if (b.failure) return std::unexpected(*b.failure);
        return std::unexpected(JsonFailure{JsonFailure::Kind::syntax, "invalid JSON"});
    }
    return std::move(b.root);
}

}  // namespace tolva::receiver
